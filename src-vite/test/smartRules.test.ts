// The smart album model as pure code: when a rule is complete, how edited values are stored and
// stored rules read back (in Berlin time, across a clock change), the rule limit, the editor's
// group under a random sort, the picker's ranking and the count runs.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import {
  MAX_RULES, addRule, definitionOf, formOf, isComplete, newRule, readRule, removeRule, shownGroup, showRuleWarning, storedRules,
  storedValue, withField, withOperator, type EditRule,
} from '../src/smart/rules'
import { customExtension, filterOptions, highlightParts, lastSegment, makeModelOptions, moveHighlight, placeOptions, rankOf } from '../src/smart/picker'
import { createSmartCounts } from '../src/smart/counts'
import { smartListParams, viewSortGroup, setAlbumSortGroup, sortDiffers } from '../src/smart/albumQuery'

let tz: string | undefined
beforeAll(() => {
  tz = process.env.TZ
  process.env.TZ = 'Europe/Berlin'
})
afterAll(() => {
  if (tz === undefined) delete process.env.TZ
  else process.env.TZ = tz
})

const rule = (field: string, operator: string, value: unknown): EditRule => ({ id: 'r', field, operator, value })
const berlinMidnight = (y: number, m: number, d: number) => Math.floor(new Date(y, m - 1, d).getTime() / 1000)

describe('completeness', () => {
  it.each([
    ['name', 'contains', '', true],
    ['folder_name', 'not_contains', null, true],
    ['rating', 'between', { min: 1, max: '' }, false],
    ['rating', 'between', { min: 0, max: 5 }, true],
    ['rating', 'empty', null, true],
    ['rating', 'is', 0, true],
    ['width', 'between', { min: '', max: 4000 }, false],
    ['date_taken', 'in_last', { amount: 0, unit: 'day' }, false],
    ['date_taken', 'in_last', { amount: 3, unit: 'week' }, false],
    ['date_taken', 'older_than', { amount: 2, unit: 'year' }, true],
    ['date_taken', 'is', null, false],
    ['date_taken', 'is', 'this_week', true],
    ['date_created', 'between', { start: '2024-01-01', end: '' }, false],
    ['date_created', 'before', { value: '2024-02-30' }, false],
    ['date_modified', 'after', { value: '2024-02-29' }, true],
    ['file_type', 'is', 0, false],
    ['file_type', 'is_not', 4, true],
    ['media_subtype', 'is', 'live_photo', false],
    ['orientation', 'is', 'round', false],
    ['tag', 'has', null, false],
    ['tag', 'not_empty', null, true],
    ['camera', 'is', '', false],
    ['camera', 'is', 'Canon|', true],
    ['rating', 'contains', 1, false],
  ])('%s %s %j → %s', (field, op, value, complete) => {
    expect(isComplete(rule(field, op, value))).toBe(complete)
  })
})

