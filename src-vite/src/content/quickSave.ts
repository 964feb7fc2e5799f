// Saving the info panel's quick adjustments (brightness, contrast, filter, size …) into the
// focused file itself, as the unsaved-edits question's Save does. The edit writes the file in
// place through the back end, which keeps the original until the new one is complete. The image
// writer makes JPEG, PNG or WebP only, so only files of those types are written in place: a RAW,
// HEIC or TIFF file would otherwise get JPEG bytes under its own name.
import { call } from '../ipc/call'
import { fileExtension } from '../media/urls'
import type { Adjustments } from '../stores/ui'

export interface QuickSaveFile {
  id: number
  file_path?: string | null
  name?: string
  width?: number
  height?: number
  e_orientation?: number | null
}

const orNull = (v: number) => (v === 0 ? null : v)

/** The file types the editor's writer can replace in place with the same format. */
export const QUICK_SAVE_EXTENSIONS: ReadonlySet<string> = new Set(['jpg', 'jpeg', 'jfif', 'png', 'webp'])

/** The edit that writes `a` into the file, or null when the adjustments belong to another file or its type cannot be rewritten. */
export function quickSaveParams(f: QuickSaveFile, a: Adjustments): Record<string, unknown> | null {
  const path = f.file_path ?? ''
  if (!path || a.filePath !== path) return null
  const ext = fileExtension(path)
  if (!QUICK_SAVE_EXTENSIONS.has(ext)) return null
  return {
    sourceFilePath: path,
    destFilePath: path,
    outputFormat: ext === 'jpeg' || ext === 'jfif' ? 'jpg' : ext,
    quality: 80,
    orientation: Number(f.e_orientation) || 1,
    flipHorizontal: false,
    flipVertical: false,
    rotate: 0,
    crop: { x: 0, y: 0, width: 0, height: 0 },
    resize: a.resize ? { width: Math.round(a.resize.width), height: Math.round(a.resize.height) } : { width: f.width ?? 0, height: f.height ?? 0 },
    filter: a.filter || null,
    brightness: orNull(a.brightness),
    contrast: orNull(a.contrast),
    blur: orNull(a.blur),
    hue_rotate: orNull(a.hue),
    saturation: a.saturation === 100 ? null : a.saturation / 100,
  }
}

export interface QuickSaveDeps {
  file: () => QuickSaveFile | null
  adjustments: () => Adjustments
  /** The original can be reached now (its album or folder is not out of reach). */
  available: (f: QuickSaveFile) => boolean
  /** After a successful save: the file's version rises, the adjustments are cleared. */
  saved: (f: QuickSaveFile) => void
  toast: (key: string, type: 'success' | 'error') => void
}

/** Saves the pending adjustments; answers whether they were written (a failure keeps them). */
export async function quickSave(d: QuickSaveDeps): Promise<boolean> {
  const f = d.file()
  const params = f ? quickSaveParams(f, d.adjustments()) : null
  if (!f || !params || !d.available(f)) {
    d.toast('tooltip.save_image.failed', 'error')
    return false
  }
  let ok = false
  try {
    ok = (await call<boolean | null>('edit_image', { params })) === true
  } catch (e) {
    console.error('Failed to save the adjustments:', e)
  }
  if (!ok) {
    d.toast('tooltip.save_image.failed', 'error')
    return false
  }
  d.saved(f)
  d.toast('tooltip.save_image.success', 'success')
  return true
}
