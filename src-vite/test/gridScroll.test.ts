// @vitest-environment happy-dom
// The grid while it scrolls and while thumbnails arrive: only the tiles that enter the view or get
// a new image render again, the rest are left alone (a re-render of every tile per frame is what
// made long lists stutter).
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import GridView from '../src/components/content/GridView.vue'
import { GridStyle } from '../src/content/gridLayout'
import { placeholders, type Slot } from '../src/content/paging'
import { nextFrame } from '../src/util/frames'
import { withElementSize } from './elementSize'

withElementSize({ clientWidth: 1000, clientHeight: 600 })

const gridRecord = (i: number) => ({ id: i + 1, name: `IMG_${i}.jpg`, file_type: 1, size: 1000, width: 100, height: 100 })

/** `waiting`: slots [from, to) start as placeholders, as before their page arrives. */
function mountGrid(count: number, waiting: [number, number] = [0, 0]) {
  const updated = new Map<number, number>()
  const mounted: number[] = []
  const holes = placeholders(count)
  const files: Slot[] = Array.from({ length: count }, (_, i) => (i >= waiting[0] && i < waiting[1] ? holes[i] : gridRecord(i)))
  const thumbs = new Map<number, string | null>()
  const w = mount(GridView, {
    props: { files, listVersion: 0, gridStyle: GridStyle.CARDS, gridSize: 120, thumbnailSize: 512, labelPrimary: 1, labelSecondary: 2,
      selectedItemIndex: -1, thumbs, thumbsVersion: 0, contentReady: true },
    attachTo: document.body,
    global: {
      mixins: [{
        updated(this: any) {
          if (this.$options.__name === 'Thumbnail') updated.set(this.$props.index, (updated.get(this.$props.index) ?? 0) + 1)
        },
        mounted(this: any) {
          if (this.$options.__name === 'Thumbnail') mounted.push(this.$props.index)
        },
      }],
    },
  })
  return { w, updated, mounted, thumbs, files }
}

/** Scrolls the grid as the browser does: the grid follows the position in the next frame. */
async function scrollGridTo(w: ReturnType<typeof mountGrid>['w'], top: number) {
  const grid = w.get('[data-testid="grid"]')
  ;(grid.element as HTMLElement).scrollTop = top
  await grid.trigger('scroll')
  await nextFrame()
  await nextTick()
}

