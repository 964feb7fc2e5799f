// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import en from '../src/i18n/locales/en'
import { defineComponent, h } from 'vue'
import { useI18n } from 'vue-i18n'
import { mount } from '@vue/test-utils'
import { i18n, t } from '../src/i18n'
import { LANGUAGES } from '../src/i18n/languages'
import KEYS from './fixtures/catalogue-keys.txt?raw'

// Every key the interface looks up, one dotted path a line.
const EXPECTED = KEYS.split('\n').filter(Boolean)
const PLACEHOLDERS = new Set(
  ('app album count current date dest destination failed file folder format imported index indexed library max ' +
    'message name names path percent person processed second size skipped source tag total version year ext id').split(' '),
)
const GROUP_SIZES: Record<string, number> = {
  sidebar: 12, collection: 31, library: 5, album: 151, offline: 6, import_files: 7, import_organize: 26, welcome: 6,
  search: 29, face_index: 15, favorite: 3, rating: 11, culling: 4, tag: 18, subject: 9, calendar: 15, toolbar: 26,
  info_panel: 92, tooltip: 57, statusbar: 8, menu: 85, msgbox: 308, file_info: 101, map: 12, format: 8,
  image_viewer: 27, video: 19, settings: 319,
  viewer_window: 9, load_failure: 6,
}
const LISTS: Record<string, number> = {
  'settings.general.appearance_options': 3, 'settings.general.theme_options_light': 21,
  'settings.general.theme_options_dark': 14, 'settings.general.font_size_options': 5,
  'settings.browse.folder_sort_options': 4, 'settings.browse.calendar_sort_options': 3,
  'settings.browse.category_sort_options': 2, 'settings.grid.style_options': 4, 'settings.grid.label_options': 9,
  'settings.grid.thumbnail_badge_options': 7, 'settings.image_view.view_background_options': 6,
  'settings.image_search.similarity_options': 4, 'settings.similar_photos.grouping_strictness_options': 4,
  'settings.face_recognition.cluster_threshold_options': 4, 'settings.advanced.thumbnail_cache.thumbnail_quality_options': 3, 'toolbar.filter.sort_order_options': 2,
  'msgbox.montage.scaling_options': 3, 'msgbox.montage.caption_options': 9,
  'msgbox.montage.format_options': 3, 'msgbox.montage.quality_options': 3,
  'calendar.weekdays': 7, 'calendar.weekdays_long': 7, 'calendar.months': 12, 'calendar.months_long': 12,
}

type Tree = { [k: string]: string | string[] | Tree }

function leaves(tree: Tree, prefix = ''): Map<string, string | string[]> {
  const out = new Map<string, string | string[]>()
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix + k
    if (typeof v === 'string' || Array.isArray(v)) out.set(key, v)
    else for (const [kk, vv] of leaves(v, key + '.')) out.set(kk, vv)
  }
  return out
}

const texts = (v: string | string[]) => (Array.isArray(v) ? v : [v])
// Each placeholder once: the forms of a plural text name the same ones.
const placeholders = (s: string) =>
  [...new Set([...s.matchAll(/\{\s*([A-Za-z_]+)\s*\}/g)].map((m) => m[1]))].sort()

const catalogues = import.meta.glob<{ default: Tree }>('../src/i18n/locales/*.ts', { eager: true })
const byName = (name: string) => catalogues[`../src/i18n/locales/${name}.ts`]?.default

