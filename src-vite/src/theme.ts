// The document's theme follows the appearance setting, and the system live when asked to.
import { watch } from 'vue'
import { themeName, type ConfigStore } from './stores/config'

export function effectiveDark(appearance: number, systemDark: boolean): boolean {
  return appearance === 0 ? false : appearance === 2 ? systemDark : true
}

export function followTheme(config: ConfigStore): void {
  const media = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null
  const apply = () => {
    const s = config.settings
    const dark = effectiveDark(s.appearance, !!media?.matches)
    document.documentElement.setAttribute('data-theme', themeName(s, dark))
    document.documentElement.style.backgroundColor = ''
  }
  media?.addEventListener?.('change', apply)
  watch(() => [config.settings.appearance, config.settings.lightTheme, config.settings.darkTheme], apply, { immediate: true })
}
