// Temporary modes of the content view: lists shown on top of the sidebar selection (related
// photos, a person, the folder of a file, a camera, lens or place) with a Back button. Entering one
// from the normal list keeps a snapshot of that list; Back puts it back as it was, scroll and
// focus included. Moving from one temporary mode to another keeps the first snapshot.
import { shallowRef } from 'vue'
import type { QueryParams } from './queryParams'
import { folderTitle, type Translate } from './viewQuery'

export type TemporaryKind = 'similar' | 'person' | 'album' | 'camera' | 'lens' | 'location' | 'map'

export interface TemporaryMode {
  kind: TemporaryKind
  title: string[]
  /** The query over the defaults (every kind except related photos, which is an image search). */
  own?: Partial<QueryParams>
  /** Related photos: the file they are found for. */
  fileId?: number
  /** The folder of a file: the folder and its album, for the breadcrumb. */
  folder?: { albumId: number; albumPath: string; albumName: string; path: string }
  person?: { id: number; name: string }
  /** A map area: its bounds, and the files of a marker or cluster when the map chose them. */
  map?: { bounds: MapBounds; fileIds?: number[]; fromCluster?: boolean; size?: number }
}

export interface MapBounds {
  gpsMinLat: number
  gpsMaxLat: number
  gpsMinLon: number
  gpsMaxLon: number
}

/** Whether a point lies in the bounds; a longitude range with min above max crosses the 180° line. */
export function inMapBounds(lat: unknown, lon: unknown, b: MapBounds): boolean {
  const y = Number(lat)
  const x = Number(lon)
  if (lat == null || lon == null || !Number.isFinite(y) || !Number.isFinite(x)) return false
  if (y < b.gpsMinLat || y > b.gpsMaxLat) return false
  return b.gpsMinLon <= b.gpsMaxLon ? x >= b.gpsMinLon && x <= b.gpsMaxLon : x >= b.gpsMinLon || x <= b.gpsMaxLon
}

/** The files of a map area: the shown list narrowed to the bounds, or the listed files in their order. */
export function mapMode(bounds: MapBounds, files?: { fileIds: number[]; fromCluster: boolean; size?: number }): TemporaryMode {
  return { kind: 'map', title: [], map: { bounds, ...files } }
}

/** The listed files of a map area: in the order of the ids, hidden albums left out, and outside the bounds too unless a cluster chose them. */
export function mapAreaFiles<F extends { id: number; album_visible?: boolean | null; gps_latitude?: unknown; gps_longitude?: unknown }>(
  ids: number[], records: F[], bounds: MapBounds, fromCluster: boolean,
): F[] {
  const byId = new Map(records.map((f) => [f.id, f]))
  return ids
    .map((id) => byId.get(id))
    .filter((f): f is F => !!f && f.album_visible !== false && (fromCluster || inMapBounds(f.gps_latitude, f.gps_longitude, bounds)))
}

export function similarMode(file: { id: number; name?: string }, t: Translate): TemporaryMode {
  return { kind: 'similar', title: [`${t('search.similar_images')} - ${file.name ?? ''}`], fileId: file.id }
}

export function personMode(person: { id: number; name?: string | null }, t: Translate): TemporaryMode {
  const name = person.name || ''
  return { kind: 'person', title: [name || t('sidebar.people')], own: { personId: person.id, searchFileType: 0 }, person: { id: person.id, name } }
}

export function folderMode(folderPath: string, album: { id: number; path: string; name: string }): TemporaryMode {
  return {
    kind: 'album', title: folderTitle(album.name, album.path, folderPath), own: { searchFolder: folderPath },
    folder: { albumId: album.id, albumPath: album.path, albumName: album.name, path: folderPath },
  }
}

const parts = (...p: (string | null | undefined)[]) => p.filter((x): x is string => !!x)

export function cameraMode(make: string, model?: string | null): TemporaryMode {
  return { kind: 'camera', title: parts(make, model), own: { make, model: model ?? '', searchFileType: 0 } }
}
export function lensMode(lensMake: string, lensModel?: string | null): TemporaryMode {
  return { kind: 'lens', title: parts(lensMake, lensModel), own: { lensMake, lensModel: lensModel ?? '', searchFileType: 0 } }
}
export function locationMode(admin1: string, name?: string | null): TemporaryMode {
  return { kind: 'location', title: parts(admin1, name), own: { locationAdmin1: admin1, locationName: name ?? '', searchFileType: 0 } }
}

/** Modes whose list is fixed by what they show: no file type, sort or favourites filter applies. */
export const hasFixedFilters = (kind: TemporaryKind | undefined) => kind === 'person' || kind === 'similar' || kind === 'album'

/** The folder at `depth` of a folder breadcrumb [album name, part 1, part 2 …]; 0 is the album root. */
export function folderAtDepth(albumPath: string, title: string[], depth: number): string {
  if (depth <= 0) return albumPath
  return `${albumPath.replace(/\/+$/, '')}/${title.slice(1, depth + 1).join('/')}`
}

export type TemporaryTitleClick =
  | { action: 'restore' }
  | { action: 'people-view'; person: { id: number; name: string } }
  | { action: 'album-view'; albumId: number; folderPath: string }
  | { action: 'folder'; folderPath: string }
  | { action: 'none' }

/** What a click on part `depth` of the title does in a temporary mode (the icon counts as the last part). */
export function temporaryTitleClick(mode: TemporaryMode, depth: number): TemporaryTitleClick {
  const last = depth >= mode.title.length - 1
  if (mode.kind === 'album' && mode.folder && !last) {
    return { action: 'folder', folderPath: folderAtDepth(mode.folder.albumPath, mode.title, depth) }
  }
  if (!last) return { action: 'none' }
  if (mode.kind === 'person' && mode.person) return { action: 'people-view', person: mode.person }
  if (mode.kind === 'album' && mode.folder) return { action: 'album-view', albumId: mode.folder.albumId, folderPath: mode.folder.path }
  return { action: 'restore' }
}

/** The current temporary mode and the snapshot of the list it was entered from. */
export function createTemporaryModes<Snapshot>() {
  const mode = shallowRef<TemporaryMode | null>(null)
  let snapshot: Snapshot | null = null
  return {
    mode,
    /** Enters `m`; the snapshot is taken only when leaving the normal list. */
    enter(m: TemporaryMode, take: () => Snapshot) {
      if (!mode.value) snapshot = take()
      mode.value = m
    },
    /** Ends the mode and hands back the list to restore (null when none was kept). */
    back(): Snapshot | null {
      const s = snapshot
      snapshot = null
      mode.value = null
      return s
    },
    /** The list kept for Back, while a mode is shown. */
    snapshot: () => snapshot,
    /** A reload of the sidebar selection drops the mode and its snapshot. */
    leave() {
      snapshot = null
      mode.value = null
    },
  }
}
