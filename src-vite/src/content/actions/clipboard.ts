// The clipboard: the files themselves for pasting in a file manager (the focused file or the
// first ten selected, their partners with them, at most twenty paths, a unit never split), and
// the paths as text.
import { call } from '../../ipc/call'
import { copyFilePaths } from '../../ipc/commands'
import type { AFile } from '../sources'
import { unitOf, unitPaths } from './units'

export const CLIPBOARD_FILES = 10
export const CLIPBOARD_PATHS = 20

export interface ClipboardDeps {
  libraryId: () => string | null
  selectionMode: () => boolean
  selectedCount: () => number
  /** The focused file, or the first `CLIPBOARD_FILES` selected ones (loaded as needed). */
  firstTargets: (count: number) => Promise<AFile[] | null>
  /** Every target: the focused file or the whole selection. */
  targets: () => Promise<AFile[] | null>
  groupRawPairs: () => boolean
  unavailable: (files: AFile[]) => boolean
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
}

/** The units' paths up to the limit; a unit that would pass it is left out whole. */
export function clipboardPaths(files: AFile[], groupRawPairs: boolean, limit = CLIPBOARD_PATHS): { paths: string[]; filesOnly: boolean } {
  const paths: string[] = []
  let filesOnly = false
  for (const f of files) {
    const p = unitPaths(unitOf(f, groupRawPairs))
    if (p.length === 0 || paths.length + p.length > limit) continue
    if (p.length > 1) filesOnly = true
    paths.push(...p)
  }
  return { paths, filesOnly }
}

export function createClipboard(d: ClipboardDeps) {
  async function copyFiles() {
    const files = await d.firstTargets(CLIPBOARD_FILES)
    if (files === null) return d.toast(d.t('info_panel.selection_load_failed'), 'warning')
    if (files.length === 0) return
    if (d.unavailable(files)) return d.toast(d.t('offline.requires_original'), 'warning')
    const { paths, filesOnly } = clipboardPaths(files, d.groupRawPairs())
    const reachable = await Promise.all(paths.map((filePath) => call<boolean>('check_file_accessibility', { filePath }).catch(() => false)))
    if (reachable.some((ok) => ok !== true)) return d.toast(d.t('offline.requires_original'), 'warning')
    const copied = Number(await call<number>('copy_images', { filePaths: paths, filesOnly })) || 0
    if (copied <= 0) return d.toast(d.t('tooltip.copy_image.failed'), 'error')
    d.toast(d.t('tooltip.copy_image.success', { count: copied }, copied), 'success')
    if (d.selectionMode() && d.selectedCount() > CLIPBOARD_FILES) d.toast(d.t('tooltip.copy_image.limit', { count: CLIPBOARD_FILES }), 'warning')
  }

  async function copyPaths() {
    const files = await d.targets()
    if (files === null) return d.toast(d.t('info_panel.selection_load_failed'), 'warning')
    if (files.length === 0) return
    try {
      const listed = files.map((f) => ({ file_path: String(f.file_path ?? ''), media_subtype: f.media_subtype, companion_path: f.live_photo_video_path }))
      const count = await copyFilePaths(listed, true, d.groupRawPairs())
      d.toast(d.t('file_info.paths_copied', { count }, count), 'success')
    } catch (e) {
      console.error('Failed to copy file paths:', e)
      d.toast(d.t('file_info.copy_path_failed'), 'error')
    }
  }

  return { copyFiles, copyPaths }
}
