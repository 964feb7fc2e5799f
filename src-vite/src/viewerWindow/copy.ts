// Copy and copy path of the file a viewer pane shows. The copy needs the original: the file (and
// its partner, with pairs grouped) must exist, else nothing is copied and the user is told why.
import { call } from '../ipc/call'
import { copyFilePaths } from '../ipc/commands'
import { availability } from '../media/availability'
import { unitOf, unitPaths } from '../content/actions/units'
import type { AFile } from '../content/sources'

export interface ViewerCopyDeps {
  libraryId: () => string
  groupRawPairs: () => boolean
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>) => string
}

export async function copyFileOf(d: ViewerCopyDeps, f: AFile): Promise<void> {
  const paths = unitPaths(unitOf(f, d.groupRawPairs()))
  const known = availability.isUnreachable(d.libraryId(), f)
  const exists = known ? [false] : await Promise.all(paths.map((filePath) => call<boolean>('check_file_exists', { filePath }).catch(() => false)))
  if (paths.length === 0 || exists.some((ok) => ok !== true)) return d.toast(d.t('offline.requires_original'), 'warning')
  const copied = Number(await call<number>('copy_images', { filePaths: paths, filesOnly: paths.length === 2 })) || 0
  if (copied <= 0) return d.toast(d.t('viewer_window.copy_failed'), 'error')
  d.toast(d.t('viewer_window.files_copied', { count: copied }), 'success')
}

export async function copyPathOf(d: ViewerCopyDeps, f: AFile): Promise<void> {
  try {
    const count = await copyFilePaths(
      [{ file_path: String(f.file_path ?? ''), media_subtype: f.media_subtype, companion_path: f.live_photo_video_path }],
      d.groupRawPairs(), d.groupRawPairs(),
    )
    d.toast(d.t('viewer_window.paths_copied', { count }), 'success')
  } catch (e) {
    console.error('Failed to copy file path:', e)
    d.toast(d.t('viewer_window.copy_path_failed'), 'error')
  }
}
