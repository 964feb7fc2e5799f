// Clustering of map points by screen distance. Pure: the map's worker runs it, tests call it.
//
// A point is a place with files (an aggregated 0.01° cell in overview mode, one file in detail
// mode). Levels are built once per (source, version, maximum zoom, spacing), from the maximum
// zoom down to 0, each level joining the clusters of the level above it, so a zoom change only
// reads a level. Distances wrap around the 180° meridian: files on either side of it are near.

export const MAX_LATITUDE = 85.0511287798
/** Clusters are kept whose anchor lies within this many pixels of the viewport. */
export const ANSWER_MARGIN_PX = 176
/** Bounds padding of a single place: one aggregation cell, or about ten metres for one file. */
export const OVERVIEW_PADDING = 0.01
export const DETAIL_PADDING = 0.0001

export interface MapPoint {
  lat: number
  lon: number
  count: number
  /** The representative file (the first in the view's order). */
  file_id: number
  /** The representative's 1-based position in the view's order: lower wins. */
  rank: number
}

export interface Cluster {
  lat: number
  lon: number
  count: number
  file_id: number
  rank: number
  minLat: number
  maxLat: number
  minLon: number
  maxLon: number
  /** Detail mode: the files. */
  fileIds?: number[]
  /** Overview mode: the representative files of the joined points. */
  pointIds?: number[]
}

export type ClusterSource = 'overview' | 'details'

export interface ClusterRequest {
  requestId: number
  source: ClusterSource
  version: number
  /** Sent only when the version is new to the worker. */
  points?: MapPoint[]
  maxZoom: number
  zoom: number
  padding: number
  spacing: number
  bounds: { min: { x: number; y: number }; max: { x: number; y: number } }
}

export type ClusterAnswer = { requestId: number; clusters: Cluster[] } | { requestId: number; error: string }

/** World pixels of a position at a zoom (Web Mercator, 256 px tiles). */
export function project(lat: number, lon: number, zoom: number): { x: number; y: number } {
  const size = 256 * 2 ** zoom
  const phi = (Math.max(-MAX_LATITUDE, Math.min(MAX_LATITUDE, lat)) * Math.PI) / 180
  const s = Math.sin(phi)
  return { x: size * (lon / 360 + 0.5), y: size * (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) }
}

/** Cluster spacing in pixels for a marker size. */
export const spacingFor = (markerSize: number) => Math.round(0.75 * markerSize)

/**
 * One member of a level while it is built: a cluster at its anchor (its first member's place, kept
 * also as unit world coordinates, projected once) with its members' ids. A level takes the items
 * of the level above as they are and copies one only when something joins it, so the levels where
 * little joins (the high zooms) cost no copies.
 */
interface Item extends Omit<Cluster, 'fileIds' | 'pointIds'> {
  ids: number[]
  ux: number
  uy: number
  /** The level that made this object (only it may change it). */
  level: number
}

function byWeight(a: Item, b: Item): number {
  return b.count - a.count || a.file_id - b.file_id || a.lat - b.lat || a.lon - b.lon
}

const unit = (lat: number, lon: number) => {
  const p = project(lat, lon, 0)
  return { ux: p.x / 256, uy: p.y / 256 }
}

/** Joins the items of the level above into the clusters of zoom `z`. */
export function clusterLevel(items: Item[], z: number, spacing: number): Item[] {
  const size = 256 * 2 ** z
  const columns = Math.max(1, Math.ceil(size / spacing))
  // A small-integer hash of a cell: fast map keys at every zoom. Cells that share a key only add
  // candidates, which the distance test sorts out.
  const cellOf = (cx: number, cy: number) => (Math.imul(cx, 73856093) ^ Math.imul(cy, 19349663)) & 0x3fffffff
  // Near the seam the last column is narrower than the spacing: look one column further there.
  const reach = (cx: number) => (cx <= 1 || cx >= columns - 2 ? 2 : 1)
  // Each cell's clusters as a chain through `next`, from the newest: no array a cell.
  const head = new Map<number, number>()
  const next: number[] = []
  const out: Item[] = []
  const ax: number[] = []
  const ay: number[] = []
  const sorted = items.slice().sort(byWeight)
  for (const it of sorted) {
    const x = (((it.ux * size) % size) + size) % size
    const y = it.uy * size
    const cx = Math.floor(x / spacing)
    const cy = Math.floor(y / spacing)
    let best = -1
    let bestD = spacing * spacing
    const r = reach(cx)
    for (let dx = -r; dx <= r; dx++) {
      const col = (((cx + dx) % columns) + columns) % columns
      for (let dy = -1; dy <= 1; dy++) {
        for (let k = head.get(cellOf(col, cy + dy)) ?? -1; k >= 0; k = next[k]) {
          const d0 = Math.abs(ax[k] - x)
          const ddx = Math.min(d0, size - d0)
          const ddy = ay[k] - y
          const d = ddx * ddx + ddy * ddy
          if (d < bestD) {
            bestD = d
            best = k
          }
        }
      }
    }
    if (best >= 0) {
      let c = out[best]
      if (c.level !== z) c = out[best] = { ...c, ids: [...c.ids], level: z }
      c.count += it.count
      if (it.rank < c.rank) {
        c.rank = it.rank
        c.file_id = it.file_id
      }
      for (const id of it.ids) c.ids.push(id)
      c.minLat = Math.min(c.minLat, it.minLat)
      c.maxLat = Math.max(c.maxLat, it.maxLat)
      c.minLon = Math.min(c.minLon, it.minLon)
      c.maxLon = Math.max(c.maxLon, it.maxLon)
      continue
    }
    const key = cellOf(cx, cy)
    next.push(head.get(key) ?? -1)
    head.set(key, out.length)
    ax.push(x)
    ay.push(y)
    out.push(it)
  }
  return out
}

