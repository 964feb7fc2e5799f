// What a duplicate scan covers: the files the content view lists now. The key names that set of
// files; the pane compares keys to tell a new view (scan again) from the same one reopened (only
// reload the sets).
export interface DedupScope {
  /** The query parameters of the view, with `collectionId` for a collection; unused with ids. */
  params: Record<string, unknown> | null
  collectionId: number | null
  /** An explicit list (search results, a smart album's resolved ids): then no params. */
  fileIds: number[] | null
}

export interface ScopeInputs extends DedupScope {
  /** 0 while the view has no loaded source. */
  sourceVersion: number
  /** A smart album whose id list is not resolved yet. */
  unresolved?: boolean
  groupRawPairs: boolean
}

/** The duplicate scan key, empty while there is nothing to scan. */
export function dedupScanKey(o: ScopeInputs): string {
  if (!o.sourceVersion || o.unresolved) return ''
  return (
    'query:' + JSON.stringify(o.fileIds ? null : o.params) +
    '|collection:' + (o.fileIds || o.collectionId == null ? '' : String(o.collectionId)) +
    '|files:' + JSON.stringify(o.fileIds ?? null) +
    '|raw-pairs:' + (o.groupRawPairs ? 'true' : 'false')
  )
}

/** The arguments of `dedup_start_scan` for the scope: ids alone, or the params with the collection. */
export function scanArgs(scope: DedupScope, keepRules: Record<string, unknown>, groupRawPairs: boolean) {
  if (scope.fileIds) return { params: null, collectionId: null, fileIds: scope.fileIds, keepRules, groupRawPairs }
  return { params: scope.params, collectionId: scope.collectionId, fileIds: null, keepRules, groupRawPairs }
}

/**
 * The similar scan key: the duplicate key, the grouping threshold and a view number that grows by
 * one each time the key or the threshold changes, so a scan of an earlier visit of the same view
 * is never taken for this one. Empty while the duplicate key is.
 */
export function similarScanKey(dedupKey: string, threshold: number, view: number): string {
  if (!dedupKey) return ''
  return `${dedupKey}|pair-scope:1|threshold:${threshold}|similar-view:${view}`
}

/** The view number of a similar key (its `sourceVersion`), 0 when it has none. */
export const similarViewOf = (key: string) => Number(/\|similar-view:(\d+)$/.exec(key)?.[1] ?? 0)

/** Makes similar keys, counting the changes of the duplicate key or the threshold. */
export function createSimilarKeys() {
  let last: { key: string; threshold: number } | null = null
  let view = 0
  return (dedupKey: string, threshold: number) => {
    if (!dedupKey) return ''
    if (!last || last.key !== dedupKey || last.threshold !== threshold) {
      view++
      last = { key: dedupKey, threshold }
    }
    return similarScanKey(dedupKey, threshold, view)
  }
}
