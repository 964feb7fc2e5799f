// The folder tree of an album as plain data: the nodes fetch_folder answers, changed in place by
// the tree view. Walking, sorting, filtering and path rewrites live here so they can be tested
// without a component.

export interface FolderNode {
  /** Library folder id; 0 or null for a folder without a record, -1 for a row being created. */
  id: number | null
  name: string
  path: string
  created_at?: number | null
  modified_at?: number | null
  has_subfolders?: boolean
  children?: FolderNode[] | null
  is_expanded?: boolean
  is_favorite?: boolean
  is_excluded_from_search?: boolean
  [k: string]: unknown
}

/** The platform's separator as the path shows it: a Windows path keeps its backslashes. */
export const separatorOf = (path: string) => (path.includes('\\') && !path.includes('/') ? '\\' : '/')

const trimEnd = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, '') : p)

/** `path` equals `root` or lies below it (separators of either kind). */
export function isUnderOrSame(path: string, root: string): boolean {
  const a = trimEnd(path).replace(/\\/g, '/')
  const b = trimEnd(root).replace(/\\/g, '/')
  return a === b || a.startsWith(b.endsWith('/') ? b : `${b}/`)
}

/** The path with the prefix `oldPath` replaced by `newPath`; other paths come back unchanged. */
export function rebasePath(path: string, oldPath: string, newPath: string): string {
  if (!isUnderOrSame(path, oldPath)) return path
  return trimEnd(newPath) + trimEnd(path).slice(trimEnd(oldPath).length)
}

/** Rewrites the paths of a node and of its whole loaded subtree after a rename or a move. */
export function rebaseSubtree(node: FolderNode, oldPath: string, newPath: string): void {
  node.path = rebasePath(node.path, oldPath, newPath)
  for (const child of node.children ?? []) rebaseSubtree(child, oldPath, newPath)
}

/** Calls `fn` on each node of the forest, depth first; a true answer stops the walk. */
export function walk(nodes: FolderNode[] | null | undefined, fn: (n: FolderNode, parent: FolderNode | null) => boolean | void, parent: FolderNode | null = null): boolean {
  for (const n of nodes ?? []) {
    if (fn(n, parent)) return true
    if (walk(n.children, fn, n)) return true
  }
  return false
}

export function findNode(nodes: FolderNode[] | null | undefined, path: string): FolderNode | null {
  let found: FolderNode | null = null
  walk(nodes, (n) => {
    if (trimEnd(n.path) === trimEnd(path)) found = n
    return found !== null
  })
  return found
}

export function parentOf(nodes: FolderNode[] | null | undefined, path: string): FolderNode | null {
  let found: FolderNode | null = null
  walk(nodes, (n, parent) => {
    if (trimEnd(n.path) === trimEnd(path)) {
      found = parent
      return true
    }
  })
  return found
}

/** A node is expandable unless it is excluded from search or known to have no subfolders. */
export const canExpand = (n: FolderNode) => !n.is_excluded_from_search && n.has_subfolders !== false

export interface VisibleRules {
  /** Folder pickers list folders without a record too. */
  picker: boolean
  /** The album root is selected: folders without a record are listed beside the others. */
  rootSelected: boolean
  /** While a folder filter is on: the paths that stay visible (matches and their ancestors). */
  filterVisible?: Set<string> | null
}

/** Whether a row is drawn: records-less folders (id 0) only in pickers or with the root selected. */
export function isListed(n: FolderNode, rules: VisibleRules): boolean {
  if (n.id === 0 && !rules.picker && !rules.rootSelected) return false
  if (rules.filterVisible && !rules.filterVisible.has(trimEnd(n.path))) return false
  return true
}