describe('grid re-rendering', () => {
  it('a scroll renders no tile again that stays in the page, and rows that enter reuse the tiles of rows that left', async () => {
    const { w, updated, mounted } = mountGrid(2000)
    await nextTick()
    const scrollTo = (top: number) => scrollGridTo(w, top)
    // Away from the top the page reaches its full size (a row cut at both ends of the view).
    await scrollTo(3100)
    await scrollTo(3000)
    const before = w.findAll('[data-testid="tile"]').map((t) => t.attributes('data-index'))
    const elements = new Set(w.findAll('[data-testid="tile"]').map((t) => t.element))
    expect(before.length).toBeGreaterThan(10)
    mounted.length = 0
    updated.clear()
    for (const top of [3040, 3090, 3175, 3400, 4300]) await scrollTo(top)
    const after = w.findAll('[data-testid="tile"]').map((t) => t.attributes('data-index'))
    expect(after).not.toEqual(before)
    // Only tiles that took a new index rendered again; none was mounted, none left the page.
    const stayed = new Set(before.filter((i) => after.includes(i)).map(Number))
    expect(stayed.size).toBeGreaterThan(0)
    expect([...updated.keys()].filter((i) => stayed.has(i))).toEqual([])
    expect(mounted).toEqual([])
    expect(w.findAll('[data-testid="tile"]').every((t) => elements.has(t.element))).toBe(true)
    w.unmount()
  }, 20000)

  it('a recycled tile shows its new file and never the picture of the file it showed before', async () => {
    const { w, thumbs } = mountGrid(2000)
    await nextTick()
    for (let id = 1; id <= 2000; id++) thumbs.set(id, `data:image/png;base64,T${id}`)
    await w.setProps({ thumbsVersion: 1 })
    await scrollGridTo(w, 3000)
    // The page moved down the list: its tiles were recycled for other files.
    expect(Math.min(...w.findAll('[data-testid="tile"]').map((t) => Number(t.attributes('data-index'))))).toBeGreaterThan(50)
    for (const t of w.findAll('[data-testid="tile"]')) {
      const index = Number(t.attributes('data-index'))
      expect(t.text()).toContain(`IMG_${index}.jpg`)
      expect(t.get('[data-testid="tile-image"]').attributes('src')).toBe(`data:image/png;base64,T${index + 1}`)
    }
    w.unmount()
  }, 20000)

  it('a thumbnail that arrives renders its own tile only', async () => {
    const { w, updated, thumbs } = mountGrid(200)
    await nextTick()
    thumbs.set(3, 'data:image/png;base64,AAAA')
    await w.setProps({ thumbsVersion: 1 })
    expect([...updated.keys()]).toEqual([2])
    expect(w.find('[data-index="2"] [data-testid="tile-image"]').attributes('src')).toBe('data:image/png;base64,AAAA')
    w.unmount()
  })

  it('a page of records that fills placeholders renders the tiles it filled and no other', async () => {
    const { w, updated, files } = mountGrid(200, [14, 42])
    await nextTick()
    expect(w.findAll('[data-testid="tile-placeholder"]').length).toBeGreaterThan(10)
    updated.clear()
    for (let i = 14; i < 28; i++) files[i] = gridRecord(i)
    await w.setProps({ filledVersion: 1 })
    expect([...updated.keys()].sort((a, b) => a - b)).toEqual(Array.from({ length: 14 }, (_, k) => 14 + k))
    expect(w.get('[data-index="20"]').text()).toContain('IMG_20.jpg')
    expect(w.get('[data-index="30"]').attributes('data-testid')).toBe('tile-placeholder')
    w.unmount()
  })

  it('a list that grows in place (a live scan) grows the scrolled height with its next fill', async () => {
    const { w, files } = mountGrid(20)
    await nextTick()
    const inner = () => parseFloat((w.get('[data-testid="grid"] > div').element as HTMLElement).style.height)
    const before = inner()
    files.push(...placeholders(400, 'scan'))
    await w.setProps({ filledVersion: 1 })
    expect(inner()).toBeGreaterThan(before * 10)
    w.unmount()
  })

  it('every tile holds the same mark elements, showing only the marks of its file, while records change under it', async () => {
    const cases: [Record<string, unknown>, string[]][] = [
      [{}, []],
      [{ rating: 3 }, ['★ 3']],
      [{ is_favorite: 1, rating: 0 }, ['♥']],
      [{ is_favorite: 1, rating: 2 }, ['♥ 2']],
      [{ culling_flag: 1 }, ['✓']],
      [{ culling_flag: 2, rating: 5 }, ['★ 5', '✕']],
      [{ media_subtype: 'raw_jpeg_pair' }, ['RAW+JPEG']],
      [{ file_type: 2, duration: 75 }, ['1:15']],
      [{ album_accessible: false }, ['!']],
    ]
    const { w, files } = mountGrid(cases.length + 2, [cases.length, cases.length + 2])
    const shown = (i: number) => w.get(`[data-index="${i}"]`).findAll('.tile-badge')
      .filter((b) => (b.element as HTMLElement).style.display !== 'none').map((b) => b.text())
    const badges = () => w.findAll('[data-index]').map((t) => t.findAll('.tile-badge').length)
    cases.forEach(([marks], i) => (files[i] = { ...gridRecord(i), ...marks }))
    await w.setProps({ listVersion: 1 })
    expect(cases.map((_c, i) => shown(i))).toEqual(cases.map(([, texts]) => texts))
    // Placeholders too: a tile keeps its elements whichever file or placeholder it shows.
    expect(new Set(badges())).toEqual(new Set([badges()[0]]))
    // The marks move one file down: each tile now shows its new file's marks, and no other.
    cases.forEach(([marks], i) => (files[i + 1] = { ...gridRecord(i + 1), ...marks }))
    files[0] = gridRecord(0)
    await w.setProps({ listVersion: 2 })
    expect(cases.map((_c, i) => shown(i + 1))).toEqual(cases.map(([, texts]) => texts))
    expect(shown(0)).toEqual([])
    expect(new Set(badges())).toEqual(new Set([badges()[0]]))
    w.unmount()
  })

  it('a mark written into a loaded record shows once the list version rises', async () => {
    const { w, files } = mountGrid(200)
    await nextTick()
    ;(files[4] as Record<string, unknown>).rating = 3
    await w.setProps({ listVersion: 1 })
    expect(w.get('[data-index="4"]').text()).toContain('★ 3')
    w.unmount()
  })
})
