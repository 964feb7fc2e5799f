// configStore: the user's settings and the remembered layout of every window, kept in local
// storage under "configStore" and shared by all windows. Each window holds its own copy; the
// events wired in sync.ts keep the copies equal while the program runs.
import { defineStore } from 'pinia'
import { emit, windowLabel } from '../host'
import { applyLanguage, loadLanguage } from '../i18n'
import { DARK_THEMES, LIGHT_THEMES, type ExternalAppKind, type Settings } from '../settings/defaults'
import { loadConfig } from '../settings/repair'
import { defaultExternalApp, normalizeExternalAppGroup } from '../settings/externalApps'
import {
  faceClusterThreshold,
  faceClusterThresholds,
  imageSearchThreshold,
  imageSearchThresholds,
  similarImageSearchThreshold,
  similarPhotoGroupingThreshold,
  similarPhotoGroupingThresholds,
  smartTagSearchThreshold,
} from '../settings/thresholds'
import { SETTING_SETTERS, writeSetting, type SettingSetters } from './settingSetters'

export const CONFIG_STORAGE_KEY = 'configStore'

export function readStoredConfig() {
  let text: string | null = null
  try {
    text = localStorage.getItem(CONFIG_STORAGE_KEY)
  } catch {
    text = null
  }
  return loadConfig(text)
}

export { snapScale } from './settingSetters'

export function themeName(settings: Pick<Settings, 'lightTheme' | 'darkTheme'>, dark: boolean): string {
  return dark ? (DARK_THEMES[settings.darkTheme] ?? 'dark') : (LIGHT_THEMES[settings.lightTheme] ?? 'light')
}

// Language switches in flight: a newer call wins, and a user's choice wins over background ones.
let languageSeq = 0
let userSwitchSeq: number | null = null

// The plain setters, made from their table rows: store the cleaned value, announce it.
const settingSetters = Object.fromEntries(
  Object.entries(SETTING_SETTERS).map(([name, d]) => [
    name,
    function (this: ConfigStore, v: unknown) {
      const written = writeSetting(this.$state as Record<string, any>, d, v)
      if (written && d.announce) this.announce(d.announce, written.value)
    },
  ]),
) as unknown as SettingSetters

export const useConfigStore = defineStore('configStore', {
  state: () => readStoredConfig(),
  getters: {
    imageSearchThresholds: () => imageSearchThresholds,
    similarImageSearchThreshold: () => similarImageSearchThreshold,
    smartTagSearchThreshold: () => smartTagSearchThreshold,
    similarPhotoGroupingThresholds: () => similarPhotoGroupingThresholds,
    faceClusterThresholds: () => faceClusterThresholds,
    imageSearchThreshold: (s) => imageSearchThreshold(s.settings.imageSearch?.thresholdIndex),
    similarPhotoGroupingThreshold: (s) => similarPhotoGroupingThreshold(s.settings.similarPhotos?.groupingThresholdIndex),
    faceClusterThreshold: (s) => faceClusterThreshold(s.settings.face?.clusterThresholdIndex),
  },
  actions: {
    /**
     * A setting changed in a window other than the main one is announced to the main window as
     * settings-<key>-changed; the main window applies it and republishes its whole settings.
     */
    announce(key: string, value: unknown) {
      if (windowLabel() === 'main') return
      emit(`settings-${key}-changed`, value).catch((e) => console.error(`Failed to announce ${key}:`, e))
    },

    externalAppsFor(kind: ExternalAppKind) {
      return this.settings.externalApps[kind]?.apps ?? []
    },
    defaultExternalApp(kind: ExternalAppKind) {
      const g = this.settings.externalApps[kind]
      return g ? defaultExternalApp(g) : null
    },

    ...settingSetters,
    setExternalAppGroup(kind: ExternalAppKind, group: unknown) {
      this.setExternalApps({ ...this.settings.externalApps, [kind]: normalizeExternalAppGroup(kind, group) })
    },
    /**
     * Loads the language's catalogue, then applies it. `byUser` marks the language as chosen and
     * makes background switches (from other windows) wait their turn out.
     */
    async setLanguage(code: string, byUser = true) {
      if (!byUser && userSwitchSeq !== null) return
      const seq = ++languageSeq
      if (byUser) {
        userSwitchSeq = seq
        this.settings.languageInitialized = true
      }
      try {
        await loadLanguage(code)
        if (seq !== languageSeq) return
        const changed = this.settings.language !== code
        this.settings.language = code
        applyLanguage(code)
        if (byUser && changed) this.announce('language', code)
      } catch (e) {
        console.error('Failed to switch language:', e)
      } finally {
        if (userSwitchSeq === seq) userSwitchSeq = null
      }
    },
    setPanelSort(panel: 'tagSort' | 'locationSort' | 'personSort' | 'cameraSort', v: number) {
      this.settings[panel] = v
    },
    cycleViewBackground() {
      this.setViewBackground(((this.settings.viewBackground ?? 0) + 1) % 6)
    },
    notifyLibrariesChanged() {
      if (windowLabel() === 'main') this.libraryChangedVersion++
      else emit('libraries-changed').catch((e) => console.error('Failed to announce libraries-changed:', e))
    },
  },
})

export type ConfigStore = ReturnType<typeof useConfigStore>

/**
 * The settings-<key>-changed events the main window follows, each with how it applies the value:
 * every announced setting through its own setter, and the language through its loader.
 * importXmpSidecars is announced too, so a change made in the settings window reaches the main
 * window and is not overwritten later by its older copy.
 */
export const SETTING_CHANGE_APPLIERS: Record<string, (s: ConfigStore, v: any) => void> = {
  ...Object.fromEntries(
    Object.entries(SETTING_SETTERS)
      .filter(([, d]) => d.announce)
      .map(([name, d]) => [d.announce!, (s: ConfigStore, v: any) => (s as any)[name](v)]),
  ),
  language: (s, v) => void s.setLanguage(v),
}