describe('stored values', () => {
  it('a January range stores the local midnights of 1 January and 1 February', () => {
    const v = storedValue(rule('date_taken', 'between', { start: '2024-01-01', end: '2024-01-31' }))
    expect(v).toEqual({ start: berlinMidnight(2024, 1, 1), end: berlinMidnight(2024, 2, 1) })
    expect(v.end - v.start).toBe(31 * 86400)
  })
  it('a March range across the clock change ends at the local midnight after its last day', () => {
    const v = storedValue(rule('date_taken', 'between', { start: '2024-03-30', end: '2024-03-31' }))
    // 31 March 2024 has 23 hours in Berlin: the range is 47 hours long, not 48.
    expect(v.end).toBe(berlinMidnight(2024, 4, 1))
    expect(v.end - v.start).toBe(47 * 3600)
    expect(readRule({ id: 'x', field: 'date_taken', operator: 'between', value: v }).value).toEqual({ start: '2024-03-30', end: '2024-03-31' })
  })
  it('sizes are MB of 10^6 bytes, and read back', () => {
    expect(storedValue(rule('size', 'gt', 2.5))).toBe(2500000)
    expect(storedValue(rule('size', 'between', { min: '0.0000004', max: 10 }))).toEqual({ min: 0, max: 10000000 })
    expect(readRule({ id: 'x', field: 'size', operator: 'gt', value: 2500000 }).value).toBe(2.5)
  })
  it('before and after store a local midnight', () => {
    expect(storedValue(rule('date_taken', 'before', { value: '2024-07-01' }))).toEqual({ value: berlinMidnight(2024, 7, 1) })
  })
  it('a stored rule with "live_photo", ".JPG" and no operator reads back normalised', () => {
    expect(readRule({ id: 'a', field: 'media_subtype', value: 'live_photo' })).toEqual({ id: 'a', field: 'media_subtype', operator: 'is', value: 'motion_photo' })
    expect(readRule({ id: 'b', field: 'extension', operator: 'is_not', value: '.JPG' }).value).toBe('jpg')
    expect(readRule({ id: 'c', field: 'rating', value: 3 }).operator).toBe('is')
    expect(readRule({ id: 'd', operator: 'is', value: 4 })).toMatchObject({ field: 'file_type', operator: 'is', value: 4 })
    expect(readRule({ id: 'e', field: 'camera', operator: 'is', value: 'Canon||Canon EOS R5' }).value).toBe('Canon|Canon EOS R5')
  })
  it('empty and not_empty store null; ids stay text', () => {
    const [r] = storedRules([{ id: 'r1', field: 'tag', operator: 'empty', value: 5 }])
    expect(r).toEqual({ id: 'r1', field: 'tag', operator: 'empty', value: null })
  })
})

describe('editing', () => {
  it('a field change takes its first operator and default; an operator change its default', () => {
    const today = new Date(2024, 4, 10)
    const r = withField(newRule('date_taken', today), 'size', today)
    expect(r).toMatchObject({ field: 'size', operator: 'gt', value: 1 })
    expect(withOperator(r, 'between', today).value).toEqual({ min: 1, max: 10 })
    expect(newRule(undefined, today)).toMatchObject({ field: 'date_taken', operator: 'is', value: 'this_month' })
    expect(withOperator(newRule('date_taken', today), 'between', today).value).toEqual({ start: '2024-05-10', end: '2024-05-10' })
  })
  it('the 21st rule is refused and the last one stays', () => {
    let rules: EditRule[] = [newRule()]
    for (let i = 0; i < 30; i++) rules = addRule(rules)
    expect(rules).toHaveLength(MAX_RULES)
    expect(removeRule([rules[0]], rules[0].id)).toHaveLength(1)
    // A stored album with more rules reads back its first twenty.
    const f = formOf({ id: 'a', name: 'n', query: { rules: Array.from({ length: 25 }, (_, i) => ({ id: `r${i}`, field: 'rating', operator: 'is', value: 1 })) } }, {})
    expect(f.rules).toHaveLength(MAX_RULES)
  })
  it('random sort shows group None and keeps the stored group', () => {
    const stored = { id: 'a', name: 'Trip', query: { match: 'any', rules: [{ id: 'r', field: 'rating', operator: 'gte', value: 4 }] }, sort: { type: 7, order: 0 }, group: { type: 3 } }
    const f = formOf(stored, {})
    expect(shownGroup(f)).toBe(0)
    expect(f.groupType).toBe(3)
    const d = definitionOf(f, stored, 'new', 1700000000)
    expect(d.group).toEqual({ type: 3 })
    expect(Object.keys(d)).toEqual(['id', 'name', 'description', 'source', 'query', 'group', 'sort', 'coverFileId', 'count', 'createdAt', 'updatedAt'])
    expect(d).toMatchObject({ id: 'a', source: 'rules', query: { version: 1, match: 'any' }, sort: { type: 7, order: 0 }, count: null, createdAt: 1700000000 })
  })
  it('a new album takes the global sort and group; the warning shows only for entered values', () => {
    const f = formOf(null, { sortType: 3, sortOrder: 0, groupBy: 8 })
    expect(f).toMatchObject({ sortType: 3, sortOrder: 0, groupType: 8, match: 'all' })
    expect(showRuleWarning({ ...f, rules: [] })).toBe(true)
    expect(showRuleWarning({ ...f, rules: [rule('tag', 'has', null)] })).toBe(false)
    expect(showRuleWarning({ ...f, rules: [rule('date_taken', 'between', { start: '2024-01-01', end: '' })] })).toBe(true)
  })
})

