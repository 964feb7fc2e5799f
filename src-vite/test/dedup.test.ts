// The duplicates pane's own logic without the window: the scope key, the scan driver's start,
// cancel and polling rules, the ticks, the badges and the delete plan that runs only as shown.
import { describe, expect, it } from 'vitest'
import { dedupScanKey, scanArgs } from '../src/dedup/scopeKeys'
import { createScanDriver, FAILED_POLLS, rememberedScan, type ScanStatus } from '../src/dedup/scanDriver'
import { keepFirst, keepMoved, settleTicks, tick, tickedItems, toggleAll, withoutDeleted, type DedupItem, type DedupSet } from '../src/dedup/ticks'
import { dedupStatusMap } from '../src/dedup/statusMap'
import { createDeletePlan } from '../src/dedup/deletePlan'

const item = (file_id: number, o: Partial<DedupItem> = {}): DedupItem => ({
  group_id: 1, file_id, is_keep: 0, can_delete: true, can_set_keep: true, is_live_photo_companion: false, raw_pair_primary_id: null,
  file: { id: file_id, size: 10, companion_size: 0, file_path: `/p/${file_id}.jpg` }, ...o,
})
const set = (id: number, items: DedupItem[]): DedupSet => ({ id, file_count: items.length, file_size: 10, total_size: items.length * 10, items })
const reachable = () => false

describe('the duplicate scan key', () => {
  const base = { params: { searchFolder: '/p' }, collectionId: null, fileIds: null, sourceVersion: 1, groupRawPairs: false }
  it.each([
    ['a folder', base, 'query:{"searchFolder":"/p"}|collection:|files:null|raw-pairs:false'],
    ['a collection', { ...base, collectionId: 4 }, 'query:{"searchFolder":"/p"}|collection:4|files:null|raw-pairs:false'],
    ['a search', { ...base, params: null, fileIds: [3, 1] }, 'query:null|collection:|files:[3,1]|raw-pairs:false'],
    ['a smart album before its ids resolve', { ...base, unresolved: true }, ''],
    ['a smart album after', { ...base, params: null, fileIds: [2] }, 'query:null|collection:|files:[2]|raw-pairs:false'],
    ['RAW pairs on', { ...base, groupRawPairs: true }, 'query:{"searchFolder":"/p"}|collection:|files:null|raw-pairs:true'],
    ['no loaded source', { ...base, sourceVersion: 0 }, ''],
  ])('%s', (_name, inputs, key) => {
    expect(dedupScanKey(inputs)).toBe(key)
  })
  it('sends ids alone, or the params with the collection', () => {
    expect(scanArgs({ params: { a: 1 }, collectionId: 2, fileIds: [5] }, {}, true)).toEqual({ params: null, collectionId: null, fileIds: [5], keepRules: {}, groupRawPairs: true })
    expect(scanArgs({ params: { a: 1 }, collectionId: 2, fileIds: null }, {}, false)).toMatchObject({ params: { a: 1 }, collectionId: 2, fileIds: null })
  })
})

/** A back end of scripted statuses; every call is recorded. */
function scripted(statuses: (ScanStatus | undefined)[], start: (() => void) = () => undefined) {
  const calls: string[] = []
  const invoke = async (cmd: string) => {
    calls.push(cmd)
    if (cmd === 'dedup_get_scan_status') {
      const s = statuses.length > 1 ? statuses.shift() : statuses[0]
      if (s === undefined) throw new Error('failed')
      return s
    }
    if (cmd === 'dedup_start_scan') return start()
    return null
  }
  return { calls, invoke }
}
const running = (groups = 0): ScanStatus => ({ state: 'running', groups, isScanning: true, skipped: 0 })
const finished = (groups = 3): ScanStatus => ({ state: 'finished', groups, isScanning: false, skipped: 1 })

