// The montage group of configStore: its defaults, the controls' ranges, and a stored group made
// whole (missing or out-of-range fields take their defaults).
import { LAYOUT_MODES, type LayoutMode } from './layouts'
import { customBackground, PAGES, type PageKey } from './page'

export interface MontageConfig {
  mode: LayoutMode
  pageKey: PageKey
  landscape: boolean
  background: string
  lastCustomBackground: string
  spacing: number
  borderOn: boolean
  border: number
  scaling: number
  captionField: number
  maxRotation: number
  shadow: boolean
  format: number
  quality: number
}

export const MONTAGE_DEFAULTS: Readonly<MontageConfig> = {
  mode: 'grid', pageKey: 'a4', landscape: true, background: '#ffffff', lastCustomBackground: '#7c2d12',
  spacing: 1, borderOn: true, border: 1.5, scaling: 1, captionField: 1, maxRotation: 12, shadow: true,
  format: 0, quality: 0,
}

/** Slider ranges: spacing and border in percent of the page width, rotation in degrees. */
export const RANGES = {
  spacing: { min: 0, max: 5, step: 0.25 },
  border: { min: 0, max: 4, step: 0.25 },
  maxRotation: { min: 0, max: 30, step: 1 },
} as const

export const CAPTION_FIELDS = 9
export const SCALINGS = 3
export const FORMAT_CHOICES = 3
export const QUALITY_CHOICES = 3

const inRange = (v: unknown, min: number, max: number, dflt: number) =>
  typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max ? v : dflt
const index = (v: unknown, count: number, dflt: number) => (Number.isInteger(v) && (v as number) >= 0 && (v as number) < count ? (v as number) : dflt)
const flag = (v: unknown, dflt: boolean) => (typeof v === 'boolean' ? v : dflt)
const isColor = (v: unknown): v is string => typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v)

export function normalizeMontageConfig(stored: unknown): MontageConfig {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>
  const d = MONTAGE_DEFAULTS
  return {
    mode: LAYOUT_MODES.includes(s.mode as LayoutMode) ? (s.mode as LayoutMode) : d.mode,
    pageKey: PAGES.some((p) => p.key === s.pageKey) ? (s.pageKey as PageKey) : d.pageKey,
    landscape: flag(s.landscape, d.landscape),
    background: isColor(s.background) ? s.background.toLowerCase() : d.background,
    lastCustomBackground: customBackground(s.lastCustomBackground),
    spacing: inRange(s.spacing, RANGES.spacing.min, RANGES.spacing.max, d.spacing),
    borderOn: flag(s.borderOn, d.borderOn),
    border: inRange(s.border, RANGES.border.min, RANGES.border.max, d.border),
    scaling: index(s.scaling, SCALINGS, d.scaling),
    captionField: index(s.captionField, CAPTION_FIELDS, d.captionField),
    maxRotation: inRange(s.maxRotation, RANGES.maxRotation.min, RANGES.maxRotation.max, d.maxRotation),
    shadow: flag(s.shadow, d.shadow),
    format: index(s.format, FORMAT_CHOICES, d.format),
    quality: index(s.quality, QUALITY_CHOICES, d.quality),
  }
}

/** "12 px" of a spacing or border percentage on this page width. */
export const percentPx = (percent: number, pageWidth: number) => `${Math.round((percent / 100) * pageWidth)} px`
/** "±12°". */
export const rotationLabel = (degrees: number) => `±${degrees}°`
