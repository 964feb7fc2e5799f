// The interface languages, in the order the selector lists them, and the choice of one from the
// locale text the operating system reports ("de_DE.UTF-8", "zh_Hant_TW", "pt-BR" …).
export interface Language {
  code: string
  name: string
  catalogue: string
}

export const LANGUAGES: Language[] = [
  { code: 'en', name: 'English', catalogue: 'en' },
  { code: 'cs', name: 'Česky', catalogue: 'cs' },
  { code: 'de', name: 'Deutsch', catalogue: 'de' },
  { code: 'es', name: 'Español', catalogue: 'es' },
  { code: 'fr', name: 'Français', catalogue: 'fr' },
  { code: 'it', name: 'Italiano', catalogue: 'it' },
  { code: 'hu', name: 'Magyar', catalogue: 'hu' },
  { code: 'nl', name: 'Nederlands', catalogue: 'nl' },
  { code: 'pl', name: 'Polski', catalogue: 'pl' },
  { code: 'pt', name: 'Português', catalogue: 'pt' },
  { code: 'ru', name: 'Русский', catalogue: 'ru' },
  { code: 'uk', name: 'Українська', catalogue: 'uk' },
  { code: 'vi', name: 'Tiếng Việt', catalogue: 'vi' },
  { code: 'zh', name: '中文简体', catalogue: 'zh-CN' },
  { code: 'zh-TW', name: '中文繁體', catalogue: 'zh-TW' },
  { code: 'ja', name: '日本語', catalogue: 'ja' },
  { code: 'ko', name: '한국어', catalogue: 'ko' },
]

export const findLanguage = (code: string) => LANGUAGES.find((l) => l.code === code)

const TRADITIONAL_REGIONS = new Set(['TW', 'HK', 'MO'])

/** The supported language for a locale text; "en" when it names none or cannot be read. */
export function languageFromLocale(locale: string | null | undefined): string {
  if (typeof locale !== 'string') return 'en'
  // POSIX form: language[_territory][.codeset][@modifier]
  const tag = locale.trim().split(/[.@]/)[0].replace(/_/g, '-')
  const parts = tag.split('-').filter(Boolean)
  const lang = (parts[0] ?? '').toLowerCase()
  if (!/^[a-z]{2,3}$/.test(lang)) return 'en'
  if (lang === 'zh') {
    const script = parts.slice(1).find((p) => /^[A-Za-z]{4}$/.test(p))?.toLowerCase()
    const region = parts.slice(1).find((p) => /^([A-Za-z]{2}|\d{3})$/.test(p))?.toUpperCase()
    const traditional = script ? script === 'hant' : !!region && TRADITIONAL_REGIONS.has(region)
    return traditional ? 'zh-TW' : 'zh'
  }
  return findLanguage(lang) ? lang : 'en'
}
