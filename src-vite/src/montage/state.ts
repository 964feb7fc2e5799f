// The montage window's state: its files in page order, the settings, the pile's seed and hand
// edits, and the layout they give. The view draws `items`; saving and printing read `renderInput`.
import { computed, reactive, ref, shallowRef, watch } from 'vue'
import {
  applyPileEdits, aspectRatio, layoutItems, PILE_SCALE_MAX, PILE_SCALE_MIN, stacked,
  type LayoutFile, type LayoutItem, type PileEdit,
} from './layouts'
import { frameColor, hasOrientation, pageSize } from './page'
import { captionStripHeight, captionText } from './captions'
import type { RenderInput } from './params'
import { normalizeMontageConfig, type MontageConfig } from './settings'
import { MONTAGE_MIN_FILES } from './opening'

export interface MontageFile {
  id: number
  name?: string | null
  file_path?: string | null
  file_type?: number | null
  width?: number | null
  height?: number | null
  rotate?: number | null
  e_orientation?: number | null
  [k: string]: unknown
}

export const MAX_SEED = 4294967295

export interface MontageStateDeps {
  /** The stored group (configStore.montage). */
  stored: () => unknown
  /** Writes changed fields back (the store and the other windows). */
  store: (changed: Partial<MontageConfig>) => void
  /** The page's random source, [0, 1). */
  random?: () => number
}

export function createMontageState(d: MontageStateDeps) {
  const random = d.random ?? Math.random
  const cfg = reactive<MontageConfig>(normalizeMontageConfig(d.stored()))
  const files = shallowRef<MontageFile[]>([])
  const seed = ref(1)
  const edits = shallowRef<Map<number, PileEdit>>(new Map())
  /** File ids bottom first; hand moves in the pile raise a frame to the end. */
  const zOrder = shallowRef<number[]>([])
  /** The files the pile was last laid out for: removing one keeps the others in place. */
  const pileBase = shallowRef<MontageFile[]>([])

  const page = computed(() => pageSize(cfg.pageKey, cfg.landscape || !hasOrientation(cfg.pageKey)))
  const aspect = computed(() => page.value.height / page.value.width)
  const borderColor = computed(() => frameColor(cfg.background))
  const enough = computed(() => files.value.length >= MONTAGE_MIN_FILES)

  const options = computed(() => ({
    aspect: aspect.value,
    spacing: cfg.spacing / 100,
    border: cfg.borderOn ? cfg.border / 100 : 0,
    maxRotation: cfg.maxRotation,
    seed: seed.value,
  }))
  const toLayout = (fs: MontageFile[]): LayoutFile[] => fs.map((f) => ({ fileId: f.id, ratio: aspectRatio(f) }))

  const items = computed<LayoutItem[]>(() => {
    if (!enough.value) return []
    if (cfg.mode !== 'pile') return layoutItems(cfg.mode, toLayout(files.value), options.value)
    const present = new Set(files.value.map((f) => f.id))
    const laid = layoutItems('pile', toLayout(pileBase.value), options.value).filter((it) => present.has(it.fileId))
    return stacked(applyPileEdits(laid, edits.value), zOrder.value)
  })

  /** Drops hand edits: a new layout, seed, page or set of files starts from the laid-out pile. */
  function resetPile() {
    edits.value = new Map()
    zOrder.value = []
    pileBase.value = files.value
  }
  watch(() => [cfg.mode, seed.value, cfg.pageKey, cfg.landscape], resetPile)

  function setFiles(fs: MontageFile[]) {
    files.value = fs
    resetPile()
  }

  function set<K extends keyof MontageConfig>(key: K, value: MontageConfig[K]) {
    if (cfg[key] === value) return
    cfg[key] = value
    const changed: Partial<MontageConfig> = { [key]: value }
    d.store(changed)
  }

  /** Swaps two files' places (every layout but the pile). */
  function swap(a: number, b: number) {
    if (a === b || cfg.mode === 'pile') return
    const next = [...files.value]
    const i = next.findIndex((f) => f.id === a)
    const j = next.findIndex((f) => f.id === b)
    if (i < 0 || j < 0) return
    ;[next[i], next[j]] = [next[j], next[i]]
    files.value = next
  }

  /** Removes a file; refused when only the minimum remains. In the pile the others stay put. */
  function remove(id: number): boolean {
    if (files.value.length <= MONTAGE_MIN_FILES) return false
    const next = files.value.filter((f) => f.id !== id)
    if (next.length === files.value.length) return false
    files.value = next
    if (cfg.mode === 'pile') {
      zOrder.value = zOrder.value.filter((x) => x !== id)
      const e = new Map(edits.value)
      e.delete(id)
      edits.value = e
    } else {
      resetPile()
    }
    return true
  }

  /** "Random collage": a new order from the page's random source and a new pile seed. */
  function shuffle() {
    const next = [...files.value]
    for (let i = next.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1))
      ;[next[i], next[j]] = [next[j], next[i]]
    }
    files.value = next
    seed.value = 1 + Math.floor(random() * MAX_SEED)
    resetPile()
  }

  function raise(id: number) {
    zOrder.value = [...items.value.map((it) => it.fileId).filter((x) => x !== id), id]
  }

  function edit(id: number, change: (e: PileEdit) => PileEdit) {
    const e = new Map(edits.value)
    const cur = e.get(id) ?? { dx: 0, dy: 0, scale: 1 }
    const next = change(cur)
    e.set(id, { ...next, scale: Math.min(PILE_SCALE_MAX, Math.max(PILE_SCALE_MIN, next.scale)) })
    edits.value = e
  }
  const editOf = (id: number): PileEdit => edits.value.get(id) ?? { dx: 0, dy: 0, scale: 1 }

  const fileById = computed(() => new Map(files.value.map((f) => [f.id, f])))

  /** The caption strip of an item in card mode: its text and height (page-width units). */
  function caption(it: LayoutItem, locale: string): { text: string; height: number } | null {
    if (cfg.mode !== 'card' || cfg.captionField <= 0) return null
    const f = fileById.value.get(it.fileId)
    const height = captionStripHeight(it.h, it.border)
    const text = f ? captionText(f, cfg.captionField, locale) : ''
    return height > 0 && text ? { text, height } : null
  }

  function renderInput(o: { captionPng?: (it: LayoutItem, strip: { text: string; height: number }) => string | null; locale: string; rawDisplayOptions?: unknown }): RenderInput {
    return {
      page: page.value,
      mode: cfg.mode,
      background: cfg.background,
      borderColor: borderColor.value,
      shadow: cfg.shadow,
      scaling: cfg.scaling,
      items: items.value,
      files: fileById.value,
      caption: (it) => {
        const strip = caption(it, o.locale)
        const png = strip && o.captionPng ? o.captionPng(it, strip) : null
        return strip && png ? { png, height: strip.height } : null
      },
      format: cfg.format,
      quality: cfg.quality,
      rawDisplayOptions: o.rawDisplayOptions,
    }
  }

  return {
    cfg, files, seed, page, aspect, borderColor, items, enough, fileById,
    setFiles, set, swap, remove, shuffle, raise, edit, editOf, caption, renderInput,
  }
}

export type MontageState = ReturnType<typeof createMontageState>
