// @vitest-environment happy-dom
// The views a user walks through, each against the mock host in the three states the walk's edge
// steps meet: an empty library, a back end that rejects every command, and 100,000 files. Each
// shows its empty text, its failure text where it has one, a bounded page of rows, and throws
// nothing. A failure is never shown as an empty library: each view says that its load failed
// and offers to try again, and the retry lists what the back end now answers.
import { describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import Content from '../src/components/content/Content.vue'
import Calendar from '../src/components/sidebar/Calendar.vue'
import Camera from '../src/components/sidebar/Camera.vue'
import Location from '../src/components/sidebar/Location.vue'
import Person from '../src/components/sidebar/Person.vue'
import Tag from '../src/components/sidebar/Tag.vue'
import { i18n } from '../src/i18n'
import { useConfigStore } from '../src/stores/config'
import { useLibraryStore } from '../src/stores/library'
import { SidebarView } from '../src/home/sidebar'
import { answerContentList, freshMockHost, mountContentList, settle } from './contentFixture'
import type { MockHost } from './mock-host'
import { withElementSize } from './elementSize'

const host = freshMockHost()
// A window of 1000 x 600: the grid lays out what fits and a buffer.
withElementSize({ clientWidth: 1000, clientHeight: 600 })
const MANY = 100_000

type State = 'empty' | 'rejecting' | 'many'

interface ViewCase {
  view: string
  /** Answers for the state; none are given for "rejecting". */
  answers: (mock: MockHost, state: 'empty' | 'many') => void
  mount: (mock: MockHost, state: State) => Promise<VueWrapper>
  empty: string
  /** The view's failure text. */
  failure: string
  /** The rows drawn, and at most how many of them may be drawn for 100,000 files. */
  rows: string
  most: number
}

async function initLibrary(mock: MockHost, view: SidebarView, state: State) {
  if (state !== 'rejecting') {
    mock.on('get_app_config', { current_library_id: 'L1' })
    mock.on('get_current_library_state', null)
    mock.on('save_library_state', true)
  }
  useConfigStore().main.sidebarIndex = view
  await useLibraryStore().init()
}
const sidebar = (view: SidebarView, component: unknown) => async (mock: MockHost, state: State) => {
  await initLibrary(mock, view, state)
  const w = mount(component as any, { global: { plugins: [i18n] }, attachTo: document.body })
  await settle()
  return w
}
// 100,000 files over the years 2000 … 2024, a day of each month.
const days = () => {
  const out: [string, number][] = []
  for (let y = 2000; y < 2025; y++) for (let m = 1; m <= 12; m++) out.push([`${y}-${String(m).padStart(2, '0')}-01`, out.length ? 333 : MANY - 299 * 333])
  return out
}

const CASES: ViewCase[] = [
  {
    view: 'all files',
    answers: (mock, s) => answerContentList(mock, s === 'many' ? MANY : 0),
    mount: async (mock, state) => {
      if (state !== 'rejecting') return (await mountContentList(mock, state === 'many' ? MANY : 0)).w
      await initLibrary(mock, SidebarView.LIBRARY, state)
      const w = mount(Content, { props: { libraryEmpty: false }, global: { plugins: [i18n] }, attachTo: document.body })
      await settle()
      return w
    },
    empty: 'grid-empty', failure: 'grid-error', rows: '[data-testid="tile"]', most: 120,
  },
  {
    view: 'calendar',
    answers: (mock, s) => mock.on('get_taken_dates', s === 'empty' ? [] : days()),
    mount: sidebar(SidebarView.CALENDAR, Calendar),
    empty: 'calendar-empty', failure: 'calendar-error', rows: '[data-testid="calendar-year"]', most: 25,
  },
  {
    view: 'cameras',
    answers: (mock, s) => {
      mock.on('get_camera_info', s === 'empty' ? [] : [{ make: 'Canon', models: ['EOS R6'], counts: [MANY] }])
      mock.on('get_lens_info', s === 'empty' ? [] : [{ make: 'Canon', models: ['RF24-105mm'], counts: [MANY] }])
    },
    mount: sidebar(SidebarView.CAMERA, Camera),
    empty: 'camera-empty', failure: 'camera-error', rows: '[data-testid="camera-make"]', most: 1,
  },
  {
    view: 'places',
    answers: (mock, s) => mock.on('get_location_info', s === 'empty' ? [] : [{ cc: 'IT', admin1: 'Lazio', names: ['Rome'], counts: [MANY] }]),
    mount: sidebar(SidebarView.LOCATION, Location),
    empty: 'location-empty', failure: 'location-error', rows: '[data-testid="location-region"]', most: 1,
  },
  {
    view: 'tags',
    answers: (mock, s) => {
      mock.on('get_all_tags', s === 'empty' ? [] : [{ id: 1, name: 'Trip', parent_id: null, path: 'Trip' }])
      mock.on('get_tag_counts', s === 'empty' ? {} : { 1: MANY })
    },
    mount: sidebar(SidebarView.TAG, Tag),
    empty: 'tag-empty', failure: 'tag-error', rows: '[data-testid="tag-name"]', most: 1,
  },
  {
    view: 'people',
    answers: (mock, s) => {
      const persons = s === 'empty' ? [] : Array.from({ length: 100 }, (_, i) => ({ id: i + 1, name: `P${i + 1}`, count: MANY / 100, thumbnail: null }))
      mock.on('get_persons_page', { persons, has_more: s === 'many', total: s === 'empty' ? 0 : 5000, visible_total: s === 'empty' ? 0 : 5000, selected_person_visible: null })
      mock.on('get_face_stats', { total: s === 'empty' ? 0 : MANY, processed: s === 'empty' ? 0 : MANY, unprocessed: 0, faces: s === 'empty' ? 0 : MANY })
      mock.on('is_face_indexing', [false, null])
    },
    mount: sidebar(SidebarView.PERSON, Person),
    empty: 'person-empty', failure: 'person-error', rows: '[data-testid^="person-row"]', most: 100,
  },
]

const shown = (w: VueWrapper, id: string) => w.find(`[data-testid="${id}"]`).exists()

describe('the views of the walk', () => {
  it.each(CASES.flatMap((c) => (['empty', 'rejecting', 'many'] as State[]).map((s) => [c.view, s, c] as const)))(
    '%s, %s', async (_view, state, c) => {
      const mock = host()
      const errors: unknown[] = []
      const onError = (e: unknown) => errors.push(e)
      process.on('unhandledRejection', onError)
      try {
        if (state !== 'rejecting') c.answers(mock, state)
        const w = await c.mount(mock, state)
        if (state === 'empty') expect(shown(w, c.empty), 'the empty text').toBe(true)
        if (state === 'rejecting') {
          expect(shown(w, c.failure), 'the failure text').toBe(true)
          expect(shown(w, c.empty), 'the empty text after a failure').toBe(false)
          // The back end answers again: the retry lists what it has, and the failure goes.
          c.answers(mock, 'many')
          await w.find(`[data-testid="${c.failure}"] [data-testid="load-retry"]`).trigger('click')
          await settle()
          expect(shown(w, c.failure), 'the failure text after a retry').toBe(false)
          expect(w.findAll(c.rows).length, 'rows after a retry').toBeGreaterThan(0)
        }
        if (state === 'many') {
          expect(shown(w, c.empty)).toBe(false)
          const n = w.findAll(c.rows).length
          expect(n).toBeGreaterThan(0)
          expect(n).toBeLessThanOrEqual(c.most)
        }
        w.unmount()
      } finally {
        process.off('unhandledRejection', onError)
      }
      expect(errors).toEqual([])
    }, 30_000)
})
