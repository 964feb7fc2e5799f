// The message an empty list shows, and its hint: an unreachable folder, a failed visual search,
// or "no files" of the chosen file types, with why a folder may look empty.
import type { ViewQuery } from './viewQuery'
import { fileTypeBits, filtersFileTypes } from './queryParams'

const BY_FILE_TYPE: Record<number, string> = {
  1: 'image_files', 2: 'video_files', 4: 'raw_files', 3: 'image_video_files', 5: 'image_raw_files', 6: 'raw_video_files',
}

export function emptyStateFor(
  v: ViewQuery | null,
  o: { fileType: number; showSubfolderFiles: boolean; searchFailed: boolean; searchUnsupported?: boolean },
): { message: string; hint: string } {
  if (v?.kind === 'query' && v.folderUnavailable) {
    return { message: 'album.folder_unavailable.title', hint: 'album.folder_unavailable.description' }
  }
  if (o.searchFailed) return { message: 'tooltip.not_found.image_search_failed', hint: 'tooltip.not_found.image_search_failed_hint' }
  if (o.searchUnsupported) {
    return { message: 'tooltip.not_found.image_search_language_unsupported', hint: 'tooltip.not_found.image_search_language_unsupported_hint' }
  }
  const message = `tooltip.not_found.${filtersFileTypes(o.fileType) ? (BY_FILE_TYPE[fileTypeBits(o.fileType)] ?? 'files') : 'files'}`
  let hint = ''
  if (v?.kind === 'query' && v.album?.folderPath && v.album.folderPath !== v.album.path) {
    if (v.folderExcluded) hint = 'tooltip.not_found.folder_excluded_hint'
    else if (!o.showSubfolderFiles) hint = 'tooltip.not_found.folder_files_hint'
  }
  return { message, hint }
}