/** The levels 0 … maxZoom of a set of points. */
export function buildLevels(points: MapPoint[], maxZoom: number, spacing: number, padding: number): Item[][] {
  const top = Math.max(0, Math.floor(maxZoom))
  const levels: Item[][] = new Array(top + 1)
  let items: Item[] = points
    .filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon))
    .map((p) => ({
      lat: p.lat, lon: p.lon, count: p.count, file_id: p.file_id, rank: p.rank, ...unit(p.lat, p.lon), level: -1,
      minLat: p.lat - padding, maxLat: p.lat + padding, minLon: p.lon - padding, maxLon: p.lon + padding, ids: [p.file_id],
    }))
  for (let z = top; z >= 0; z--) {
    items = clusterLevel(items, z, spacing)
    levels[z] = items
  }
  return levels
}

/**
 * The clusters of the level for `zoom` whose anchor lies within the bounds (world pixels at
 * `zoom`) widened by 176 px. A view panned past the 180° meridian sees the world again: a
 * cluster is answered at the longitude of the copy that lies in view, once.
 */
export function clustersInView(levels: Item[][], req: Pick<ClusterRequest, 'zoom' | 'bounds' | 'source'>): Cluster[] {
  if (!levels.length) return []
  const z = Math.max(0, Math.min(levels.length - 1, Math.floor(req.zoom)))
  const size = 256 * 2 ** req.zoom
  const { min, max } = req.bounds
  const x0 = min.x - ANSWER_MARGIN_PX, x1 = max.x + ANSWER_MARGIN_PX
  const y0 = min.y - ANSWER_MARGIN_PX, y1 = max.y + ANSWER_MARGIN_PX
  const out: Cluster[] = []
  for (const it of levels[z]) {
    const p = project(it.lat, it.lon, req.zoom)
    if (p.y < y0 || p.y > y1) continue
    const k = Math.ceil((x0 - p.x) / size)
    if (p.x + k * size > x1) continue
    const c: Cluster = {
      lat: it.lat, lon: it.lon + 360 * k, count: it.count, file_id: it.file_id, rank: it.rank,
      minLat: it.minLat, maxLat: it.maxLat, minLon: it.minLon, maxLon: it.maxLon,
    }
    if (req.source === 'details') c.fileIds = it.ids
    else c.pointIds = it.ids
    out.push(c)
  }
  return out
}

/** The worker's state: the levels of the newest version of each source, answered from. */
export function createClusterer() {
  const held = new Map<ClusterSource, { version: number; points: MapPoint[]; key: string; levels: Item[][] | null }>()
  return {
    answer(req: ClusterRequest): ClusterAnswer {
      try {
        let h = held.get(req.source)
        if (req.points) {
          h = { version: req.version, points: req.points, key: '', levels: null }
          held.set(req.source, h)
        }
        if (!h || h.version !== req.version) return { requestId: req.requestId, error: `no points of version ${req.version}` }
        const key = `${req.maxZoom}:${req.spacing}:${req.padding}`
        if (!h.levels || h.key !== key) {
          h.levels = buildLevels(h.points, req.maxZoom, req.spacing, req.padding)
          h.key = key
        }
        return { requestId: req.requestId, clusters: clustersInView(h.levels, req) }
      } catch (e) {
        return { requestId: req.requestId, error: String(e instanceof Error ? e.message : e) }
      }
    },
  }
}

/** "999+" above 999. */
export const countBadge = (n: number) => (n > 999 ? '999+' : String(n))
