// Deleting copies by a confirmed plan: the preview's token, library and scan key are kept with
// the request, and only that plan runs. A request whose library or scan key changed since its
// preview is dropped, and a plan the back end no longer recognises ("dedup_plan_changed:") is
// cleared so the user opens the confirmation again.
export interface DeletePreview {
  token: string
  itemCount: number
  rawCompanionCount: number
  fileCount: number
  previewFileIds: number[]
  bytes: number
}

export interface DeleteResult {
  deletedFileIds: number[]
  affectedFolderPaths: string[]
  deletedCount: number
  failedCount: number
  errors: string[]
  trashFailedFileIds: number[]
  preview: DeletePreview | null
}

export interface DeleteRequest {
  fileIds?: number[] | null
  deleteAll?: boolean
  similarGroupId?: number | null
  groupRawPairs: boolean
}

export interface PendingDelete {
  request: DeleteRequest
  preview: DeletePreview
  library: string
  key: string
}

export type DeleteOutcome =
  | { kind: 'done'; result: DeleteResult }
  | { kind: 'dropped' }
  | { kind: 'changed'; text: string }
  | { kind: 'unavailable'; text: string }
  | { kind: 'error'; text: string }

export const PLAN_CHANGED = 'dedup_plan_changed:'
export const ORIGINAL_UNAVAILABLE = 'original_unavailable:'

export interface DeletePlanHooks {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<any>
  library: () => string
  key: () => string
}

const body = (r: DeleteRequest, extra: Record<string, unknown>) => ({
  groupIds: null, fileIds: r.fileIds ?? null, similarGroupId: r.similarGroupId ?? null, deleteAll: !!r.deleteAll,
  groupRawPairs: r.groupRawPairs, ...extra,
})

export function createDeletePlan(h: DeletePlanHooks) {
  let pending: PendingDelete | null = null

  return {
    get pending() {
      return pending
    },
    /** The plan of `request`; null (nothing pending) when it would remove nothing. */
    async preview(request: DeleteRequest, permanently: boolean): Promise<PendingDelete | null> {
      const library = h.library()
      const key = h.key()
      const answer: DeleteResult = await h.invoke('dedup_delete', { request: body(request, { permanently, preview: true, planToken: null }) })
      const p = answer?.preview
      pending = p && p.itemCount > 0 ? { request, preview: p, library, key } : null
      return pending
    },
    /** Runs the pending plan as it was shown. */
    async execute(permanently: boolean): Promise<DeleteOutcome> {
      const p = pending
      pending = null
      if (!p || p.library !== h.library() || p.key !== h.key()) return { kind: 'dropped' }
      try {
        const result: DeleteResult = await h.invoke('dedup_delete', {
          request: body(p.request, { permanently, preview: false, planToken: p.preview.token }),
        })
        return { kind: 'done', result }
      } catch (e) {
        const text = String(e instanceof Error ? e.message : e)
        if (text.includes(PLAN_CHANGED)) return { kind: 'changed', text }
        if (text.includes(ORIGINAL_UNAVAILABLE)) return { kind: 'unavailable', text }
        return { kind: 'error', text }
      }
    },
    cancel() {
      pending = null
    },
  }
}
