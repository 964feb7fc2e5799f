// The similar-images tab's own logic without the window: its key and view number, and the
// driver's eligibility question, start, polling, "already running" and reopening rules.
import { describe, expect, it } from 'vitest'
import { createSimilarKeys, similarScanKey, similarViewOf } from '../src/dedup/scopeKeys'
import { createSimilarDriver, LARGE_SIMILAR_SCAN, SIMILAR_FAILED_POLLS, type SimilarStatus } from '../src/dedup/similarDriver'

describe('the similar scan key', () => {
  it('grows its view number on a key or threshold change only', () => {
    const keys = createSimilarKeys()
    const seen = [
      keys('a', 0.93), keys('a', 0.93), keys('a', 0.9), keys('a', 0.9), keys('b', 0.9), keys('a', 0.9), keys('', 0.9),
    ]
    expect(seen.map(similarViewOf)).toEqual([1, 1, 2, 2, 3, 4, 0])
    expect(seen[0]).toBe('a|pair-scope:1|threshold:0.93|similar-view:1')
    expect(similarScanKey('', 0.93, 3)).toBe('')
  })
})

const status = (o: Partial<SimilarStatus> = {}): SimilarStatus => ({
  state: 'running', phase: 'finding_matches', scopeKey: 'k', current: 0, total: 10, groups: 0, isScanning: true, ...o,
})

/** A back end of scripted answers; every call is recorded with its arguments. */
function backEnd(o: { count?: number | Error; statuses?: (SimilarStatus | undefined)[]; starts?: (Error | null)[]; has?: boolean; ai?: string } = {}) {
  const calls: [string, any][] = []
  const statuses = [...(o.statuses ?? [status({ state: 'finished', isScanning: false })])]
  const starts = [...(o.starts ?? [])]
  const invoke = async (cmd: string, args?: any) => {
    calls.push([cmd, args])
    if (cmd === 'similar_get_eligible_count') {
      if (o.count instanceof Error) throw o.count
      return o.count ?? 5
    }
    if (cmd === 'similar_get_scan_status') {
      const s = statuses.length > 1 ? statuses.shift() : statuses[0]
      if (s === undefined) throw new Error('failed')
      return s
    }
    if (cmd === 'similar_start_scan') {
      const e = starts.shift()
      if (e) throw e
      return null
    }
    if (cmd === 'similar_has_scan') return o.has ?? false
    if (cmd === 'get_ai_initialization_status') return o.ai ?? 'ready'
    return null
  }
  return { calls, invoke, names: () => calls.map((c) => c[0]) }
}

function driverOn(b: ReturnType<typeof backEnd>, confirm = true) {
  const seen = { asked: [] as number[], noEligible: 0, finished: 0, cancelled: 0, errors: [] as string[], phases: [] as string[] }
  const d = createSimilarDriver({
    invoke: b.invoke, wait: async () => undefined,
    confirmLarge: async (n) => (seen.asked.push(n), confirm),
    onNoEligible: () => seen.noEligible++, onProgress: (s) => seen.phases.push(s.phase), onFinished: () => seen.finished++,
    onCancelled: () => seen.cancelled++, onError: (e) => seen.errors.push(e),
  })
  return { d, seen }
}
const scope = { params: null, collectionId: null, fileIds: [1, 2], groupRawPairs: false }

