// The cameras view's lists, kept pure: the filter of makes and models, and what new lists keep of
// the stored camera and lens selection.
import type { MakeModels } from '../ipc/categoryAnswers'

export interface CameraSelection {
  make: string | null
  model: string | null
  lensMake: string | null
  lensModel: string | null
}

export const makeTotal = (m: MakeModels) => m.counts.reduce((s, n) => s + (Number(n) || 0), 0)

/** The makes a filter text keeps: a make matching by name whole, else its matching models alone. */
export function filterMakes(makes: MakeModels[], text: string): MakeModels[] {
  const needle = text.trim().toLocaleLowerCase()
  if (!needle) return makes
  const out: MakeModels[] = []
  for (const m of makes) {
    if (m.make.toLocaleLowerCase().includes(needle)) {
      out.push(m)
      continue
    }
    const keep = m.models.map((_, i) => i).filter((i) => m.models[i].toLocaleLowerCase().includes(needle))
    if (keep.length > 0) out.push({ ...m, models: keep.map((i) => m.models[i]), counts: keep.map((i) => m.counts[i]) })
  }
  return out
}

function keepPair(make: string | null, model: string | null, list: MakeModels[]): { make: string | null; model: string | null } {
  if (!make) return { make: null, model: null }
  const found = list.find((m) => m.make === make)
  if (!found) return { make: null, model: null }
  return { make, model: model && found.models.includes(model) ? model : null }
}

/**
 * The stored selection against new lists: a make gone clears it, a model gone clears the model;
 * without lenses the lens selection is cleared and the cameras tab shown.
 */
export function reconcileCamera(sel: CameraSelection, cameras: MakeModels[], lenses: MakeModels[], isCamera: boolean) {
  const cam = keepPair(sel.make, sel.model, cameras)
  const lens = lenses.length === 0 ? { make: null, model: null } : keepPair(sel.lensMake, sel.lensModel, lenses)
  return {
    selection: { make: cam.make, model: cam.model, lensMake: lens.make, lensModel: lens.model } as CameraSelection,
    isCamera: lenses.length === 0 ? true : isCamera,
    expandCamera: cam.make,
    expandLens: lens.make,
  }
}
