// What the content view lists for the current sidebar selection: the title and the query of
// every view, resolved with the few lookups some views need (album, folder, tag, collection).
import { call } from '../ipc/call'
import { SidebarView } from '../home/sidebar'
import { SUBJECTS } from '../home/libraryPanel'
import type { LibraryState } from '../stores/library'
import type { QueryParams } from './queryParams'

export type Translate = (key: string, named?: Record<string, unknown>) => string

export type ViewQuery =
  | { kind: 'empty'; title: string[] }
  | {
      kind: 'query'
      title: string[]
      own: Partial<QueryParams>
      /** The album or folder shown, for folder syncs, counts and hints. */
      album?: { id: number; path: string; name: string; folderId: number | null; folderPath: string | null }
      folderUnavailable?: boolean
      folderExcluded?: boolean
    }
  | { kind: 'smart'; title: string[]; album: Record<string, any> }
  | { kind: 'collection'; title: string[]; collectionId: number }
  | { kind: 'imageSearch'; title: string[]; searchText: string; subject: string }
  /** The search view's text: file names and image content at once. */
  | { kind: 'textSearch'; title: string[]; searchText: string }

export interface ViewInputs {
  sidebarIndex: number
  /** The library store's active pane: "collection" while a collection of the tray is shown. */
  pane: string
  state: Pick<LibraryState, 'library' | 'album' | 'smartAlbum' | 'smartAlbums' | 'collection' | 'rating' | 'culling' |
    'tag' | 'calendar' | 'camera' | 'location' | 'person' | 'search'>
  showSubfolderFiles: boolean
  cameraMode?: 'camera' | 'lens'
}

const STAR_KEYS: Record<number, string> = { 5: 'five_stars', 4: 'four_stars', 3: 'three_stars', 2: 'two_stars', 1: 'one_star' }
const CULLING: Record<string, { flag: number; label: string }> = {
  pick: { flag: 1, label: 'culling.picks' },
  reject: { flag: 2, label: 'culling.rejected' },
  unreviewed: { flag: 0, label: 'culling.unreviewed' },
}

/** A folder's path below its album, as title parts starting with the album's name. */
export function folderTitle(albumName: string, albumPath: string, folderPath: string): string[] {
  const root = albumPath.replace(/\/+$/, '')
  const rest = folderPath.startsWith(root + '/') ? folderPath.slice(root.length + 1) : ''
  return [albumName, ...rest.split('/').filter(Boolean)]
}

/** Local midnights around a calendar selection: [start, end) in Unix seconds. */
export function calendarRange(year: number, month: number | null, date: number | null): [number, number] {
  const s = (d: Date) => Math.floor(d.getTime() / 1000)
  if (month == null || month < 1) return [s(new Date(year, 0, 1)), s(new Date(year + 1, 0, 1))]
  if (date == null || date < 1) return [s(new Date(year, month - 1, 1)), s(new Date(year, month, 1))]
  return [s(new Date(year, month - 1, date)), s(new Date(year, month - 1, date + 1))]
}

function libraryView(s: ViewInputs['state'], t: Translate): ViewQuery {
  switch (s.library.item) {
    case 'favorites':
      return { kind: 'query', title: [t('favorite.files')], own: { isFavorite: true } }
    case 'on-this-day':
      return { kind: 'query', title: [t('library.on_this_day')], own: { startDate: -1, endDate: -1, calendarSort: 1 } }
    case 'ratings': {
      const r = s.rating.item
      if (r === null || r === undefined) return { kind: 'empty', title: [t('rating.title')] }
      const label = r === -2 ? t('rating.rated') : r === 0 ? t('rating.unrated') : t(`rating.${STAR_KEYS[r] ?? 'rated'}`)
      return { kind: 'query', title: [t('rating.title'), label], own: { rating: r } }
    }
    case 'culling': {
      const c = CULLING[s.culling.item] ?? CULLING.pick
      return { kind: 'query', title: [t('culling.title'), t(c.label)], own: { cullingFlag: c.flag } }
    }
    case 'subjects': {
      const subject = SUBJECTS.find((x) => x.id === s.library.smartId)
      if (!subject) return { kind: 'empty', title: [t('subject.title')] }
      return { kind: 'imageSearch', title: [t('subject.title'), t(`subject.items.${subject.id}`)], searchText: subject.prompt, subject: subject.id }
    }
    default:
      return { kind: 'query', title: [t('library.all_files')], own: {} }
  }
}

