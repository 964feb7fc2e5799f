// The desktop wallpaper: the focused image, or for a RAW+JPEG pair the RAW file with its JPEG,
// which the desktop can show where it cannot read the RAW file.
import { call } from '../../ipc/call'
import type { AFile } from '../sources'
import { allAccessible } from './externalApps'
import { isRawPair } from './units'

export interface WallpaperDeps {
  file: () => AFile | null
  unavailable: (files: AFile[]) => boolean
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string) => string
}

/** Offered for images, and for RAW files that have a JPEG or HEIF partner. */
export const wallpaperApplies = (f: { file_type?: number; media_subtype?: string | null }) => f.file_type === 1 || (f.file_type === 3 && f.media_subtype === 'raw_jpeg_pair')

export async function setWallpaper(d: WallpaperDeps) {
  const f = d.file()
  if (!f?.file_path) return
  const companionPath = isRawPair(f) && typeof f.live_photo_video_path === 'string' ? f.live_photo_video_path : null
  if (d.unavailable([f]) || !(await allAccessible([f.file_path]))) return d.toast(d.t('offline.requires_original'), 'warning')
  try {
    await call('set_desktop_wallpaper', { filePath: f.file_path, companionPath })
    d.toast(d.t('tooltip.set_desktop_wallpaper.success'), 'success')
  } catch (e) {
    console.error('Failed to set the desktop wallpaper:', e)
    d.toast(d.t('tooltip.set_desktop_wallpaper.failed'), 'error')
  }
}