describe('the similar scan driver', () => {
  it.each([
    [LARGE_SIMILAR_SCAN, [], true],
    [LARGE_SIMILAR_SCAN + 1, [LARGE_SIMILAR_SCAN + 1], true],
  ])('%i eligible images: asked %j', async (count, asked, started) => {
    const b = backEnd({ count })
    const { d, seen } = driverOn(b)
    await d.analyze('k|similar-view:4', scope, 0.9, {})
    expect(seen.asked).toEqual(asked)
    expect(b.names().includes('similar_start_scan')).toBe(started)
  })
  it('a declined question and no eligible image start nothing', async () => {
    let b = backEnd({ count: LARGE_SIMILAR_SCAN + 1 })
    await driverOn(b, false).d.analyze('k', scope, 0.9, {})
    expect(b.names()).toEqual(['similar_get_eligible_count'])
    b = backEnd({ count: 0 })
    const { d, seen } = driverOn(b)
    await d.analyze('k', scope, 0.9, {})
    expect(seen.noEligible).toBe(1)
    expect(b.names()).toEqual(['similar_get_eligible_count', 'get_ai_initialization_status'])
  })
  it.each([
    ['a model that failed to load', 'failed: Failed to load vision model from /m/models/vision_model.onnx: File doesn\'t exist',
      ['Failed to load vision model from /m/models/vision_model.onnx: File doesn\'t exist'], 0],
    ['models still loading', 'loading', [], 1],
    ['models loaded', 'ready', [], 1],
  ])('no eligible image with %s', async (_name, ai, errors, noEligible) => {
    const b = backEnd({ count: 0, ai })
    const { d, seen } = driverOn(b)
    await d.analyze('k', scope, 0.9, {})
    expect(seen.errors).toEqual(errors)
    expect(seen.noEligible).toBe(noEligible)
    expect(b.names()).not.toContain('similar_start_scan')
  })
  it('starts with the scope, the threshold and the view number, follows the phases and loads once finished', async () => {
    const key = 'q|pair-scope:1|threshold:0.9|similar-view:7'
    const b = backEnd({ statuses: [status({ scopeKey: key, phase: 'preparing' }), status({ scopeKey: key }), status({ scopeKey: key, state: 'finished', phase: 'building_sets', isScanning: false })] })
    const { d, seen } = driverOn(b)
    await d.analyze(key, scope, 0.9, { preferFormat: 'raw' })
    const start = b.calls.find((c) => c[0] === 'similar_start_scan')![1]
    expect(start).toEqual({ scopeKey: key, sourceVersion: 7, similarityThreshold: 0.9, params: null, collectionId: null, fileIds: [1, 2], groupRawPairs: false, keepRules: { preferFormat: 'raw' } })
    expect(seen.phases).toEqual(['preparing', 'preparing', 'finding_matches'])
    expect(seen.finished).toBe(1)
  })
  it('"already running" cancels the other scan, waits for it and starts again', async () => {
    const b = backEnd({ starts: [new Error('A similar-photo analysis is already running.')],
      statuses: [status({ scopeKey: 'other' }), status({ scopeKey: 'other', state: 'idle', isScanning: false }), status({ state: 'finished', isScanning: false })] })
    const { seen, d } = driverOn(b)
    await d.analyze('k', scope, 0.9, {})
    expect(b.names()).toEqual(['similar_get_eligible_count', 'similar_start_scan', 'similar_cancel_scan', 'similar_get_scan_status',
      'similar_get_scan_status', 'similar_start_scan', 'similar_get_scan_status'])
    expect(seen.finished).toBe(1)
  })
  it.each([
    ['the start refused', { starts: [new Error('Model file not found: /m/vision_model.onnx')] }, ['Error: Model file not found: /m/vision_model.onnx']],
    ['the count refused', { count: new Error('Query required') }, ['Error: Query required']],
    ['the scan ending in error', { statuses: [status({ state: 'error', isScanning: false })] }, ['']],
    [`${SIMILAR_FAILED_POLLS} failed polls`, { statuses: [undefined] }, ['']],
  ])('%s shows the error view with its text', async (_name, o, errors) => {
    const { d, seen } = driverOn(backEnd(o as any))
    await d.analyze('k', scope, 0.9, {})
    expect(seen.errors).toEqual(errors)
    expect(seen.finished).toBe(0)
  })
  it('a failed poll keeps polling, and a cancelled scan goes back to the button', async () => {
    const { d, seen } = driverOn(backEnd({ statuses: [status(), undefined, undefined, status({ state: 'idle', isScanning: false })] }))
    await d.analyze('k', scope, 0.9, {})
    expect(seen.errors).toEqual([])
    expect(seen.cancelled).toBe(1)
  })
  it.each([
    ['a stored scan', { has: true, statuses: [status({ scopeKey: 'x', state: 'finished', isScanning: false })] }, 'analysed', 1],
    ['a finished status of this key', { statuses: [status({ state: 'finished', isScanning: false })] }, 'analysed', 1],
    ['nothing stored', { statuses: [status({ scopeKey: 'x', state: 'finished', isScanning: false })] }, 'new', 0],
    ['a scan of this key running', { statuses: [status(), status({ state: 'finished', isScanning: false })] }, 'running', 1],
  ])('reopening with %s', async (_name, o, state, finished) => {
    const b = backEnd(o)
    const { d, seen } = driverOn(b)
    expect(await d.open('k')).toBe(state)
    await new Promise((r) => setTimeout(r, 0))
    expect(seen.finished).toBe(finished)
    expect(b.names()).not.toContain('similar_start_scan')
  })
  it("ignores another key's progress events and answers that come after the key changed", async () => {
    const b = backEnd()
    const { d, seen } = driverOn(b)
    const first = d.analyze('k1', scope, 0.9, {})
    d.stop()
    await first
    expect(seen.finished).toBe(0)
    await d.open('k2')
    d.event(status({ scopeKey: 'k1' }))
    d.event(status({ scopeKey: 'k2', phase: 'building_sets' }))
    expect(seen.phases).toEqual(['building_sets'])
  })
})
