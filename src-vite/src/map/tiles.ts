// The map tiles: which service draws the map for the chosen provider, access token and theme
// (standard or satellite), and the one fallback after a layer's first tile error. The addresses
// are the standard OpenStreetMap tile server, Esri's World Imagery and the Tianditu WMTS service;
// a local-storage setting "vyx.map.tileAddresses" ({standard, satellite} URL templates) points
// the global layers elsewhere, as an offline tile server.
export type MapProvider = 'global' | 'tianditu'

export interface TileLayerSpec {
  url: string
  options: { maxZoom: number; attribution: string; subdomains?: string }
}

export interface TileSource {
  /** The layers drawn one over another (Tianditu's labels lie over its base). */
  layers: TileLayerSpec[]
  maxZoom: number
  /** What the map switches to after the first tile error, once (null: it is the fallback). */
  fallback: TileSource | null
}

export const TILE_ADDRESSES_KEY = 'vyx.map.tileAddresses'
const DEFAULT_ADDRESSES = {
  standard: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png',
  satellite: 'https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}',
}

function addresses(storage: Pick<Storage, 'getItem'> | null): { standard: string; satellite: string } {
  try {
    const stored = JSON.parse(storage?.getItem(TILE_ADDRESSES_KEY) ?? 'null')
    return {
      standard: typeof stored?.standard === 'string' && stored.standard ? stored.standard : DEFAULT_ADDRESSES.standard,
      satellite: typeof stored?.satellite === 'string' && stored.satellite ? stored.satellite : DEFAULT_ADDRESSES.satellite,
    }
  } catch {
    return DEFAULT_ADDRESSES
  }
}

function tianditu(layer: string, token: string): TileLayerSpec {
  const name = layer.slice(0, 3)
  const q = `SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=${name}&STYLE=default&TILEMATRIXSET=w&TILEMATRIX={z}&TILEROW={y}&TILECOL={x}&FORMAT=tiles&tk=${encodeURIComponent(token)}`
  return { url: `https://t{s}.tianditu.gov.cn/${layer}_w/wmts?${q}`, options: { maxZoom: 18, attribution: 'Tianditu', subdomains: '01234567' } }
}

/** The tiles of a provider and theme (0 standard, 1 satellite); Tianditu without a token is the global one. */
export function tileSource(
  provider: MapProvider | string, token: string, theme: number,
  storage: Pick<Storage, 'getItem'> | null = typeof localStorage !== 'undefined' ? localStorage : null,
): TileSource {
  const a = addresses(storage)
  const global: TileSource = theme === 1
    ? { layers: [{ url: a.satellite, options: { maxZoom: 17, attribution: 'Powered by Esri' } }], maxZoom: 17, fallback: null }
    : { layers: [{ url: a.standard, options: { maxZoom: 19, attribution: 'OpenStreetMap' } }], maxZoom: 19, fallback: null }
  if (provider !== 'tianditu' || !token.trim()) return global
  const [base, labels] = theme === 1 ? ['img', 'cia'] : ['vec', 'cva']
  return { layers: [tianditu(base, token.trim()), tianditu(labels, token.trim())], maxZoom: 18, fallback: global }
}
