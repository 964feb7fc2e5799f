import { describe, expect, it, vi } from 'vitest'
import { LANGUAGES, languageFromLocale } from '../src/i18n/languages'
import { applyLanguage, currentLanguage, i18n, loadLanguage, missingKeys, t } from '../src/i18n'

describe('language from the system locale', () => {
  it.each([
    ['zh_TW.UTF-8', 'zh-TW'],
    ['zh_HK', 'zh-TW'],
    ['zh_Hant_TW', 'zh-TW'],
    ['zh-Hant', 'zh-TW'],
    ['zh_CN.UTF-8', 'zh'],
    ['zh-Hans-CN', 'zh'],
    ['zh-Hans-HK', 'zh'],
    ['zh', 'zh'],
    ['pt-BR', 'pt'],
    ['de_DE.UTF-8', 'de'],
    ['fr_FR@euro', 'fr'],
    ['ja_JP.eucJP', 'ja'],
    ['sv-SE', 'en'],
    ['C', 'en'],
    ['POSIX', 'en'],
    ['', 'en'],
    [null, 'en'],
    ['??', 'en'],
  ])('%j → %s', (locale, expected) => {
    expect(languageFromLocale(locale)).toBe(expected)
  })

  it('lists the seventeen languages in selector order', () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual([
      'en', 'cs', 'de', 'es', 'fr', 'it', 'hu', 'nl', 'pl', 'pt', 'ru', 'uk', 'vi', 'zh', 'zh-TW', 'ja', 'ko',
    ])
    expect(LANGUAGES.find((l) => l.code === 'zh')!.catalogue).toBe('zh-CN')
  })
})

describe('messages', () => {
  it('fills placeholders and picks the plural form (0 counts as plural)', () => {
    expect(t('msgbox.montage.too_many_photos', { count: 100 })).toBe('Only the first 100 photos are used in the collage.')
    expect(t('msgbox.file_delete.title', { count: 1 }, 1)).toBe('Delete 1 file permanently?')
    expect(t('msgbox.file_delete.title', { count: 0 }, 0)).toBe('Delete 0 files permanently?')
    expect(t('msgbox.raw_pair_delete.failed', { count: 3 }, 3)).toBe('3 deletions failed.')
    expect(t('search.index.recovery.message_with_file', { file: '/a.jpg' })).toContain('Last scanned file:\n/a.jpg\n')
    expect(t('msgbox.input.file_name_invalid')).toMatch(/< > \|$/)
  })

  it('refuses an unsupported language and shows the key when English lacks it', async () => {
    await expect(loadLanguage('xx')).rejects.toThrow('Unsupported language: xx')
    expect(t('no.such.key')).toBe('no.such.key')
  })

  it('loads a catalogue on demand and shows English where it has no text', async () => {
    await loadLanguage('de')
    applyLanguage('de')
    expect(t('sidebar.settings')).toBe('Einstellungen')
    expect(t('settings.advanced.thumbnail_cache.cleanup.button')).toBe('Bereinigen')
    await Promise.all([loadLanguage('zh'), loadLanguage('zh')])
    applyLanguage('zh')
    expect(t('settings.advanced.thumbnail_cache.cleanup.button')).toBe('清理')
    expect(t('msgbox.file_delete.confirm', { count: 0 }, 0)).toBe('删除 0 个文件')
    applyLanguage('en')
  })

  it('falls back to English for keys a catalogue lacks', async () => {
    i18n.global.setLocaleMessage('de', { sidebar: { home: 'Start' } } as any)
    applyLanguage('de')
    expect(currentLanguage()).toBe('de')
    expect(t('sidebar.home')).toBe('Start')
    expect(t('sidebar.tag')).toBe('Tags')
    // The English stand-in is counted and told once; a text the catalogue holds is not.
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    missingKeys.clear()
    t('sidebar.tag')
    t('sidebar.tag')
    t('sidebar.home')
    expect([...missingKeys]).toEqual([['de:sidebar.tag', 2]])
    expect(warn.mock.calls).toEqual([['Missing translation: de:sidebar.tag']])
    applyLanguage('en')
    t('sidebar.tag')
    expect(missingKeys.size).toBe(1)
    warn.mockRestore()
  })
})
