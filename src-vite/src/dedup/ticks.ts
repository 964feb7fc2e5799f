// Which copies of the duplicate sets are ticked for deletion: a copy can be ticked only when the
// back end lets it go (`can_delete`) and its file can be reached; a keep item never is.
export interface DedupItem {
  group_id: number
  file_id: number
  is_keep: number
  can_delete: boolean
  can_set_keep: boolean
  is_live_photo_companion: boolean
  raw_pair_primary_id: number | null
  file: Record<string, any> | null
}

export interface DedupSet {
  id: number
  file_count: number
  file_size: number
  total_size: number
  items: DedupItem[]
}

export type Ticks = Map<number, Set<number>>
export type Unreachable = (item: DedupItem) => boolean

export const removable = (item: DedupItem, unreachable: Unreachable) =>
  !item.is_keep && item.can_delete && !!item.file && !unreachable(item)

export const removableItems = (set: DedupSet, unreachable: Unreachable) => set.items.filter((i) => removable(i, unreachable))

/** The keep item first, the copies after it in their order. */
export function keepFirst(set: DedupSet): DedupSet {
  const keep = set.items.filter((i) => i.is_keep)
  return { ...set, items: [...keep, ...set.items.filter((i) => !i.is_keep)] }
}

/** After a load: sets without ticks get all their removable copies ticked; vanished sets lose theirs. */
export function settleTicks(sets: DedupSet[], ticks: Ticks, unreachable: Unreachable): Ticks {
  const out: Ticks = new Map()
  for (const set of sets) {
    const had = ticks.get(set.id)
    const allowed = new Set(removableItems(set, unreachable).map((i) => i.file_id))
    out.set(set.id, had ? new Set([...had].filter((id) => allowed.has(id))) : allowed)
  }
  return out
}

/** Ticks or unticks one copy, when it may be ticked at all. */
export function tick(set: DedupSet, ticks: Ticks, fileId: number, on: boolean, unreachable: Unreachable) {
  const item = set.items.find((i) => i.file_id === fileId)
  const mine = new Set(ticks.get(set.id) ?? [])
  if (on && item && removable(item, unreachable)) mine.add(fileId)
  else if (!on) mine.delete(fileId)
  ticks.set(set.id, mine)
}

/** Select all or none: clears when every removable copy is ticked, else ticks them all. */
export function toggleAll(set: DedupSet, ticks: Ticks, unreachable: Unreachable) {
  const all = removableItems(set, unreachable).map((i) => i.file_id)
  const mine = ticks.get(set.id) ?? new Set<number>()
  const every = all.length > 0 && all.every((id) => mine.has(id))
  ticks.set(set.id, every ? new Set() : new Set(all))
}

/** The keep moved from `oldKeep` to the set's new keep: the new keep is unticked, the old one ticked when removable. */
export function keepMoved(set: DedupSet, ticks: Ticks, oldKeep: number | null, unreachable: Unreachable) {
  const mine = new Set(ticks.get(set.id) ?? [])
  for (const i of set.items) if (i.is_keep) mine.delete(i.file_id)
  const old = set.items.find((i) => i.file_id === oldKeep)
  if (old && removable(old, unreachable)) mine.add(old.file_id)
  ticks.set(set.id, mine)
}

/** The ticked copies of a set that may still go. */
export function tickedItems(set: DedupSet, ticks: Ticks, unreachable: Unreachable): DedupItem[] {
  const mine = ticks.get(set.id) ?? new Set<number>()
  return set.items.filter((i) => mine.has(i.file_id) && removable(i, unreachable))
}

/** A file's size with its grouped companion. */
export const unitSize = (i: DedupItem) => (Number(i.file?.size) || 0) + (Number(i.file?.companion_size) || 0)

/** The sets without the deleted files: a set left with one item or none goes, and the next (or previous) becomes active. */
export function withoutDeleted(sets: DedupSet[], active: number | null, fileIds: number[]): { sets: DedupSet[]; active: number | null } {
  const gone = new Set(fileIds)
  const index = sets.findIndex((s) => s.id === active)
  const out: DedupSet[] = []
  let nextActive: number | null = null
  sets.forEach((s, k) => {
    const items = s.items.filter((i) => !gone.has(i.file_id))
    const kept = items.length > 1
    if (kept) out.push({ ...s, items, file_count: items.length, total_size: items.length * s.file_size })
    if (k === index && kept) nextActive = s.id
  })
  if (nextActive == null && index >= 0 && out.length > 0) {
    // The set at the old place, else the one before it.
    const after = sets.slice(index + 1).find((s) => out.some((o) => o.id === s.id))
    const before = [...sets.slice(0, index)].reverse().find((s) => out.some((o) => o.id === s.id))
    nextActive = (after ?? before)?.id ?? null
  }
  return { sets: out, active: nextActive }
}
