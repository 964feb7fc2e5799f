// What the content view does for a menu entry or a key: the action names of the file and
// selection menus, run on the focused file or, in selection mode, on the selection. Actions that
// need the original file are refused while it cannot be reached.
import { call } from '../ipc/call'
import { setFileRotate, normalizeRotation } from '../ipc/commands'
import { availability, NEEDS_ONLINE, NEEDS_REACHABLE } from '../media/availability'
import { isPending } from '../menus/fileMenu'
import { openMontage } from '../windows/open'
import type { AFile } from './sources'
import type { MarkKind } from './marks'
import type { ContentActions } from './actions'

export interface FileActionDeps {
  libraryId: () => string | null
  fileAt: (i: number) => AFile | null
  focused: () => number
  setFocus: (i: number) => void
  selectionMode: () => boolean
  selectedIds: () => number[]
  mark: (kind: MarkKind, value: number | boolean | 'toggle', moveOn: boolean) => Promise<void> | void
  /** The album the album view shows, or null in other views. */
  shownAlbumId: () => number | null
  /** The collection the list shows, or null. */
  collectionId: () => number | null
  thumbnailSize: () => number
  rawDisplayOptions: () => unknown
  /** Merges a fresh record into the list and reloads its thumbnail past every cache. */
  replaceRecord: (file: AFile) => void
  reload: () => void
  print: (file: AFile) => Promise<void>
  /** Related photos of the file, as a temporary mode of the list. */
  searchSimilar: (file: AFile) => Promise<void> | void
  /** The files of the first recognised person on the file, as a temporary mode. */
  findPerson: (file: AFile) => Promise<void> | void
  /** The image editor for the file. */
  edit?: (file: AFile) => Promise<unknown> | unknown
  /** What is known of the whole selection's originals (loaded files and the checked rest). */
  selectionAvailability: () => { unavailable: boolean; cloudOnly: boolean }
  emit: (event: string, payload?: unknown) => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>) => string
  /** Deletes, renames, moves and copies (content/actions). */
  fileChanges?: ContentActions
  /** The records the list holds now (the kinds of the selected files among them). */
  loadedFiles?: () => AFile[]
  /** Opens the montage window (windows/open by default). */
  openMontage?: (files: { id: number; file_type?: number | null }[]) => Promise<void>
}

const CULLING: Record<string, number> = { 'culling-pick': 1, 'culling-reject': 2, 'culling-unreviewed': 0 }
/** Actions on the focused file even in selection mode. */
const SINGLE_FILE_ACTIONS = new Set(['reveal', 'set-album-cover', 'print', 'search-similar', 'find-person', 'edit'])