describe('the content view of a smart album', () => {
  const album = { id: 'a', name: 'A', query: { version: 1, match: 'any', rules: [{ id: 'r', field: 'rating', operator: 'gte', value: 4 }] }, sort: { type: 3, order: 0 }, group: { type: 3 } }
  it('reads the definition as it is saved: query, sort and group', () => {
    expect(smartListParams(album, { folderSort: 1, calendarSort: 0, favoritesOnly: true, fileType: 4 }, 9, 3)).toMatchObject({
      version: 1, match: 'any', rules: album.query.rules, sortType: 3, sortOrder: 0, groupBy: 3, fileType: 4, favoritesOnly: true, randomSeed: 9,
    })
    expect(smartListParams({ id: 'b', name: 'B' }, {}, 1, 0)).toBeNull()
    expect(smartListParams({ id: 'c', name: 'C', query: { rules: album.query.rules } }, {}, 1, 0)).toMatchObject({ match: 'all', sortType: 0, sortOrder: 1 })
  })
  it('the menus edit the album\'s own sort and group and mark a sort of its own', () => {
    const a = structuredClone(album)
    const global = { sortType: 3, sortOrder: 0, groupBy: 0 }
    expect(sortDiffers(a, global)).toBe(false)
    setAlbumSortGroup(a, { sortOrder: 1 }, 5)
    setAlbumSortGroup(a, { groupBy: 8 }, 6)
    expect(a).toMatchObject({ sort: { type: 3, order: 1 }, group: { type: 8 }, updatedAt: 6 })
    expect(viewSortGroup(a, global)).toEqual({ sortType: 3, sortOrder: 1, groupBy: 8 })
    expect(sortDiffers(a, global)).toBe(true)
    expect(viewSortGroup(null, global)).toEqual(global)
  })
})

