// The tag tree of the tags view and the tagging dialog, kept pure: the tree by parent, the rows a
// collapse state, a search or a set of shown tags leaves, the name rule, free names for a new tag
// or collection, and which drops may move a tag.
import type { ATag } from '../ipc/categoryAnswers'

export const TAG_NAME_MAX = 255
const FORBIDDEN = /[,;|\u0000]/

/** A name the tag tree can hold: not blank, at most 255 characters, none of , ; | or NUL. */
export function isValidTagName(name: string): boolean {
  const trimmed = name.trim()
  return trimmed.length > 0 && [...trimmed].length <= TAG_NAME_MAX && !FORBIDDEN.test(trimmed)
}

// One collator for every comparison: localeCompare with options builds one per call, which made
// sorting 5,000 tags take a quarter of a second.
const collator = new Intl.Collator(undefined, { sensitivity: 'base' })
const byName = (a: ATag, b: ATag) => {
  const c = collator.compare(a.name, b.name)
  return c !== 0 ? c : a.name < b.name ? -1 : a.name > b.name ? 1 : a.id - b.id
}

export interface TagIndex {
  byId: Map<number, ATag>
  /** Children of each parent id (0 for the top level), sorted by name. */
  children: Map<number, ATag[]>
  /** Each tag's name and path in lower case, made at the first search and kept for the next keys. */
  searchText?: Map<number, string>
}

const parentKey = (t: ATag) => (t.parent_id && t.parent_id > 0 ? t.parent_id : 0)

export function indexTags(tags: ATag[]): TagIndex {
  const byId = new Map(tags.map((t) => [t.id, t]))
  const children = new Map<number, ATag[]>()
  for (const t of tags) {
    // A tag whose parent is missing shows at the top rather than nowhere.
    const p = byId.has(parentKey(t)) ? parentKey(t) : 0
    let list = children.get(p)
    if (!list) children.set(p, (list = []))
    list.push(t)
  }
  for (const list of children.values()) list.sort(byName)
  return { byId, children }
}

/** The tag's ancestors, nearest first. */
export function ancestorIds(ix: TagIndex, id: number): number[] {
  const out: number[] = []
  const seen = new Set<number>([id])
  let p = ix.byId.get(id)?.parent_id ?? 0
  while (p && ix.byId.has(p) && !seen.has(p)) {
    out.push(p)
    seen.add(p)
    p = ix.byId.get(p)?.parent_id ?? 0
  }
  return out
}

/** Whether `id` is `root` or lies below it. */
export function inSubtree(ix: TagIndex, root: number, id: number): boolean {
  return id === root || ancestorIds(ix, id).includes(root)
}

export interface TagRow {
  tag: ATag
  depth: number
  hasChildren: boolean
  expanded: boolean
}

/**
 * The rows shown in tree order. Without a search a collapsed tag hides its children; a search
 * shows every tag whose path or name holds the text, with all its ancestors, expanded. `only`
 * (the tagging dialog's "show selected only") keeps just those tags, with their ancestors,
 * everything expanded.
 */
export function visibleRows(ix: TagIndex, collapsed: ReadonlySet<number>, search = '', only: ReadonlySet<number> | null = null): TagRow[] {
  const needle = search.trim().toLocaleLowerCase()
  let keep: Set<number> | null = null
  if (needle || only) {
    keep = new Set()
    if (needle && !ix.searchText) {
      ix.searchText = new Map()
      for (const t of ix.byId.values()) ix.searchText.set(t.id, `${t.name.toLocaleLowerCase()}\u0000${(t.path ?? '').toLocaleLowerCase()}`)
    }
    const candidates: Iterable<number> = only ?? ix.byId.keys()
    for (const id of candidates) {
      if (keep.has(id) || !ix.byId.has(id)) continue
      if (needle && !ix.searchText!.get(id)?.includes(needle)) continue
      // Up to the first ancestor already kept: its own ancestors are kept with it.
      for (let p: number | null = id, steps = 0; p && ix.byId.has(p) && !keep.has(p) && steps < 256; steps++) {
        keep.add(p)
        p = ix.byId.get(p)?.parent_id ?? null
      }
    }
  }
  const rows: TagRow[] = []
  const walk = (parent: number, depth: number) => {
    for (const t of ix.children.get(parent) ?? []) {
      if (keep && !keep.has(t.id)) continue
      const hasChildren = (ix.children.get(t.id)?.length ?? 0) > 0
      const expanded = hasChildren && (!!keep || !collapsed.has(t.id))
      rows.push({ tag: t, depth, hasChildren, expanded })
      if (expanded && depth < 256) walk(t.id, depth + 1)
    }
  }
  walk(0, 0)
  return rows
}

