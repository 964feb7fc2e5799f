// A sidebar entry that was just chosen asks for its count: when the list it chose has loaded,
// its total (of all file types) is written where that entry shows it.
import type { LibraryState } from '../stores/library'
import { folderCounts } from './folderCounts'
import { withCount } from '../search/history'

export type CountRequest = Record<string, unknown> & { source: string }

/** Whether the request was made for the list now shown. */
export function countRequestMatches(
  req: CountRequest, s: Pick<LibraryState, 'library' | 'album' | 'rating' | 'culling'> & Partial<Pick<LibraryState, 'search' | 'tag' | 'smartAlbum'>>, sidebarIndex: number,
): boolean {
  if (req.source === 'library') {
    if (sidebarIndex !== 0 || req.item !== s.library.item) return false
    if (req.item === 'ratings') return req.rating === s.rating.item
    if (req.item === 'culling') return req.cullingItem === s.culling.item
    if (req.item === 'subjects') return req.smartId === s.library.smartId
    return true
  }
  if (req.source === 'album') return sidebarIndex === 1 && req.id === s.album.id && s.album.selected
  if (req.source === 'album-folder') return sidebarIndex === 1 && req.path === s.album.folderPath && !s.album.selected
  if (req.source === 'search') return sidebarIndex === 3 && !!s.search && req.text === s.search.searchText
  if (req.source === 'tag') return sidebarIndex === 4 && !!s.tag && req.id === s.tag.id
  if (req.source === 'smart-album') return sidebarIndex === 2 && !!s.smartAlbum && s.smartAlbum.type === 'custom' && req.id === s.smartAlbum.id
  return false
}

/** Writes one count where the requesting entry reads it. */
export function storeCount(req: CountRequest, count: number, s: Pick<LibraryState, 'library' | 'album'> & Partial<Pick<LibraryState, 'search' | 'tag' | 'smartAlbums'>>): void {
  if (req.source === 'smart-album') {
    const a = s.smartAlbums?.find((x) => x.id === req.id)
    if (a) a.count = count
    return
  }
  if (req.source === 'search' && s.search) {
    s.search.searchHistory = withCount(s.search.searchHistory as any, String(req.text), count) as any
    return
  }
  if (req.source === 'tag' && s.tag) {
    s.tag.counts = { ...s.tag.counts, [String(req.id)]: count }
    return
  }
  if (req.source === 'album-folder') {
    folderCounts.set(String(req.path), count)
    return
  }
  if (req.source === 'album') {
    s.album.counts = { ...s.album.counts, [String(req.id)]: count }
    return
  }
  if (req.source !== 'library') return
  const counts = { ...(s.library.counts as Record<string, any>) }
  switch (req.item) {
    case 'favorites': counts.favorite = count; break
    case 'on-this-day': counts.today = count; break
    case 'ratings': {
      const r = Number(req.rating)
      if (r === -2) counts.rated = count
      else if (r === 0) counts.unrated = count
      else counts.ratings = { ...(counts.ratings ?? {}), [r]: count }
      break
    }
    case 'culling': counts.culling = { ...(counts.culling ?? {}), [String(req.cullingItem)]: count }; break
    case 'subjects':
      s.library.subjectCounts = { ...s.library.subjectCounts, [String(req.smartId)]: count }
      return
    default: counts.all = count
  }
  s.library.counts = counts
}