describe('the scan driver', () => {
  async function drive(statuses: (ScanStatus | undefined)[], key = 'k', force = false, start?: () => void) {
    const b = scripted(statuses, start)
    const seen: { finished: (ScanStatus | null)[]; errors: string[] } = { finished: [], errors: [] }
    const d = createScanDriver({
      invoke: b.invoke, wait: async () => undefined, onScanning: () => undefined,
      onFinished: (s) => seen.finished.push(s), onError: (e) => seen.errors.push(e),
    })
    await d.scan(key, {}, force)
    return { ...b, ...seen }
  }

  it('reopened on the same key only reloads; the rescan button scans', async () => {
    rememberedScan.key = ''
    let r = await drive([finished(), running(), finished()])
    expect(r.calls.filter((c) => c === 'dedup_start_scan')).toHaveLength(1)
    r = await drive([finished()])
    expect(r.calls).not.toContain('dedup_start_scan')
    expect(r.finished).toHaveLength(1)
    r = await drive([finished(), finished()], 'k', true)
    expect(r.calls.filter((c) => c === 'dedup_start_scan')).toHaveLength(1)
  })

  it("cancels another scope's scan and waits until it stopped before starting", async () => {
    rememberedScan.key = ''
    const r = await drive([running(), running(), { ...finished(), state: 'idle' }, finished()], 'other')
    const cancel = r.calls.indexOf('dedup_cancel_scan')
    expect(cancel).toBeGreaterThan(0)
    expect(r.calls.indexOf('dedup_start_scan')).toBeGreaterThan(cancel + 2)
  })

  it('"already running" cancels and tries again', async () => {
    rememberedScan.key = ''
    let first = true
    const r = await drive([finished()], 'again', false, () => {
      if (first) {
        first = false
        throw new Error('A deduplication scan is already running.')
      }
    })
    expect(r.calls.filter((c) => c === 'dedup_start_scan')).toHaveLength(2)
    expect(r.calls).toContain('dedup_cancel_scan')
    expect(r.errors).toEqual([])
  })

  it('a failed poll keeps polling: the sets load once, after the finish', async () => {
    rememberedScan.key = ''
    const r = await drive([finished(), undefined, undefined, finished(4)], 'poll')
    expect(r.finished).toEqual([finished(4)])
    expect(r.errors).toEqual([])
  })

  it(`${FAILED_POLLS} failed polls in a row show the error, and the key is forgotten`, async () => {
    rememberedScan.key = ''
    const r = await drive([finished(), undefined, undefined, undefined, finished()], 'fails')
    expect(r.finished).toEqual([])
    expect(r.errors).toHaveLength(1)
    expect(rememberedScan.key).toBe('')
  })
})

describe('ticks', () => {
  const unreachableIds = new Set([4])
  const unreachable = (i: DedupItem) => unreachableIds.has(i.file_id)
  it('tick every removable copy on first load, never the keep, an undeletable or an unreachable copy', () => {
    const s = set(1, [item(1, { is_keep: 1 }), item(2), item(3, { can_delete: false }), item(4)])
    const t = settleTicks([s], new Map(), unreachable)
    expect([...t.get(1)!]).toEqual([2])
    tick(s, t, 4, true, unreachable)
    tick(s, t, 1, true, unreachable)
    expect([...t.get(1)!]).toEqual([2])
    // A vanished set loses its ticks; a set with ticks keeps them.
    tick(s, t, 2, false, unreachable)
    expect(settleTicks([s], t, unreachable).get(1)!.size).toBe(0)
    expect(settleTicks([], t, unreachable).size).toBe(0)
  })
  it('select all clears when every removable copy is ticked, else ticks them all', () => {
    const s = set(1, [item(1, { is_keep: 1 }), item(2), item(3)])
    const t = new Map([[1, new Set([2])]])
    toggleAll(s, t, reachable)
    expect([...t.get(1)!].sort()).toEqual([2, 3])
    toggleAll(s, t, reachable)
    expect(t.get(1)!.size).toBe(0)
  })
  it('a keep change unticks the new keep and ticks the old one when removable', () => {
    const before = set(1, [item(1, { is_keep: 1 }), item(2), item(3)])
    const t = settleTicks([before], new Map(), reachable)
    const after = keepFirst(set(1, [item(1), item(2, { is_keep: 1 }), item(3)]))
    keepMoved(after, t, 1, reachable)
    expect([...t.get(1)!].sort()).toEqual([1, 3])
    expect(tickedItems(after, t, reachable).map((i) => i.file_id)).toEqual([1, 3])
    expect(after.items[0].file_id).toBe(2)
  })
  it('a set left with one item vanishes and its neighbour becomes active', () => {
    const sets = [set(1, [item(1, { is_keep: 1 }), item(2)]), set(2, [item(3, { is_keep: 1 }), item(4), item(5)]), set(3, [item(6, { is_keep: 1 }), item(7)])]
    let r = withoutDeleted(sets, 1, [2])
    expect(r.sets.map((s) => s.id)).toEqual([2, 3])
    expect(r.active).toBe(2)
    r = withoutDeleted(sets, 3, [7])
    expect(r.active).toBe(2)
    r = withoutDeleted(sets, 2, [4])
    expect(r.active).toBe(2)
    expect(r.sets[1].file_count).toBe(2)
  })
})

