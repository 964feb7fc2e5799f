// The content view's selection: a set of file ids that may be far larger than what is loaded,
// with its count and size, the click and range rules, and select all / none / invert.
import { reactive } from 'vue'
import type { AFile } from './sources'

export interface SelectionDeps {
  /** The loaded file of slot i, or null. */
  fileAt: (i: number) => AFile | null
  count: () => number
  /** Loads every slot in [a, b]; false when some could not be loaded. */
  loadRange: (a: number, b: number) => Promise<boolean>
  allIds: () => Promise<number[] | null>
  /** Size of the whole list. */
  totalSize: () => number
  /** A selection step needed files that could not be loaded. */
  onLoadFailed: () => void
  /** False while selection mode may not start (the live scan view). */
  canEnter?: () => boolean
}

export interface ClickMods {
  shiftKey?: boolean
  ctrlKey?: boolean
  metaKey?: boolean
}

const unitSize = (f: AFile) => (Number(f.size) || 0) + (Number(f.companion_size) || 0)

export function createSelection(d: SelectionDeps) {
  const s = reactive({ mode: false, ids: new Set<number>(), size: 0, anchor: -1, busy: false })

  const has = (id: number) => s.ids.has(id)
  const mayEnter = () => s.mode || d.canEnter?.() !== false
  function set(f: AFile, on: boolean) {
    if (on && !s.ids.has(f.id)) {
      s.ids.add(f.id)
      s.size += unitSize(f)
    } else if (!on && s.ids.has(f.id)) {
      s.ids.delete(f.id)
      s.size = Math.max(0, s.size - unitSize(f))
    }
  }
  function clear() {
    s.ids.clear()
    s.size = 0
  }

  /** Every loaded item in [a, b] takes `on`, after loading what is missing; false when that failed. */
  async function setRange(a: number, b: number, on: boolean): Promise<boolean> {
    const lo = Math.max(0, Math.min(a, b))
    const hi = Math.min(d.count() - 1, Math.max(a, b))
    s.busy = true
    try {
      if (!(await d.loadRange(lo, hi))) {
        d.onLoadFailed()
        return false
      }
    } finally {
      s.busy = false
    }
    for (let i = lo; i <= hi; i++) {
      const f = d.fileAt(i)
      if (f) set(f, on)
    }
    return true
  }

  /** A click on slot i with the focus at `focused`: answers the new focus, or null when ignored. */
  async function click(i: number, mods: ClickMods, focused: number): Promise<number | null> {
    const f = d.fileAt(i)
    if (!f) return null
    if (!mayEnter()) mods = {}
    const multi = !!(mods.ctrlKey || mods.metaKey)
    if (!s.mode && mods.shiftKey && focused >= 0 && focused !== i) {
      const before = new Set(s.ids)
      clear()
      if (!(await setRange(focused, i, true))) {
        for (const id of before) s.ids.add(id)
        return null
      }
      s.mode = true
      s.anchor = i
      return i
    }
    if (!s.mode && multi && focused >= 0) {
      const current = d.fileAt(focused)
      s.mode = true
      if (current) set(current, true)
      set(f, !has(f.id))
      s.anchor = i
      return i
    }
    if (s.mode) {
      if (mods.shiftKey && s.anchor >= 0 && s.anchor !== i) await setRange(s.anchor, i, !has(f.id))
      else set(f, !has(f.id))
    }
    s.anchor = i
    return i
  }

  async function selectAll(): Promise<boolean> {
    if (!mayEnter()) return false
    const ids = await d.allIds()
    if (!Array.isArray(ids)) {
      d.onLoadFailed()
      return false
    }
    s.ids = new Set(ids)
    const n = d.count()
    if (ids.length >= n) s.size = d.totalSize()
    else {
      s.size = 0
      for (let i = 0; i < n; i++) {
        const f = d.fileAt(i)
        if (f && s.ids.has(f.id)) s.size += unitSize(f)
      }
    }
    s.mode = true
    return true
  }

  function selectNone() {
    clear()
  }

  /** Loaded items only: what is not loaded keeps its state. */
  function invert() {
    if (!mayEnter()) return
    for (let i = 0; i < d.count(); i++) {
      const f = d.fileAt(i)
      if (f) set(f, !has(f.id))
    }
    s.mode = true
  }

  function enter() {
    if (mayEnter()) s.mode = true
  }
  function exit() {
    s.mode = false
    s.anchor = -1
    clear()
  }

  return { state: s, has, set, setRange, click, selectAll, selectNone, invert, enter, exit }
}

export type Selection = ReturnType<typeof createSelection>
