// The collage page: its four sizes, orientation, the export line, and the colours it is drawn in.

export type PageKey = 'a4' | 'photo' | 'screen' | 'square'

export interface PageSpec {
  key: PageKey
  /** Catalogue key of its label. */
  labelKey: string
  /** Landscape pixels. */
  width: number
  height: number
  note: string
}

export const PAGES: readonly PageSpec[] = [
  { key: 'a4', labelKey: 'msgbox.montage.page_a4', width: 3508, height: 2480, note: ' · 300 dpi' },
  { key: 'photo', labelKey: 'msgbox.montage.page_photo', width: 1772, height: 1181, note: ' · 300 dpi' },
  { key: 'screen', labelKey: 'msgbox.montage.page_screen', width: 3840, height: 2160, note: '' },
  { key: 'square', labelKey: 'msgbox.montage.page_square', width: 3000, height: 3000, note: '' },
]

export const pageSpec = (key: string): PageSpec => PAGES.find((p) => p.key === key) ?? PAGES[0]

/** A square page has no orientation to choose. */
export const hasOrientation = (key: string) => pageSpec(key).width !== pageSpec(key).height

/** The page in pixels; portrait swaps the sides. */
export function pageSize(key: string, landscape: boolean): { width: number; height: number } {
  const p = pageSpec(key)
  return landscape ? { width: p.width, height: p.height } : { width: p.height, height: p.width }
}

/** The size part of "Export: {size}": "3508 × 2480 px · 300 dpi". */
export function exportSize(key: string, landscape: boolean): string {
  const { width, height } = pageSize(key, landscape)
  return `${width} × ${height} px${pageSpec(key).note}`
}

// ---- colours ------------------------------------------------------------------------------------

export const BACKGROUND_SWATCHES = ['#ffffff', '#f5f0e6', '#202020'] as const
export const DEFAULT_CUSTOM_BACKGROUND = '#7c2d12'

const HEX = /^#[0-9a-fA-F]{6}$/

export function parseHex(color: string): [number, number, number] | null {
  if (!HEX.test(color)) return null
  const v = parseInt(color.slice(1), 16)
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255]
}

const hex = (c: number[]) => '#' + c.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('')

export function luminance(color: string): number {
  const c = parseHex(color) ?? [255, 255, 255]
  return (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255
}

/** Borders and caption strips: white on a dark page, otherwise the page a little darker. */
export function frameColor(background: string): string {
  if (luminance(background) < 0.85) return '#ffffff'
  return hex((parseHex(background) ?? [255, 255, 255]).map((v) => v * 0.88))
}

/** The custom swatch's colour: a stored one that is no colour, or is one of the swatches, gives the default. */
export function customBackground(stored: unknown): string {
  if (typeof stored !== 'string' || !HEX.test(stored)) return DEFAULT_CUSTOM_BACKGROUND
  const lower = stored.toLowerCase()
  return (BACKGROUND_SWATCHES as readonly string[]).includes(lower) ? DEFAULT_CUSTOM_BACKGROUND : lower
}