async function albumView(v: ViewInputs, t: Translate): Promise<ViewQuery> {
  const a = v.state.album
  if (!a.id && a.id !== 0) return { kind: 'empty', title: [] }
  if (a.id === 0) return { kind: 'query', title: [t('library.all_files')], own: {} }
  const album = await call<{ id: number; path: string; name: string } | null>('get_album', { albumId: a.id })
  if (!album) return { kind: 'empty', title: [] }
  const reachable = (await call<boolean>('check_album_accessibility', { albumId: a.id })) === true
  const base = { id: album.id, path: album.path, name: album.name, folderId: a.folderId, folderPath: a.folderPath || null }
  if (a.selected || !a.folderPath) {
    return { kind: 'query', title: [album.name], own: { searchAllSubfolders: album.path }, album: base, folderUnavailable: !reachable }
  }
  const title = folderTitle(album.name, album.path, a.folderPath)
  const accessible = reachable && (await call<boolean>('is_directory_accessible', { path: a.folderPath })) === true
  const own = v.showSubfolderFiles ? { searchAllSubfolders: a.folderPath } : { searchFolder: a.folderPath }
  if (!accessible) return { kind: 'query', title, own, album: base, folderUnavailable: true }
  const excluded = (await call<boolean>('get_folder_search_excluded', { folderPath: a.folderPath })) === true
  return { kind: 'query', title, own, album: base, folderExcluded: excluded }
}

/** The view to list; lookups that fail count as "nothing to show". */
export async function resolveView(v: ViewInputs, t: Translate): Promise<ViewQuery> {
  const s = v.state
  if (v.pane === 'collection') {
    const id = s.collection.selectedId
    if (!id) return { kind: 'empty', title: [t('collection.title')] }
    const list = await call<{ id: number; name: string }[] | null>('list_collections')
    const c = list?.find((x) => x.id === id)
    if (!c) return { kind: 'empty', title: [t('collection.title')] }
    return { kind: 'collection', title: [c.name], collectionId: id }
  }
  switch (v.sidebarIndex) {
    case SidebarView.LIBRARY:
      return libraryView(s, t)
    case SidebarView.ALBUM:
      return albumView(v, t)
    case SidebarView.SMART_ALBUM: {
      const album = s.smartAlbum.type === 'custom' ? s.smartAlbums.find((x) => x.id === s.smartAlbum.id) : undefined
      return album ? { kind: 'smart', title: [String(album.name ?? '')], album } : { kind: 'empty', title: [] }
    }
    case SidebarView.SEARCH: {
      const text = (s.search.searchText ?? '').trim()
      return text ? { kind: 'textSearch', title: [`${t('search.title')} - ${text}`], searchText: text } : { kind: 'empty', title: [] }
    }
    case SidebarView.CALENDAR: {
      const { year, month, date } = s.calendar
      if (year == null) return { kind: 'empty', title: [] }
      const [startDate, endDate] = calendarRange(year, month, date)
      const title =
        month == null || month < 1 ? String(year)
          : date == null || date < 1 ? new Date(year, month - 1, 1).toLocaleDateString(undefined, { year: 'numeric', month: 'long' })
            : new Date(year, month - 1, date).toLocaleDateString(undefined, { dateStyle: 'long' })
      return { kind: 'query', title: [title], own: { startDate, endDate } }
    }
    case SidebarView.TAG: {
      if (!s.tag.id) return { kind: 'empty', title: [] }
      const name = await call<string | null>('get_tag_name', { tagId: s.tag.id })
      // The name comes as the tag's path from the root, its names joined with "|".
      return name ? { kind: 'query', title: name.split('|').filter(Boolean), own: { tagId: s.tag.id } } : { kind: 'empty', title: [] }
    }
    case SidebarView.PERSON:
      if (!s.person.id) return { kind: 'empty', title: [] }
      return { kind: 'query', title: [s.person.name || t('sidebar.people')], own: { personId: s.person.id } }
    case SidebarView.LOCATION: {
      const { admin1, name } = s.location
      if (!admin1) return { kind: 'empty', title: [] }
      return name
        ? { kind: 'query', title: [admin1, name], own: { locationAdmin1: admin1, locationName: name } }
        : { kind: 'query', title: [admin1], own: { locationAdmin1: admin1 } }
    }
    case SidebarView.CAMERA: {
      const c = s.camera
      if (v.cameraMode === 'lens' || (!c.make && c.lensMake)) {
        if (!c.lensMake) return { kind: 'empty', title: [] }
        return { kind: 'query', title: c.lensModel ? [c.lensMake, c.lensModel] : [c.lensMake], own: c.lensModel ? { lensMake: c.lensMake, lensModel: c.lensModel } : { lensMake: c.lensMake } }
      }
      if (!c.make) return { kind: 'empty', title: [] }
      return { kind: 'query', title: c.model ? [c.make, c.model] : [c.make], own: c.model ? { make: c.make, model: c.model } : { make: c.make } }
    }
    default:
      return { kind: 'empty', title: [] }
  }
}
