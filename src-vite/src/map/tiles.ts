// The map tiles: which service draws the map for the chosen provider, access token and theme
// (standard or satellite), and the one fallback after a layer's first tile error. The addresses
// are the standard OpenStreetMap tile server, Esri's World Imagery and the Tianditu WMTS service
// by default; the setting `settings.mapTiles` holds them as URL templates (not shown in the
// settings window), so an offline tile server can stand in.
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

/** The tile services' URL templates, the setting `settings.mapTiles`. */
export interface MapTiles {
  /** OpenStreetMap-style tiles: {z}, {x}, {y} (and {s} for a subdomain). */
  osm: string
  /** Esri-style imagery: {z}, {y}, {x}. */
  esri: string
  /** A WMTS endpoint of one layer: {layer} (as "vec_w") and {s}; the GetTile query is added. */
  tianditu: string
}

export const DEFAULT_MAP_TILES: MapTiles = {
  osm: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png',
  esri: 'https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}',
  tianditu: 'https://t{s}.tianditu.gov.cn/{layer}/wmts',
}

const PLACEHOLDERS: Record<keyof MapTiles, string[]> = { osm: ['{z}', '{x}', '{y}'], esri: ['{z}', '{x}', '{y}'], tianditu: ['{layer}'] }

/** A stored set of templates made usable: a template that is not http(s) with its placeholders takes its default. */
export function repairMapTiles(stored: unknown): MapTiles {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>
  const out = { ...DEFAULT_MAP_TILES }
  for (const k of Object.keys(DEFAULT_MAP_TILES) as (keyof MapTiles)[]) {
    const v = s[k]
    if (typeof v === 'string' && /^https?:\/\/[^/\s]+/i.test(v) && PLACEHOLDERS[k].every((p) => v.includes(p))) out[k] = v
  }
  return out
}

/** A template with its access token shown as "***", for the log. */
export const maskToken = (url: string) => url.replace(/([?&]tk=)[^&]*/gi, '$1***')

function tianditu(template: string, layer: string, token: string): TileLayerSpec {
  const q = `SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=${layer}&STYLE=default&TILEMATRIXSET=w&TILEMATRIX={z}&TILEROW={y}&TILECOL={x}&FORMAT=tiles&tk=${encodeURIComponent(token)}`
  const url = template.replace('{layer}', `${layer}_w`)
  return { url: `${url}${url.includes('?') ? '&' : '?'}${q}`, options: { maxZoom: 18, attribution: 'Tianditu', subdomains: '01234567' } }
}

/** The tiles of a provider and theme (0 standard, 1 satellite); Tianditu without a token is the global one. */
export function tileSource(
  provider: MapProvider | string, token: string, theme: number,
  templates: Partial<MapTiles> | null = null,
): TileSource {
  const a = repairMapTiles(templates)
  const global: TileSource = theme === 1
    ? { layers: [{ url: a.esri, options: { maxZoom: 17, attribution: 'Powered by Esri' } }], maxZoom: 17, fallback: null }
    : { layers: [{ url: a.osm, options: { maxZoom: 19, attribution: 'OpenStreetMap' } }], maxZoom: 19, fallback: null }
  if (provider !== 'tianditu' || !token.trim()) return global
  const [base, labels] = theme === 1 ? ['img', 'cia'] : ['vec', 'cva']
  return { layers: [tianditu(a.tianditu, base, token.trim()), tianditu(a.tianditu, labels, token.trim())], maxZoom: 18, fallback: global }
}

/**
 * Draws a tile source on a Leaflet map: its layers, and after a layer's first tile error the
 * fallback, once (a later error of the fallback changes nothing). Errors are logged with the
 * access token masked. Returns what removes the layers drawn.
 */
export function drawTiles(
  L: typeof import('leaflet'), map: import('leaflet').Map, source: TileSource, onSource: (s: TileSource) => void = () => {},
): { remove(): void } {
  let layers: import('leaflet').TileLayer[] = []
  const use = (s: TileSource) => {
    for (const l of layers) l.remove()
    let failedOnce = false
    layers = s.layers.map((spec) => {
      const layer = L.tileLayer(spec.url, { ...spec.options, subdomains: spec.options.subdomains ?? 'abc' })
      layer.on('tileerror', (e: any) => {
        console.warn('Map tile failed:', maskToken(String(e?.tile?.src ?? spec.url)))
        if (failedOnce || !s.fallback) return
        failedOnce = true
        use(s.fallback)
      })
      return layer.addTo(map)
    })
    onSource(s)
  }
  use(source)
  return { remove: () => layers.forEach((l) => l.remove()) }
}

/**
 * What a key does on a map under the pointer: "=" (or "+") and "-" without modifiers zoom, Space
 * is taken from the grid; nothing in text inputs.
 */
export function mapKey(e: KeyboardEvent): 'in' | 'out' | 'space' | null {
  if (e.ctrlKey || e.metaKey || e.altKey) return null
  const el = e.target as HTMLElement | null
  if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable)) return null
  return e.key === '=' || e.key === '+' ? 'in' : e.key === '-' ? 'out' : e.key === ' ' ? 'space' : null
}
