// The adjustment presets of the editor and which one the current values show as.

export type Filter = '' | 'grayscale' | 'sepia' | 'invert'

export interface EditAdjustments {
  brightness: number
  contrast: number
  saturation: number
  hue: number
  blur: number
  filter: Filter
}

export const NEUTRAL: Readonly<EditAdjustments> = { brightness: 0, contrast: 0, saturation: 100, hue: 0, blur: 0, filter: '' }

export type PresetId =
  | 'auto' | 'natural' | 'vivid' | 'muted' | 'warm' | 'cool' | 'bw' | 'vintage' | 'kodak' | 'toyo'
  | 'cinematic' | 'dramatic' | 'cyberpunk' | 'invert' | 'custom'

const v = (brightness: number, contrast: number, saturation: number, hue: number, blur: number, filter: Filter = ''): EditAdjustments =>
  ({ brightness, contrast, saturation, hue, blur, filter })

/** The fixed presets' values; auto and custom have none of their own. */
export const FIXED_PRESETS: Readonly<Partial<Record<PresetId, EditAdjustments>>> = {
  natural: v(0, 0, 100, 0, 0),
  vivid: v(0, 10, 120, 0, 0),
  muted: v(0, -10, 80, 0, 0),
  warm: v(5, 0, 100, 5, 0),
  cool: v(5, 0, 100, -5, 0),
  bw: v(0, 0, 0, 0, 0, 'grayscale'),
  vintage: v(10, -10, 60, 0, 0, 'sepia'),
  kodak: v(10, 15, 120, -5, 0),
  toyo: v(5, 0, 110, 5, 0),
  cinematic: v(0, 20, 80, 0, 0),
  dramatic: v(0, 30, 110, 0, 0),
  cyberpunk: v(10, 20, 130, -15, 0),
  invert: v(0, 0, 100, 0, 0, 'invert'),
}

/** The order of the list. */
export const PRESET_ORDER: readonly PresetId[] = [
  'auto', 'natural', 'vivid', 'muted', 'warm', 'cool', 'bw', 'vintage', 'kodak', 'toyo', 'cinematic', 'dramatic', 'cyberpunk', 'invert', 'custom',
]

export const presetLabelKey = (id: PresetId) => `msgbox.image_editor.presets.${id}`

const KEYS = ['brightness', 'contrast', 'saturation', 'hue', 'blur', 'filter'] as const

export function sameValues(a: EditAdjustments, b: EditAdjustments): boolean {
  return KEYS.every((k) => (k === 'filter' ? (a.filter || '') === (b.filter || '') : a[k] === b[k]))
}

/** Missing or unknown fields take the neutral values. */
export function normalizeAdjustments(a: Partial<EditAdjustments> | null | undefined): EditAdjustments {
  const out = { ...NEUTRAL }
  if (!a) return out
  for (const k of KEYS) {
    if (k === 'filter') out.filter = (['grayscale', 'sepia', 'invert'] as string[]).includes(String(a.filter)) ? (a.filter as Filter) : ''
    else if (typeof a[k] === 'number' && Number.isFinite(a[k])) out[k] = a[k] as number
  }
  return out
}

/** What the values show as: Auto when equal to the computed auto values, a fixed preset, else Custom. */
export function presetOf(values: EditAdjustments, auto: EditAdjustments | null): PresetId {
  if (auto && sameValues(values, auto)) return 'auto'
  for (const id of PRESET_ORDER) {
    const p = FIXED_PRESETS[id]
    if (p && sameValues(values, p)) return id
  }
  return 'custom'
}

/** The values a chosen preset puts into the sliders. */
export function presetValues(id: PresetId, auto: EditAdjustments, custom: EditAdjustments): EditAdjustments {
  if (id === 'auto') return { ...auto }
  if (id === 'custom') return { ...custom }
  return { ...(FIXED_PRESETS[id] ?? NEUTRAL) }
}

/** The preset a step of Left (-1) or Right (+1) selects, held at the ends of the list. */
export function steppedPreset(current: PresetId, step: number): PresetId {
  const i = PRESET_ORDER.indexOf(current)
  const next = Math.max(0, Math.min(PRESET_ORDER.length - 1, (i < 0 ? 0 : i) + step))
  return PRESET_ORDER[next]
}

/**
 * A slider or filter moved: the new values, and the custom values to remember when they no
 * longer match any preset (null when they do).
 */
export function adjusted(values: EditAdjustments, change: Partial<EditAdjustments>, auto: EditAdjustments | null): { values: EditAdjustments; custom: EditAdjustments | null } {
  const next = { ...values, ...change }
  return { values: next, custom: presetOf(next, auto) === 'custom' ? { ...next } : null }
}
