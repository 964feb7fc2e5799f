// The translation engine and the catalogues. English is the reference and the fallback, always
// present; every other catalogue is its own module, loaded on first use.
import { createI18n } from 'vue-i18n'
import en from './locales/en'
import { findLanguage } from './languages'

export type Catalogue = typeof en

/** Keys a language's catalogue lacked when they were looked up, by "language:key": English stood in. */
export const missingKeys = new Map<string, number>()

export const i18n = createI18n({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages: { en } as Record<string, any>,
  missingWarn: false,
  fallbackWarn: false,
  // A text shown in English among another language's is counted, and told once on the console,
  // where a check of the running program can read it.
  missing: (locale: string, key: string) => {
    if (locale === 'en') return
    const at = `${locale}:${key}`
    const seen = missingKeys.get(at) ?? 0
    if (seen === 0) console.warn(`Missing translation: ${at}`)
    missingKeys.set(at, seen + 1)
  },
})

// A count is often passed formatted with the locale's digit grouping ("1,234"), and vue-i18n
// chooses a plural form only from a number: such a count always took the first form, so that
// "Scan complete, 2 file failed". The number is read back from the digits when no plural is given.
{
  const plain = i18n.global.t as (...args: unknown[]) => string
  ;(i18n.global as unknown as { t: (...args: unknown[]) => string }).t = (...args: unknown[]) => {
    const [key, named] = args
    const count = named && typeof named === 'object' ? (named as { count?: unknown }).count : undefined
    if (args.length === 2 && typeof count === 'string') {
      const digits = count.replace(/\D/g, '')
      if (digits !== '') return plain(key, named, Number(digits))
    }
    return plain(...args)
  }
}

const modules = import.meta.glob<{ default: Catalogue }>(['./locales/*.ts', '!./locales/en.ts'])

const loaded = new Set<string>(['en'])
const loading = new Map<string, Promise<void>>()

/** Loads the catalogue of a language code; simultaneous requests share one load. */
export function loadLanguage(code: string): Promise<void> {
  const lang = findLanguage(code)
  if (!lang) return Promise.reject(new Error(`Unsupported language: ${code}`))
  if (loaded.has(code)) return Promise.resolve()
  const running = loading.get(code)
  if (running) return running
  const load = modules[`./locales/${lang.catalogue}.ts`]
  if (!load) return Promise.reject(new Error(`Unsupported language: ${code}`))
  const p = load()
    .then((m) => {
      i18n.global.setLocaleMessage(code, m.default as any)
      loaded.add(code)
    })
    .finally(() => loading.delete(code))
  loading.set(code, p)
  return p
}

/** Makes a loaded language the current one. */
export function applyLanguage(code: string): void {
  ;(i18n.global.locale as unknown as { value: string }).value = code
  if (typeof document !== 'undefined') document.documentElement.lang = code
}

export function currentLanguage(): string {
  return (i18n.global.locale as unknown as { value: string }).value
}

/** Translation outside components (toasts, message boxes opened from scripts). */
export function t(key: string, named?: Record<string, unknown>, plural?: number): string {
  const g = i18n.global as any
  return plural === undefined ? g.t(key, named ?? {}) : g.t(key, named ?? {}, plural)
}
