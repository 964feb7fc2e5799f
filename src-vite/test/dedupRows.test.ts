// The pane's rows: the window of set rows kept in the page, the splitter's bounds, the location
// line from each album read once, and the date by the keep rule.
import { describe, expect, it } from 'vitest'
import { clampSplit, createAlbumCrumbs, MAX_ROWS_IN_PAGE, rowDate, rowWindow } from '../src/dedup/rows'

describe('the set list window', () => {
  it.each([
    // scrollTop, viewport, count → the rows on screen are inside, never more than 200
    [0, 400, 10000],
    [40 * 5000, 400, 10000],
    [40 * 10000 - 400, 400, 10000],
    [0, 400, 30],
    [40 * 20, 2000, 120],
    [0, 40 * 300, 10000],
  ])('scrolled to %i in %i px of %i rows', (top, height, count) => {
    const { start, end } = rowWindow(top, height, 40, count)
    expect(end - start).toBeLessThanOrEqual(MAX_ROWS_IN_PAGE)
    expect(start).toBeGreaterThanOrEqual(0)
    expect(end).toBeLessThanOrEqual(count)
    const first = Math.floor(top / 40)
    const last = Math.min(count, Math.ceil((top + height) / 40))
    // Everything visible is in the page (a viewport taller than the window shows its top).
    expect(start).toBeLessThanOrEqual(first)
    expect(end).toBeGreaterThanOrEqual(Math.min(last, start + MAX_ROWS_IN_PAGE))
  })
  it('keeps every row of a short list', () => {
    expect(rowWindow(0, 400, 40, 30)).toEqual({ start: 0, end: 30 })
    expect(rowWindow(0, 400, 40, 0)).toEqual({ start: 0, end: 0 })
  })
})

describe('the splitter', () => {
  it.each([[5, 20], [20, 20], [50, 50], [79.6, 80], [95, 80], [NaN, 50]])('%d %% → %d %%', (asked, kept) => {
    expect(clampSplit(asked)).toBe(kept)
  })
})

describe('the location line', () => {
  it('reads each album once and shows the folder under the album', async () => {
    const asked: number[] = []
    const crumbs = createAlbumCrumbs(async (_cmd, args) => {
      asked.push(args.albumId as number)
      if (args.albumId === 9) throw new Error('gone')
      return { id: args.albumId, name: 'Trips', path: '/photos/trips' }
    })
    const a = { album_id: 1, file_path: '/photos/trips/2024/rome/a.jpg' }
    const b = { album_id: 1, file_path: '/photos/trips/b.jpg' }
    const c = { album_id: 9, file_path: '/elsewhere/c.jpg' }
    expect(crumbs.text(a)).toBe('/photos/trips/2024/rome')
    crumbs.load([a, b, c, null])
    crumbs.load([a, c])
    await new Promise((r) => setTimeout(r, 0))
    expect(asked).toEqual([1, 9])
    expect(crumbs.text(a)).toBe('Trips > 2024 > rome')
    expect(crumbs.text(b)).toBe('Trips')
    // A failed album keeps the plain folder and is not asked again.
    expect(crumbs.text(c)).toBe('/elsewhere')
    crumbs.load([c])
    expect(asked).toEqual([1, 9])
    expect(crumbs.version.value).toBe(2)
  })
})

describe('the row date', () => {
  const file = { created_at: 1_700_000_000, modified_at: 1_600_000_000 }
  it.each([
    ['createdEarliest', new Date(1_700_000_000_000).toLocaleString()],
    ['createdLatest', new Date(1_700_000_000_000).toLocaleString()],
    ['modifiedEarliest', new Date(1_600_000_000_000).toLocaleString()],
    [undefined, new Date(1_600_000_000_000).toLocaleString()],
  ])('under %s', (rule, shown) => {
    expect(rowDate(file, rule)).toBe(shown)
  })
  it('is empty without a time', () => expect(rowDate({ modified_at: 0 }, 'modifiedLatest')).toBe(''))
})