describe('badges', () => {
  it('keep and dup per set item, pair matches as dup', () => {
    const s = set(1, [item(1, { is_keep: 1 }), item(2)])
    expect(dedupStatusMap([s], [9, 1])).toEqual({ 1: 'keep', 2: 'dup', 9: 'dup' })
  })
})

describe('the delete plan', () => {
  const preview = { token: 'T', itemCount: 2, rawCompanionCount: 0, fileCount: 2, previewFileIds: [2, 3], bytes: 20 }
  function backEnd(answer: (req: any) => any) {
    const sent: any[] = []
    let library = 'L'
    let key = 'K'
    const plan = createDeletePlan({
      invoke: async (_cmd, args) => {
        sent.push(args!.request)
        return answer(args!.request)
      },
      library: () => library, key: () => key,
    })
    return { plan, sent, setLibrary: (l: string) => (library = l), setKey: (k: string) => (key = k) }
  }
  it('runs the shown plan with its token', async () => {
    const b = backEnd((r) => (r.preview ? { preview } : { deletedFileIds: [2, 3], deletedCount: 2, preview: null }))
    await b.plan.preview({ fileIds: [2, 3], groupRawPairs: false }, false)
    const out = await b.plan.execute(false)
    expect(out.kind).toBe('done')
    expect(b.sent[1]).toMatchObject({ fileIds: [2, 3], preview: false, planToken: 'T', permanently: false })
  })
  it.each([
    ['the view changed', (b: any) => b.setKey('other')],
    ['the library changed', (b: any) => b.setLibrary('other')],
  ])('a preview taken before %s is not executed', async (_n, change) => {
    const b = backEnd(() => ({ preview }))
    await b.plan.preview({ deleteAll: true, groupRawPairs: false }, false)
    change(b)
    expect((await b.plan.execute(false)).kind).toBe('dropped')
    expect(b.sent).toHaveLength(1)
  })
  it('nothing removable leaves nothing pending', async () => {
    const b = backEnd(() => ({ preview: { ...preview, itemCount: 0 } }))
    expect(await b.plan.preview({ deleteAll: true, groupRawPairs: false }, false)).toBeNull()
    expect((await b.plan.execute(false)).kind).toBe('dropped')
  })
  it.each([
    ['dedup_plan_changed: Open the confirmation again.', 'changed'],
    ['original_unavailable: /p/2.jpg', 'unavailable'],
    ['disk full', 'error'],
  ])('"%s" ends as %s and clears the request', async (text, kind) => {
    const b = backEnd((r) => {
      if (r.preview) return { preview }
      throw new Error(text)
    })
    await b.plan.preview({ fileIds: [2], groupRawPairs: false }, false)
    expect((await b.plan.execute(false)).kind).toBe(kind)
    expect(b.plan.pending).toBeNull()
  })
})
