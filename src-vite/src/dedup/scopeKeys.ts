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
