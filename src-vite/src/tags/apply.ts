// What a tag apply answered, and what the content view does with it in the tags view: a removal
// of the shown tag from a few loaded files takes them off the list without listing it again.

/** Each file's tag mark after the apply, one entry per file. */
export type TagApplyResult = { file_id: number; has_tags: boolean }[]

/** Sent with an apply that only removed tags while the tags view showed `tagId`. */
export interface TagRemoval {
  library: string | null
  tagId: number
  /** The shown tag and every tag below it: a file carrying any of them stays listed. */
  branch: number[]
}

/**
 * The apply's answer when it holds one state for each file, else null: a null, a rejection or a
 * partial answer is a failure, and nothing may change on screen as if it had worked.
 */
export function tagApplyAnswer(answer: unknown, fileIds: number[]): TagApplyResult | null {
  if (!Array.isArray(answer)) return null
  const byId = new Map<number, boolean>()
  for (const s of answer) {
    if (!s || typeof s !== 'object' || typeof (s as any).file_id !== 'number' || typeof (s as any).has_tags !== 'boolean') return null
    byId.set((s as any).file_id, (s as any).has_tags)
  }
  if (!fileIds.every((id) => byId.has(id))) return null
  return fileIds.map((id) => ({ file_id: id, has_tags: byId.get(id)! }))
}

/** At most this many files that still carry tags are looked up one by one before a patch. */
export const PATCH_LOOKUP_LIMIT = 24

export type PatchPlan =
  | { kind: 'none' }
  | { kind: 'reload' }
  /** `leave` go at once (no tags left); each of `lookUp` goes when none of its tags is in the branch. */
  | { kind: 'patch'; leave: number[]; lookUp: number[] }

/** How the tags view follows an apply: nothing, a patch of the loaded list, or a reload. */
export function planTagPatch(o: {
  result: TagApplyResult
  removal: TagRemoval | null
  /** The library and tag the view lists now (the tags view only; null elsewhere). */
  shownLibrary: string | null
  shownTagId: number | null
  loadedIds: ReadonlySet<number>
}): PatchPlan {
  if (o.shownTagId == null) return { kind: 'none' }
  const r = o.removal
  if (!r || r.tagId !== o.shownTagId || r.library !== o.shownLibrary) return { kind: 'reload' }
  if (!o.result.every((s) => o.loadedIds.has(s.file_id))) return { kind: 'reload' }
  const lookUp = o.result.filter((s) => s.has_tags).map((s) => s.file_id)
  if (lookUp.length > PATCH_LOOKUP_LIMIT) return { kind: 'reload' }
  return { kind: 'patch', leave: o.result.filter((s) => !s.has_tags).map((s) => s.file_id), lookUp }
}

/** Whether a file with these tags still belongs in the list of the branch. */
export const staysInBranch = (tagIds: number[], branch: number[]) => tagIds.some((id) => branch.includes(id))

/**
 * The ids whose focus a reload tries, in order: the focused file, then up to 8 after it and 4
 * before it (the nearest first), so the focus lands beside where it was when the file left.
 */
export function focusNeighbours(ids: (number | null)[], focus: number): number[] {
  const out: number[] = []
  const push = (i: number) => {
    const id = ids[i]
    if (id != null && id > 0) out.push(id)
  }
  push(focus)
  for (let k = 1; k <= 8; k++) if (focus + k < ids.length) push(focus + k)
  for (let k = 1; k <= 4; k++) if (focus - k >= 0) push(focus - k)
  return out
}
