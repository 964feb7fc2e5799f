// Which albums and folders of the sidebar's trees the user left open. A scan, a refresh or a new
// folder order reloads a tree from disk; the reloaded nodes are opened again from what was open
// before. The open paths are also kept in local storage per library, so a restart shows the
// trees as the user left them.
import { canExpand, type FolderNode } from './folderTree'

export const TREE_EXPANSION_PREFIX = 'vyx.albumTree.expanded.'

export interface TreeExpansion {
  /** Albums whose tree is shown. */
  albums: number[]
  /** Folders shown open, album roots included. */
  folders: string[]
}

const trimEnd = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, '') : p)

export function readTreeExpansion(libraryId: string | null | undefined): TreeExpansion {
  const empty: TreeExpansion = { albums: [], folders: [] }
  if (!libraryId) return empty
  try {
    const v = JSON.parse(localStorage.getItem(TREE_EXPANSION_PREFIX + libraryId) ?? 'null')
    if (!v || typeof v !== 'object') return empty
    return {
      albums: Array.isArray(v.albums) ? v.albums.filter((n: unknown) => Number.isInteger(n) && (n as number) > 0) : [],
      folders: Array.isArray(v.folders) ? v.folders.filter((p: unknown) => typeof p === 'string' && p !== '').map(trimEnd) : [],
    }
  } catch {
    return empty
  }
}

export function storeTreeExpansion(libraryId: string | null | undefined, e: TreeExpansion): void {
  if (!libraryId) return
  try {
    localStorage.setItem(TREE_EXPANSION_PREFIX + libraryId, JSON.stringify({ albums: e.albums, folders: e.folders }))
  } catch {
    /* storage full or unavailable: the trees open collapsed next time */
  }
}

/**
 * The paths of the open nodes of a forest. Loaded children of a closed node count too: they show
 * open again once their parent is reopened, as they would without a reload.
 */
export function openPaths(nodes: FolderNode[] | null | undefined, out: string[] = []): string[] {
  for (const n of nodes ?? []) {
    if (n.is_expanded) out.push(trimEnd(n.path))
    openPaths(n.children, out)
  }
  return out
}

/** The stored open folders at or below an album's root. */
export function openPathsUnder(paths: Iterable<string>, root: string): string[] {
  const r = trimEnd(root)
  const prefix = r.endsWith('/') || r.endsWith('\\') ? r : `${r}${r.includes('\\') && !r.includes('/') ? '\\' : '/'}`
  return [...paths].filter((p) => p === r || p.startsWith(prefix))
}

/**
 * Opens the nodes whose paths are listed, loading the children of those not loaded yet (`load`
 * answers null when it cannot). Only listed nodes are loaded; children already loaded are walked
 * whether or not their parent is listed. Siblings load together.
 */
export async function reopenFolders(
  nodes: FolderNode[] | null | undefined,
  open: Set<string>,
  load: (n: FolderNode) => Promise<FolderNode[] | null>,
): Promise<void> {
  await Promise.all(
    (nodes ?? []).map(async (n) => {
      if (open.has(trimEnd(n.path)) && canExpand(n)) {
        if (!n.children) {
          const children = await load(n)
          if (children) {
            n.children = children
            if (children.length === 0) n.has_subfolders = false
          }
        }
        if (n.children) n.is_expanded = n.children.length > 0 || n.has_subfolders !== false
      }
      await reopenFolders(n.children, open, load)
    }),
  )
}