describe('picker', () => {
  const cameras = makeModelOptions([
    { make: 'Canon', models: ['Canon EOS R5', 'Canon EOS 90D', 'Canon PowerShot'], counts: [2, 1, 1] },
    { make: 'Eostar', models: ['X1'], counts: [1] },
    { make: 'NIKON CORPORATION', models: ['NIKON Z 6', 'REOS'], counts: [2, 1] },
  ])
  it('camera options are the make, then "make › model", keyed by make and model', () => {
    expect(cameras.slice(0, 2)).toEqual([{ value: 'Canon|', label: 'Canon' }, { value: 'Canon|Canon EOS R5', label: 'Canon › Canon EOS R5' }])
    expect(placeOptions([{ cc: 'IT', admin1: 'Lazio', names: ['Rome'], counts: [2] }])).toEqual([
      { value: 'IT|Lazio|', label: 'Lazio' }, { value: 'IT|Lazio|Rome', label: 'Lazio › Rome' },
    ])
  })
  it('ranks "eos" by the last segment first, ties in option order', () => {
    expect(filterOptions(cameras, 'EOS').map((o) => o.label)).toEqual([
      'Eostar',                      // 1: the last segment (the whole label) starts with it
      'Eostar › X1',                 // 3: the label starts with it
      'Canon › Canon EOS R5',        // 4: the last segment holds it
      'Canon › Canon EOS 90D',
      'NIKON CORPORATION › REOS',
    ])
    expect(filterOptions(cameras, 'x1').map((o) => o.label)).toEqual(['Eostar › X1'])
    expect(rankOf('Travel|Italy', 'italy')).toBe(0)
    expect(rankOf('italy', 'italy')).toBe(0)
    expect(rankOf('Italy › Rome', 'italy')).toBe(3)
    expect(rankOf('Italy › Rome', 'y › r')).toBe(5)
    expect(lastSegment('a › b|c')).toBe('c')
  })
  it('shows at most 100, and without text the first 100', () => {
    const many = Array.from({ length: 10000 }, (_, i) => ({ value: i, label: `tag ${i}` }))
    expect(filterOptions(many, '')).toEqual(many.slice(0, 100))
    const ones = filterOptions(many, '1')
    expect(ones).toHaveLength(100)
    expect(ones[0].label).toBe('tag 1')
    expect(filterOptions(many, 'none')).toEqual([])
  })
  it('highlights, moves within the list, and offers unknown extensions as custom', () => {
    expect(highlightParts('Canon › EOS', 'eos')).toEqual([{ text: 'Canon › ', hit: false }, { text: 'EOS', hit: true }])
    expect([moveHighlight(0, -1, 3), moveHighlight(2, 1, 3), moveHighlight(1, 1, 0)]).toEqual([0, 2, -1])
    const exts = [{ value: 'jpg', label: 'JPG' }]
    expect(customExtension(exts, '.ORF', (e) => `${e} (Custom Extension)`)).toEqual({ value: 'orf', label: 'ORF (Custom Extension)' })
    expect(customExtension(exts, 'JPG', String)).toBeNull()
    expect(customExtension(exts, 'a b', String)).toBeNull()
  })
})

describe('counts', () => {
  const albums = () => [
    { id: 'a', query: { rules: [{ id: 'r', field: 'rating', operator: 'gte', value: 4 }] }, count: null as number | null },
    { id: 'b', query: { rules: [{ id: 'r', field: 'name', operator: 'contains', value: 'x' }] }, count: null as number | null },
    { id: 'c', query: { rules: [] }, count: 5 as number | null },
  ]
  it('writes every answer at once; a failure counts 0; an album without rules 0', async () => {
    const list = albums()
    const seen: string[] = []
    const counts = createSmartCounts({
      count: async (p: any) => {
        seen.push(p.rules[0].field)
        if (p.rules[0].field === 'name') throw new Error('no')
        return [7, 100]
      },
      libraryId: () => 'L', albums: () => list, settings: () => ({}),
    })
    await counts.run()
    expect(seen).toEqual(['rating', 'name'])
    expect(list.map((a) => a.count)).toEqual([7, 0, 0])
  })
  it('drops an older run\'s answers and another library\'s', async () => {
    const list = albums()
    let lib = 'L'
    const waiting: ((v: unknown) => void)[] = []
    const counts = createSmartCounts({
      count: () => new Promise((r) => waiting.push(r)), libraryId: () => lib, albums: () => list, settings: () => ({}),
    })
    const first = counts.run()
    const second = counts.run()
    waiting.slice(2).forEach((r) => r([2, 0]))
    await second
    waiting.slice(0, 2).forEach((r) => r([9, 0]))
    await first
    expect(list.map((a) => a.count)).toEqual([2, 2, 0])
    const third = counts.run()
    lib = 'M'
    waiting.slice(4).forEach((r) => r([5, 0]))
    await third
    expect(list.map((a) => a.count)).toEqual([2, 2, 0])
  })
  it('a burst of notices within 50 ms counts once', async () => {
    vi.useFakeTimers()
    try {
      const count = vi.fn(async () => [1, 0])
      const counts = createSmartCounts({ count, libraryId: () => 'L', albums: () => albums().slice(0, 1), settings: () => ({}) })
      counts.schedule(50)
      vi.advanceTimersByTime(20)
      counts.schedule(50)
      vi.advanceTimersByTime(49)
      expect(count).not.toHaveBeenCalled()
      vi.advanceTimersByTime(1)
      expect(count).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })
})