const siblingsOf = (ix: TagIndex, parentId: number | null) => ix.children.get(parentId && parentId > 0 ? parentId : 0) ?? []

/** Whether a sibling other than `exceptId` already has the name, whatever its case. */
export function siblingHasName(ix: TagIndex, parentId: number | null, name: string, exceptId: number | null = null): boolean {
  const wanted = name.trim().toLocaleLowerCase()
  return siblingsOf(ix, parentId).some((t) => t.id !== exceptId && t.name.toLocaleLowerCase() === wanted)
}

/** `base`, else "base 1", "base 2" … : the first none of `taken` has, whatever its case. */
export function freeName(taken: Iterable<string>, base: string): string {
  const used = new Set([...taken].map((n) => n.trim().toLocaleLowerCase()))
  if (!used.has(base.toLocaleLowerCase())) return base
  for (let n = 1; ; n++) if (!used.has(`${base} ${n}`.toLocaleLowerCase())) return `${base} ${n}`
}

/**
 * The first index from `from` upward whose name (`nameOf(index)`, "Collection 3") none of `taken`
 * has, whatever its case: the database refuses a name that exists, so counting alone would fail
 * after a deletion or a second drop.
 */
export function freeIndex(taken: Iterable<string>, from: number, nameOf: (index: number) => string): number {
  const used = new Set([...taken].map((n) => n.trim().toLocaleLowerCase()))
  let i = Math.max(1, from)
  while (used.has(nameOf(i).trim().toLocaleLowerCase())) i++
  return i
}

/** "New tag", else "New tag 1", "New tag 2" … : the first no sibling has, whatever its case. */
export function freeTagName(ix: TagIndex, parentId: number | null, base: string): string {
  return freeName(siblingsOf(ix, parentId).map((t) => t.name), base)
}

export type DropCheck = 'move' | 'invalid' | 'ignore'

/**
 * What dropping `tagId` on `targetId` (null: the root area) does: a move, a refusal (a target in
 * its own subtree: the user is told) or nothing (its current parent, or the root for a top tag).
 */
export function checkDrop(ix: TagIndex, tagId: number, targetId: number | null): DropCheck {
  const tag = ix.byId.get(tagId)
  if (!tag) return 'ignore'
  const parent = parentKey(tag)
  if (targetId === null || targetId <= 0) return parent ? 'move' : 'ignore'
  if (!ix.byId.has(targetId)) return 'ignore'
  if (inSubtree(ix, tagId, targetId)) return 'invalid'
  return targetId === parent ? 'ignore' : 'move'
}

/** A saved name's fate: refused, nothing to do, a sibling has it, or to be sent. */
export function checkName(
  ix: TagIndex, o: { name: string; parentId: number | null; tagId: number | null },
): 'invalid' | 'unchanged' | 'exists' | 'save' {
  if (!isValidTagName(o.name)) return 'invalid'
  const name = o.name.trim()
  if (o.tagId !== null && ix.byId.get(o.tagId)?.name === name) return 'unchanged'
  if (siblingHasName(ix, o.parentId, name, o.tagId)) return 'exists'
  return 'save'
}

/** `root` and every tag below it. */
export function subtreeIds(ix: TagIndex, root: number): number[] {
  const out: number[] = []
  const stack = [root]
  const seen = new Set<number>()
  while (stack.length > 0) {
    const id = stack.pop()!
    if (seen.has(id) || !ix.byId.has(id)) continue
    seen.add(id)
    out.push(id)
    for (const c of ix.children.get(id) ?? []) stack.push(c.id)
  }
  return out
}