describe('message catalogues', () => {
  const english = leaves(en as unknown as Tree)

  it('English holds exactly the keys the interface uses, group by group', () => {
    expect([...english.keys()].sort()).toEqual([...EXPECTED].sort())
    const sizes: Record<string, number> = {}
    for (const k of english.keys()) sizes[k.split('.')[0]] = (sizes[k.split('.')[0]] ?? 0) + 1
    expect(sizes).toEqual(GROUP_SIZES)
    for (const [k, n] of Object.entries(LISTS)) expect(english.get(k), k).toHaveLength(n)
  })

  it('every English text uses only known placeholders and well-formed plural forms', () => {
    for (const [k, v] of english) {
      for (const s of texts(v)) {
        for (const p of placeholders(s)) expect(PLACEHOLDERS.has(p), `${k}: {${p}}`).toBe(true)
        // "@" starts a linked message and an unpaired brace breaks the message compiler.
        expect(s.includes('@'), k).toBe(false)
        expect(s.replace(/\{'[^']*'\}/g, '').replace(/\{\s*[A-Za-z_]+\s*\}/g, ''), k).not.toMatch(/[{}]/)
      }
    }
    // A count of one reads "1 file", not "1 files": a text that counts things by a plural noun
    // gives the singular form first. Limits ("at most {count} files") and counts out of a total
    // are always more than one and keep one form.
    const counting = /\{count\} (?:[a-z-]+ )?(?:files|items|photos|images|videos|copies|matches|faces|sets|paths|libraries|seconds|minutes|hours|days|weeks|months|years)\b/
    for (const [k, v] of english) {
      if (typeof v !== 'string' || !counting.test(v) || /at most|first \{count\}|of \{(?:total|max)\}/.test(v)) continue
      if (english.has(k.replace(/s$/, ''))) continue // the singular is a text of its own ("type_image")
      const forms = v.split(' | ')
      expect(forms.length, `${k}: "${v}" has no singular form`).toBe(2)
      expect(forms[0], k).not.toMatch(counting)
    }
  })

  it('a count picks its form whether it is passed as a number or formatted with the plural beside it', () => {
    i18n.global.locale.value = 'en'
    expect(t('msgbox.move_to_trash.files_success', { count: 1 })).toBe('Moved 1 file to the trash')
    expect(t('msgbox.move_to_trash.files_success', { count: 3 })).toBe('Moved 3 files to the trash')
    expect(t('msgbox.move_to_trash.files_success', { count: 0 })).toBe('Moved 0 files to the trash')
    expect(t('map.photos_in_view', { count: (12345).toLocaleString('en') }, 12345)).toBe('12,345 photos in view')
    expect(t('map.photos_in_view', { count: '1' }, 1)).toBe('1 photo in view')
    expect(t('search.index.complete_with_issues', { count: (2).toLocaleString('en') })).toBe('Scan complete, 2 files failed')
    expect(t('map.photos_in_view', { count: (1).toLocaleString('de') })).toBe('1 photo in view')
    expect(t('map.photos_in_view', { count: (1200).toLocaleString('de') })).toBe('1.200 photos in view')
    // Components translate through the same composer, in scripts and in templates.
    const Shown = defineComponent({
      setup() {
        const { t: tr } = useI18n()
        return () => h('p', [h('i', tr('search.index.complete_with_issues', { count: '1' })), h('b', tr('search.index.complete_with_issues', { count: '3' }))])
      },
    })
    const w = mount(Shown, { global: { plugins: [i18n] } })
    expect(w.find('i').text()).toBe('Scan complete, 1 file failed')
    expect(w.find('b').text()).toBe('Scan complete, 3 files failed')
  })

  it.each(LANGUAGES.filter((l) => l.catalogue !== 'en').map((l) => l.catalogue))(
    'the %s catalogue has the keys, lists and placeholders of English',
    (name) => {
      const cat = byName(name)
      expect(cat, `catalogue ${name}`).toBeDefined()
      const mine = leaves(cat!)
      expect([...mine.keys()].sort()).toEqual([...EXPECTED].sort())
      for (const [k, v] of mine) {
        const ref = english.get(k)!
        expect(Array.isArray(v), k).toBe(Array.isArray(ref))
        if (Array.isArray(v)) expect(v.length, k).toBe((ref as string[]).length)
        texts(v).forEach((s, i) => {
          expect(s.trim(), k).not.toBe('')
          expect(placeholders(s), `${name} ${k}`).toEqual(placeholders(texts(ref)[i]))
          expect(s.includes('@'), k).toBe(false)
          // A language that does not inflect for number (or whose translation is not yet split)
          // keeps one form; otherwise it has the forms of English.
          const forms = s.split(' | ').length
          expect(forms === 1 || forms === texts(ref)[i].split(' | ').length, `${name} ${k} plural forms`).toBe(true)
        })
      }
    },
  )
})
