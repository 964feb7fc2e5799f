// The grid's hover preview: resting the pointer on one tile for a moment plays its video (or a
// Live Photo's motion) muted, or shows an animated image's original in place of the still
// thumbnail. One tile previews at a time in the whole page; leaving it stops the preview.
import { shallowRef } from 'vue'
import { fileExtension, needsPreview, originalMediaUrl } from '../media/urls'
import { isMac, type Platform } from '../platform'

export const HOVER_PREVIEW_DELAY_MS = 400

export interface HoverFile {
  id: number
  file_type?: number
  name?: string
  file_path?: string | null
  media_subtype?: string | null
  live_photo_video_path?: string | null
  cloud_only?: boolean | number | null
}

export interface HoverPreview {
  fileId: number
  kind: 'video' | 'image'
  url: string
}

const ANIMATED_EXTENSIONS = new Set(['gif', 'png', 'apng', 'webp', 'avif'])

/** Videos the webview plays straight from the file; anything else needs a prepared copy first. */
export function isDirectPlayVideo(path: string, platform: Platform): boolean {
  const ext = fileExtension(path)
  return ext === 'mp4' || ext === 'm4v' || ext === 'webm' || (ext === 'mov' && isMac(platform))
}

export interface HoverContext {
  platform: Platform
  /** The original media server's base URL, or null while it is not known. */
  mediaBaseUrl: string | null
  /** The file's original cannot be reached (album or folder out of reach). */
  unreachable: boolean
  /** The file's local version: a new one loads the original afresh (a restarted animation). */
  version?: number
}

/** What resting on this tile would show, or null when it shows nothing more than its thumbnail. */
export function hoverPreviewFor(f: HoverFile, c: HoverContext): HoverPreview | null {
  if (c.unreachable || !c.mediaBaseUrl) return null
  const cloudOnly = !!f.cloud_only
  const path = f.file_path ?? ''
  // A Live Photo's still may be a placeholder in the cloud; its motion is a file of its own.
  if (f.media_subtype === 'live_photo' && f.live_photo_video_path) {
    const video = f.live_photo_video_path
    if (!isDirectPlayVideo(video, c.platform)) return null
    return { fileId: f.id, kind: 'video', url: originalMediaUrl(c.mediaBaseUrl, video) }
  }
  if (!path || cloudOnly) return null
  if (f.file_type === 2) {
    return isDirectPlayVideo(path, c.platform) ? { fileId: f.id, kind: 'video', url: originalMediaUrl(c.mediaBaseUrl, path) } : null
  }
  if (f.file_type === 1 && ANIMATED_EXTENSIONS.has(fileExtension(f.name || path)) && !needsPreview(f as any, c.platform)) {
    return { fileId: f.id, kind: 'image', url: originalMediaUrl(c.mediaBaseUrl, path, { localVersion: c.version }) }
  }
  return null
}

export interface HoverPreviewDeps {
  context: (f: HoverFile) => HoverContext
  /** Whether the webview can play video here; asked before the first video preview. */
  videoSupported: () => Promise<boolean>
  /** Raises the file's local version (the context then answers the new one). */
  bumpVersion?: (path: string) => void
  delayMs?: number
}

/** The page's one hover preview: `enter` arms the timer for a tile, `leave` ends it. */
export function createHoverPreview(d: HoverPreviewDeps) {
  const active = shallowRef<HoverPreview | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null
  let hovered: number | null = null

  function stop() {
    if (timer) clearTimeout(timer)
    timer = null
    active.value = null
  }

  function enter(f: HoverFile) {
    stop()
    hovered = f.id
    const preview = hoverPreviewFor(f, d.context(f))
    if (!preview) return
    timer = setTimeout(async () => {
      timer = null
      if (preview.kind === 'video' && !(await d.videoSupported())) return
      // The pointer may have moved on while the support check ran.
      if (hovered === f.id) active.value = preview
    }, d.delayMs ?? HOVER_PREVIEW_DELAY_MS)
  }

  function leave(fileId: number) {
    if (hovered !== fileId) return
    hovered = null
    stop()
  }

  /** Double-click on a GIF: its animation starts again from the first frame. */
  function restart(f: HoverFile) {
    if (!f.file_path || fileExtension(f.name || f.file_path) !== 'gif') return
    d.bumpVersion?.(f.file_path)
    if (active.value?.fileId === f.id) active.value = hoverPreviewFor(f, d.context(f))
  }

  return { active, enter, leave, stop, restart }
}

export type HoverPreviewController = ReturnType<typeof createHoverPreview>

let pageController: HoverPreviewController | null = null

/** The controller the content view installed for its tiles, or null outside it. */
export const pageHoverPreview = () => pageController
export function installHoverPreview(c: HoverPreviewController | null) {
  pageController?.stop()
  pageController = c
}
