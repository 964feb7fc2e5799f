// The map's places: the points of a list (from the back end's aggregation for an ordinary query,
// aggregated here for the other sources), the bounds sent with a query, and the resolving of an
// overview cluster to its files.
import { call } from '../ipc/call'
import type { MapPoint } from './cluster'
import { validCoordinates } from '../info/formats'
import { FILES_BY_IDS_CHUNK } from '../content/selectionAvailability'
import { inMapBounds } from '../content/temporaryModes'

export const inBounds = inMapBounds

export type MapSourceKind = 'query' | 'smart' | 'collection' | 'search'

export interface MapSource {
  kind: MapSourceKind
  params: Record<string, unknown> | null
  collectionId?: number | null
  fileIds?: number[] | null
}

/** Where a map looks: its centre and zoom (what Back returns to). */
export interface MapViewState { lat: number; lon: number; zoom: number }

/** A file as the map holds it: only what placing and resolving need. */
export interface MapFile {
  id: number
  lat: number
  lon: number
  albumVisible: boolean
  /** 1-based position in the list's order. */
  rank: number
  /** Bytes with the paired file's. */
  size: number
}

export const RESOLVE_PAGE = 1000

/** Half-way values round away from zero, as the database's ROUND does. */
const roundAway = (v: number) => Math.sign(v) * Math.round(Math.abs(v))

/** The 0.01° cell of a position: latitude × 100 and longitude × 100 rounded, joined by ":". */
export function cellKey(lat: number, lon: number): string {
  return `${roundAway(lat * 100) + 0}:${roundAway(lon * 100) + 0}`
}

const validPosition = validCoordinates

/** Files to points by 0.01° cells: mean position, count, and the first file as representative. */
export function aggregate(files: MapFile[]): MapPoint[] {
  const cells = new Map<string, { lat: number; lon: number; count: number; file_id: number; rank: number }>()
  for (const f of files) {
    const key = cellKey(f.lat, f.lon)
    const c = cells.get(key)
    if (c) {
      c.lat += f.lat
      c.lon += f.lon
      c.count++
    } else cells.set(key, { lat: f.lat, lon: f.lon, count: 1, file_id: f.id, rank: f.rank })
  }
  return [...cells.values()].map((c) => ({ ...c, lat: c.lat / c.count, lon: c.lon / c.count }))
}

/** A record of `get_files_by_ids` or `get_query_files` as the map keeps it. */
export function mapFile(r: Record<string, any>, rank: number): MapFile | null {
  if (!validPosition(r.gps_latitude, r.gps_longitude)) return null
  return {
    id: r.id, lat: Number(r.gps_latitude), lon: Number(r.gps_longitude), albumVisible: r.album_visible !== false, rank,
    size: (Number(r.size) || 0) + (Number(r.companion_size) || 0),
  }
}

const wrapLon = (lon: number) => ((((lon + 180) % 360) + 360) % 360) - 180

/**
 * Map bounds as the back end reads them: longitudes wrapped into −180…180 (a box across the
 * 180° meridian then has its west edge east of its east edge, which the query reads as the
 * outside), latitudes clamped, and a view wider than the world sends the whole range.
 */
export function queryBounds(south: number, west: number, north: number, east: number) {
  const gpsMinLat = Math.max(-90, Math.min(90, south))
  const gpsMaxLat = Math.max(-90, Math.min(90, north))
  if (east - west >= 360) return { gpsMinLat, gpsMaxLat, gpsMinLon: -180, gpsMaxLon: 180 }
  let gpsMinLon = wrapLon(west)
  let gpsMaxLon = wrapLon(east)
  // 180 and −180 are one meridian: keep the edge that leaves the box the right way round.
  if (gpsMaxLon === -180 && east > west) gpsMaxLon = 180
  if (gpsMinLon === 180) gpsMinLon = -180
  return { gpsMinLat, gpsMaxLat, gpsMinLon, gpsMaxLon }
}

/** The listed files' records in chunks of 500, in the order of the ids; null when a chunk failed. */
export async function filesByIds(ids: number[]): Promise<Record<string, any>[] | null> {
  const byId = new Map<number, Record<string, any>>()
  for (let i = 0; i < ids.length; i += FILES_BY_IDS_CHUNK) {
    const chunk = await call<Record<string, any>[] | null>('get_files_by_ids', { fileIds: ids.slice(i, i + FILES_BY_IDS_CHUNK) }).catch(() => null)
    if (!Array.isArray(chunk)) return null
    for (const r of chunk) byId.set(r.id, r)
  }
  return ids.map((id) => byId.get(id)).filter((r): r is Record<string, any> => !!r)
}

/** What the map draws for a source: its points, and for the id sources the files themselves. */
export interface LoadedPoints {
  points: MapPoint[]
  /** The geotagged files of an id source, in list order (null for an ordinary query). */
  files: MapFile[] | null
}

/** The ids of a source that is not an ordinary query. */
async function sourceIds(s: MapSource): Promise<number[] | null> {
  if (s.kind === 'smart') return call<number[] | null>('get_smart_query_file_ids', { params: s.params })
  if (s.kind === 'collection') return call<number[] | null>('get_collection_query_file_ids', { collectionId: s.collectionId, params: s.params })
  return s.fileIds ?? []
}

/** Loads the map's points; null when the back end failed (the map shows nothing then). */
export async function loadPoints(s: MapSource): Promise<LoadedPoints | null> {
  try {
    if (s.kind === 'query') {
      const points = await call<MapPoint[] | null>('get_gps_map_points', { params: s.params })
      return Array.isArray(points) ? { points: points.filter((p) => validPosition(p.lat, p.lon)), files: null } : null
    }
    const ids = await sourceIds(s)
    if (!Array.isArray(ids)) return null
    const records = await filesByIds(ids)
    if (!records) return null
    const files = records.map((r, i) => mapFile(r, i + 1)).filter((f): f is MapFile => !!f && f.albumVisible)
    return { points: aggregate(files), files }
  } catch (e) {
    console.error('Failed to load map points:', e)
    return null
  }
}

/**
 * The files of an overview cluster: every file of the list whose 0.01° cell is one of the
 * cluster's points, representative first. An ordinary query reads the cluster's bounds in pages
 * of 1,000 with the list's own parameters (and seed), keeping only ids and places.
 */
export async function resolveCluster(
  s: MapSource, loaded: MapFile[] | null, cluster: { file_id: number; minLat: number; maxLat: number; minLon: number; maxLon: number },
  pointKeys: Set<string>,
): Promise<{ ids: number[]; size: number } | null> {
  let files: MapFile[] = []
  if (s.kind === 'query') {
    const params = { ...s.params, ...queryBounds(cluster.minLat, cluster.minLon, cluster.maxLat, cluster.maxLon) }
    for (let offset = 0; ; offset += RESOLVE_PAGE) {
      const page = await call<Record<string, any>[] | null>('get_query_files', { params, offset, limit: RESOLVE_PAGE }).catch(() => null)
      if (!Array.isArray(page)) return null
      for (let i = 0; i < page.length; i++) {
        const f = mapFile(page[i], offset + i + 1)
        if (f) files.push(f)
      }
      if (page.length < RESOLVE_PAGE) break
    }
  } else files = loaded ?? []
  const chosen = files.filter((f) => f.albumVisible && pointKeys.has(cellKey(f.lat, f.lon)))
  const ids = chosen.map((f) => f.id)
  const at = ids.indexOf(cluster.file_id)
  if (at > 0) {
    ids.splice(at, 1)
    ids.unshift(cluster.file_id)
  }
  return { ids, size: chosen.reduce((s, f) => s + f.size, 0) }
}