export function createFileActions(d: FileActionDeps) {
  /** The rotation of the focused file while it keeps the focus: the running sum of its turns. */
  let turning: { file: AFile; sum: number } | null = null

  const refused = (action: string, file: AFile | null): boolean => {
    const lib = d.libraryId()
    if (!lib) return true
    if (d.selectionMode() && !SINGLE_FILE_ACTIONS.has(action)) {
      const s = d.selectionAvailability()
      return (NEEDS_REACHABLE.has(action) && s.unavailable) || (NEEDS_ONLINE.has(action) && s.cloudOnly)
    }
    return !!file && !availability.allows(action, lib, file, !!file.cloud_only)
  }

  /** Leaving a file stores its final turn on the record, as the back end holds it. */
  function focusLeft() {
    if (!turning) return
    turning.file.rotate = normalizeRotation(turning.sum)
    turning = null
  }

  async function rotate(delta: number) {
    const file = d.fileAt(d.focused())
    if (!file) return
    if (!turning || turning.file.id !== file.id) {
      focusLeft()
      turning = { file, sum: Number(file.rotate) || 0 }
    }
    turning.sum += delta
    file.rotate = turning.sum
    d.emit('message-from-content', { message: 'rotate', fileId: file.id, rotateDelta: delta })
    await setFileRotate(file.id, turning.sum)
  }

  async function setAlbumCover(file: AFile) {
    const albumId = d.shownAlbumId() ?? file.album_id
    // The answer is null once the cover is stored; a failure arrives as false (failures.ts).
    const ok = albumId ? await call<unknown>('set_album_cover', { id: albumId, fileId: file.id }) : false
    if (ok === false) return d.toast(d.t('tooltip.set_album_cover.failed'), 'error')
    d.emit('album-cover-changed', { albumId, fileId: file.id })
    d.toast(d.t('tooltip.set_album_cover.success'), 'success')
  }

  async function removeFromCollection(fileIds: number[]) {
    const collectionId = d.collectionId()
    if (!collectionId || fileIds.length === 0) return
    try {
      await call('remove_files_from_collection', { collectionId, fileIds })
    } catch (e) {
      return d.toast(String(e instanceof Error ? e.message : e), 'error')
    }
    d.toast(d.t('collection.removed_toast', { count: fileIds.length }), 'success')
    d.emit('collection-files-dropped', { collectionId, count: fileIds.length, fileIds })
    d.reload()
  }

  async function saveXmp(fileIds: number[]) {
    if (fileIds.length === 0) return
    try {
      const r = await call<{ savedIds?: number[]; failures?: { error?: string; message?: string }[] } | null>('save_xmp_metadata', { fileIds, libraryId: d.libraryId() })
      const failures = r?.failures ?? []
      if (failures.length > 0) {
        const first = failures[0]
        d.toast(`${d.t('menu.file.xmp_save_failed', { count: failures.length })}: ${first.error ?? first.message ?? ''}`, 'error')
      } else {
        d.toast(d.t('menu.file.xmp_save_success', { count: r?.savedIds?.length ?? fileIds.length }), 'success')
      }
    } catch (e) {
      d.toast(`${d.t('menu.file.xmp_save_failed', { count: fileIds.length })}: ${e instanceof Error ? e.message : String(e)}`, 'error')
    }
  }

  async function refreshFileInfo(file: AFile) {
    const answer = await call<{ file?: AFile | null; warning?: string | null; error?: string | null; skipped?: boolean } | null>('refresh_selected_file_info', {
      libraryId: d.libraryId(), fileId: file.id, thumbnailSize: d.thumbnailSize(), rawDisplayOptions: d.rawDisplayOptions(),
    })
    if (!answer?.file) return d.toast(d.t('tooltip.update_image.failed'), 'error')
    d.replaceRecord({ ...file, ...answer.file })
    if (!answer.skipped) d.emit('tags-changed')
    const problems = [answer.warning, answer.error].filter((x): x is string => !!x)
    if (answer.error) d.toast(problems.join('; '), 'error')
    else if (answer.warning) d.toast(problems.join('; '), 'warning')
    else d.toast(d.t('tooltip.update_image.success'), 'success')
  }

  /** The selection in its order, each with its kind where the list has its record (videos leave it there). */
  function montageFiles(ids: number[]): { id: number; file_type?: number | null }[] {
    const known = new Map((d.loadedFiles?.() ?? []).map((f) => [f.id, f]))
    return ids.map((id) => ({ id, file_type: known.get(id)?.file_type ?? null }))
  }

  /** Runs an action; `index` focuses that item first. Answers whether anything ran. */
  async function run(action: string, index?: number): Promise<boolean> {
    if (isPending(action)) return false
    if (index !== undefined && index !== d.focused()) {
      focusLeft()
      d.setFocus(index)
    }
    const file = d.fileAt(d.focused())
    const sel = d.selectionMode()
    if (refused(action, file)) {
      if (action === 'print') d.toast(d.t('offline.requires_original'), 'warning')
      return false
    }
    if (d.fileChanges?.handles(action)) return d.fileChanges.run(action)
    if (action.startsWith('rating-')) {
      await d.mark('rating', Number(action.slice(7)), false)
      return true
    }
    if (action in CULLING) {
      await d.mark('culling', CULLING[action], false)
      return true
    }
    switch (action) {
      case 'favorite': await d.mark('favorite', 'toggle', false); return true
      case 'favorite-all': await d.mark('favorite', true, false); return true
      case 'unfavorite-all': await d.mark('favorite', false, false); return true
      case 'rotate': await rotate(90); return true
      case 'rotate-back': await rotate(-90); return true
      case 'save-xmp': await saveXmp(sel ? d.selectedIds() : file ? [file.id] : []); return true
      case 'remove-selected-from-collection': await removeFromCollection(d.selectedIds()); return true
      case 'create-montage': await (d.openMontage ?? openMontage)(montageFiles(sel ? d.selectedIds() : file ? [file.id] : [])); return true
    }
    if (!file) return false
    switch (action) {
      case 'reveal': await call('reveal_path', { path: file.file_path }); return true
      case 'set-album-cover': await setAlbumCover(file); return true
      case 'remove-from-collection': await removeFromCollection([file.id]); return true
      case 'refresh-file-info': await refreshFileInfo(file); return true
      case 'print': await d.print(file); return true
      case 'search-similar': await d.searchSimilar(file); return true
      case 'find-person': await d.findPerson(file); return true
      case 'edit': if (!d.edit) return false; await d.edit(file); return true
    }
    return false
  }

  return { run, focusLeft, rotate, replaceRecord: d.replaceRecord }
}

export type FileActions = ReturnType<typeof createFileActions>
