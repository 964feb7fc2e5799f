// The pending changes of the tagging and collection dialogs, kept pure. Each tag or collection
// has a state for the given files (all of them carry it, some, none) and at most one pending
// change; a press cycles the change so that the row comes back to where it started.

export type Presence = 'all' | 'some' | 'none'
export type Pending = 'add' | 'remove'
export type PendingMap = ReadonlyMap<number, Pending>

/** How many of `fileCount` files carry each id (the selection counts' answer) → their presence. */
export function presenceOf(counts: { id: number; count: number }[], fileCount: number): Map<number, Presence> {
  const out = new Map<number, Presence>()
  for (const c of counts) {
    if (c.count <= 0) continue
    out.set(c.id, fileCount > 0 && c.count >= fileCount ? 'all' : 'some')
  }
  return out
}

/** What a row shows: a pending add shows all, a pending remove none, else its presence. */
export function shown(presence: Presence, pending: Pending | undefined): Presence {
  if (pending === 'add') return 'all'
  if (pending === 'remove') return 'none'
  return presence
}

/**
 * One press on a row. Nothing pending: shown all → remove, else add. A pending add: remove when
 * some or all files carried it before, else nothing. A pending remove: nothing. A row carried by
 * some files thus goes some → all → none → some, and every row returns to nothing pending.
 */
export function cycle(presence: Presence, pending: Pending | undefined): Pending | undefined {
  if (pending === undefined) return presence === 'all' ? 'remove' : 'add'
  if (pending === 'add') return presence === 'none' ? undefined : 'remove'
  return undefined
}

/** `pending` with the row at `id` pressed once. */
export function toggled(pending: PendingMap, id: number, presence: Presence): Map<number, Pending> {
  const next = new Map(pending)
  const after = cycle(presence, pending.get(id))
  if (after === undefined) next.delete(id)
  else next.set(id, after)
  return next
}

/** The pending changes of ids that still exist; a vanished tag or collection takes its change with it. */
export function keepExisting(pending: PendingMap, exists: (id: number) => boolean): Map<number, Pending> {
  return new Map([...pending].filter(([id]) => exists(id)))
}

/** The adds and the removes, in the order they were made. */
export function split(pending: PendingMap): { add: number[]; remove: number[] } {
  const add: number[] = []
  const remove: number[] = []
  for (const [id, p] of pending) (p === 'add' ? add : remove).push(id)
  return { add, remove }
}