/** The rows the keyboard walks: listed nodes, depth first, into expanded nodes only. */
export function flattenVisible(nodes: FolderNode[] | null | undefined, rules: VisibleRules, out: FolderNode[] = []): FolderNode[] {
  for (const n of nodes ?? []) {
    if (!isListed(n, rules)) continue
    out.push(n)
    if (n.is_expanded && n.children) flattenVisible(n.children, rules, out)
  }
  return out
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
export const compareNames = (a: string, b: string) => collator.compare(a, b)

/** Folder order 0 name A–Z, 1 name Z–A, 2 oldest first, 3 newest first (modified, else created). */
export function sortNodes(nodes: FolderNode[], folderSort: number): FolderNode[] {
  const time = (n: FolderNode) => Number(n.modified_at ?? n.created_at ?? 0)
  const byName = (a: FolderNode, b: FolderNode) => compareNames(a.name, b.name)
  const cmp =
    folderSort === 1 ? (a: FolderNode, b: FolderNode) => byName(b, a)
    : folderSort === 2 ? (a: FolderNode, b: FolderNode) => time(a) - time(b) || byName(a, b)
    : folderSort === 3 ? (a: FolderNode, b: FolderNode) => time(b) - time(a) || byName(a, b)
    : byName
  return nodes.sort(cmp)
}

/** "New folder", else "New folder 1", "New folder 2", … — the first name no child has (any case). */
export function freeFolderName(base: string, children: { name: string }[]): string {
  const taken = new Set(children.map((c) => c.name.toLocaleLowerCase()))
  if (!taken.has(base.toLocaleLowerCase())) return base
  for (let n = 1; ; n++) {
    const name = `${base} ${n}`
    if (!taken.has(name.toLocaleLowerCase())) return name
  }
}

/** A name a folder may take: not blank, no separator or other character file systems refuse. */
export const isFolderName = (name: string) => name.trim() !== '' && !/[\\/:*?"<>|]/.test(name) && name !== '.' && name !== '..'

export interface FolderRecord {
  album_id: number
  path: string
  name?: string
  is_favorite?: boolean
}

export interface AlbumMatch {
  /** Paths drawn while the filter is on: the matches and every folder between them and the root. */
  visible: Set<string>
  /** The folders that match themselves. */
  matched: Set<string>
  /** Whether the album root matches. */
  rootMatches: boolean
}

/**
 * The folder filter of one album: a folder matches when its name holds the text, or — for a text
 * with a separator — its path below the album root does; with `favoritesOnly` only favourite
 * folders count. Null when nothing of the album matches, so the album is hidden.
 */
export function matchAlbumFolders(
  album: { id: number; path: string; is_favorite?: unknown },
  folders: FolderRecord[],
  text: string,
  favoritesOnly: boolean,
): AlbumMatch | null {
  const needle = text.trim().toLocaleLowerCase()
  const byPath = /[\\/]/.test(needle)
  const root = trimEnd(album.path)
  const rootName = root.split(/[\\/]/).filter(Boolean).pop() ?? root
  const nameMatches = (name: string) => needle === '' || name.toLocaleLowerCase().includes(needle)
  const rootMatches = (!favoritesOnly || album.is_favorite === true) && (byPath ? needle === '' : nameMatches(rootName))
  const visible = new Set<string>()
  const matched = new Set<string>()
  for (const f of folders) {
    if (f.album_id !== album.id) continue
    const path = trimEnd(f.path)
    if (path === root || !isUnderOrSame(path, root)) continue
    if (favoritesOnly && f.is_favorite !== true) continue
    const relative = path.slice(root.length + 1).replace(/\\/g, '/').toLocaleLowerCase()
    const name = f.name ?? path.split(/[\\/]/).pop() ?? ''
    const hit = byPath ? relative.includes(needle.replace(/\\/g, '/')) : nameMatches(name)
    if (!hit) continue
    matched.add(path)
    // The folders between the root and the match stay visible so the match can be reached.
    let p = path
    while (p.length > root.length) {
      visible.add(p)
      const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'))
      if (cut <= 0) break
      p = p.slice(0, cut)
    }
  }
  if (!rootMatches && matched.size === 0) return null
  return { visible, matched, rootMatches }
}
