// The content view's thumbnails: asked for the range the grid shows and a margin around it,
// taken in at most once a frame, and asked again past every cache when `thumbnail_ready` says a
// file's picture changed.
import { ref, watch, type ComputedRef } from 'vue'
import { call } from '../ipc/call'
import { getFileThumbs } from '../ipc/commands'
import { bumpFileInfoRefresh } from '../stores/fileInfoRefresh'
import { thumbCacheKey, thumbDataUrlCache } from '../media/thumbCache'
import type { RawDisplayOptions } from '../media/urls'
import { nextFrame } from '../util/frames'
import { prefetchCountFor } from './paging'
import { ThumbLoader, type ThumbRequest } from './thumbLoader'
import type { AFile } from './sources'
import type { ContentList, VisibleRange } from './contentList'

export interface ThumbNotice {
  file_ids?: number[]
  invalidate?: boolean
  library_id?: string
  metadata_changed?: boolean
}

export function useContentThumbs(list: ContentList, o: {
  libraryId: () => string | null | undefined
  thumbnailSize: ComputedRef<number>
  raw: ComputedRef<RawDisplayOptions>
  rawSettings: () => unknown[]
  toastFailed: () => void
}) {
  const { slots, fileAt } = list
  const thumbs = new Map<number, string | null>()
  const thumbsVersion = ref(0)
  const loader = new ThumbLoader({
    fetch: (ids, size, force) => getFileThumbs(ids.map((fileId) => ({ fileId })), size, o.raw.value, force),
    cache: thumbDataUrlCache,
    onResult: (fileId, url) => {
      thumbs.set(fileId, url)
      // Cached ones are answered while the range is asked for: shown with the tiles that want them.
      if (askingThumbs) thumbsVersion.value++
      else showThumbsNextFrame()
    },
  })
  let askingThumbs = false
  // Answers come one batch at a time, often several in one frame: the grid takes them in at most
  // once a frame, since each version bump renders the page of tiles again.
  let thumbsFramePending = false
  function showThumbsNextFrame() {
    if (thumbsFramePending) return
    thumbsFramePending = true
    void nextFrame().then(() => {
      thumbsFramePending = false
      thumbsVersion.value++
    })
  }
  const cacheKeyOf = (id: number) => thumbCacheKey(o.libraryId() ?? '', o.thumbnailSize.value, id, o.raw.value)

  function loadThumbs(range: VisibleRange | null = list.lastRange) {
    if (!range) return
    const n = slots.value.length
    const near = prefetchCountFor(range.itemsPerPage || null)
    const requests: ThumbRequest[] = []
    for (let i = Math.max(0, range.startIndex - near); i <= Math.min(n - 1, range.endIndex + near); i++) {
      const f = fileAt(i)
      if (!f || thumbs.get(f.id)) continue
      const priority = i >= range.startIndex && i <= range.endIndex ? 0 : 1
      requests.push({ fileId: f.id, modifiedAt: f.modified_at, priority, cacheKey: cacheKeyOf(f.id) })
    }
    askingThumbs = true
    try {
      loader.want(requests, o.thumbnailSize.value, { bust: list.bust })
    } finally {
      askingThumbs = false
    }
  }

  /** The file changed on disk: its tile's thumbnail is asked again past every cache. */
  function reloadThumbnailOf(fileId: number) {
    thumbDataUrlCache.dropFile(o.libraryId() ?? '', o.thumbnailSize.value, fileId)
    thumbs.delete(fileId)
    list.bust++
    thumbsVersion.value++
    loadThumbs()
  }

  function onThumbnailReady(p: ThumbNotice) {
    if (p.library_id && p.library_id !== o.libraryId()) return
    const ids = new Set(p.file_ids ?? [])
    const listed: { index: number; file: AFile }[] = []
    slots.value.forEach((_s, index) => {
      const f = fileAt(index)
      if (!f) return
      if (ids.has(f.id) || (f.live_photo_video_id != null && ids.has(f.live_photo_video_id))) listed.push({ index, file: f })
    })
    if (listed.length === 0) return
    loader.forget(listed.map(({ file }) => file.id))
    if (p.invalidate === false) {
      for (const { file } of listed) if (thumbs.get(file.id) === null) thumbs.delete(file.id)
      loadThumbs()
      return
    }
    for (const { file } of listed) {
      thumbDataUrlCache.dropFile(o.libraryId() ?? '', o.thumbnailSize.value, file.id)
      thumbs.delete(file.id)
    }
    if (p.metadata_changed !== false) void refreshRecords(listed)
    list.bust++
    thumbsVersion.value++
    loadThumbs()
  }

  async function refreshRecords(listed: { index: number; file: AFile }[]) {
    const req = list.request
    for (const { index, file } of listed) {
      const fresh = await call<AFile | null>('get_file_info', { fileId: file.id })
      if (!fresh || req !== list.request || fileAt(index) !== file) continue
      list.totalSize.value += (Number(fresh.size) || 0) - (Number(file.size) || 0)
      list.replaceFile(index, { ...file, ...fresh, rotate: file.rotate })
    }
    list.listVersion.value++
    bumpFileInfoRefresh()
  }

  // Another RAW display: the RAW tiles' thumbnails are drawn again.
  watch(o.rawSettings, () => {
    slots.value.forEach((_s, i) => {
      const f = fileAt(i)
      if (f?.file_type === 3) thumbs.delete(f.id)
    })
    loader.bump()
    thumbsVersion.value++
    loadThumbs()
  })

  // A long video's thumbnail is taken again at the next of 50 %, 90 % and 10 % of its length.
  const seekOfFile = new Map<number, number>()
  async function changeVideoThumbnail(f: AFile) {
    const seeks = [50, 90, 10]
    const next = seeks[((seekOfFile.get(f.id) ?? -1) + 1) % seeks.length]
    seekOfFile.delete(f.id)
    seekOfFile.set(f.id, seeks.indexOf(next))
    if (seekOfFile.size > 1000) seekOfFile.delete(seekOfFile.keys().next().value as number)
    try {
      const r = await call<{ error_code?: number } | null>('change_video_thumbnail', {
        libraryId: o.libraryId(), fileId: f.id, seekPercent: next, thumbnailSize: o.thumbnailSize.value,
      })
      if (r && Number(r.error_code) !== 0) throw new Error('Thumbnail generation failed')
      reloadThumbnailOf(f.id)
    } catch (e) {
      console.error('Failed to change the video thumbnail:', e)
      o.toastFailed()
    }
  }

  return { thumbs, thumbsVersion, loader, loadThumbs, reloadThumbnailOf, onThumbnailReady, changeVideoThumbnail }
}

export type ContentThumbs = ReturnType<typeof useContentThumbs>
