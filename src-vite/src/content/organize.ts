// The content view's organising actions: "tag", "add-to-collection" and "comment" open their
// dialogs over the focused file or the whole selection, and what the dialogs did comes back
// here: the files' tag and collection marks, the information panel, and the list of the tags view
// or of the collection on screen when files left it.
import { shallowRef } from 'vue'
import { call } from '../ipc/call'
import type { AFile } from './sources'
import { loadTargets } from './actions/targets'
import { planTagPatch, staysInBranch, type TagApplyResult, type TagRemoval } from '../tags/apply'

export interface OrganizeDeps {
  libraryId: () => string | null
  selectionMode: () => boolean
  selectedIds: () => number[]
  focusedFile: () => AFile | null
  loadedFiles: () => AFile[]
  askLargeBatch: (count: number) => Promise<boolean>
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
  emit: (event: string, payload?: unknown) => void
  /** The loaded records changed in place (marks): the grid and the information panel redraw. */
  changed: () => void
  /** The tag the tags view lists, with its library; null in other views. */
  shownTag: () => { library: string | null; tagId: number } | null
  /** The collection on screen, or null. */
  shownCollectionId: () => number | null
  /** Loaded, flat and whole: the list can lose files without being listed again. */
  canDropLocally: () => boolean
  /** Takes the files off the loaded list (counts, focus and selection follow). */
  dropLocally: (fileIds: number[]) => void
  /** Lists again, the focus going back to the first of `focusIds` still there. */
  reload: (focusIds?: number[]) => void
  /** The focus and its neighbours (8 after, 4 before) by id, for a reload. */
  focusNeighbourIds: () => number[]
  /** The focused file's tags changed: the information panel reads them again. */
  tagsChanged: () => void
}

export interface TaggingOpen { fileIds: number[] }
export interface MetadataOpen { files: AFile[]; focusField: string | null }
export interface CollectionsOpen { fileIds: number[] }

export interface CollectionsApplied {
  fileIds: number[]
  results: { collectionId: number; action: 'add' | 'remove'; added?: number[]; skipped?: number[]; ok: boolean }[]
  changedCollectionIds: number[]
  removedCollectionIds: number[]
  failed: number
}

export const ORGANIZE_ACTIONS = new Set(['tag', 'add-to-collection', 'comment'])

export function createOrganize(d: OrganizeDeps) {
  const tagging = shallowRef<TaggingOpen | null>(null)
  const metadata = shallowRef<MetadataOpen | null>(null)
  const collections = shallowRef<CollectionsOpen | null>(null)

  /** The ids the dialog works on; null when there is nothing, or the user said no to a large batch. */
  async function targetIds(): Promise<number[] | null> {
    if (!d.selectionMode()) {
      const f = d.focusedFile()
      return f ? [f.id] : null
    }
    const ids = [...new Set(d.selectedIds())]
    if (ids.length === 0) return null
    if (!(await d.askLargeBatch(ids.length))) return null
    return ids
  }

  async function openMetadata(focusField: string | null) {
    const files = await loadTargets({
      selectionMode: d.selectionMode, selectedIds: d.selectedIds, focusedFile: d.focusedFile, loadedFiles: d.loadedFiles,
      fetchByIds: (fileIds) => call<AFile[] | null>('get_files_by_ids', { fileIds }),
    })
    if (files === null) return d.toast(d.t('info_panel.selection_load_failed'), 'warning')
    if (files.length === 0 || !(await d.askLargeBatch(files.length))) return
    metadata.value = { files, focusField }
  }

  async function run(action: string): Promise<boolean> {
    switch (action) {
      case 'tag': {
        const ids = await targetIds()
        if (ids) tagging.value = { fileIds: ids }
        return true
      }
      case 'add-to-collection': {
        const ids = await targetIds()
        if (ids) collections.value = { fileIds: ids }
        return true
      }
      case 'comment': await openMetadata('comments'); return true
    }
    return false
  }

  const loadedById = () => new Map(d.loadedFiles().map((f) => [f.id, f]))

  /** The tagging dialog applied: marks, the panel, and the tags view's list. */
  async function tagged(result: TagApplyResult, removal: TagRemoval | null) {
    tagging.value = null
    setTagMarks(result)
    d.tagsChanged()
    const shown = d.shownTag()
    const loaded = loadedById()
    const plan = planTagPatch({
      result, removal, shownLibrary: shown?.library ?? null, shownTagId: shown?.tagId ?? null, loadedIds: new Set(loaded.keys()),
    })
    const announce = () => d.emit('tags-changed', { source: 'content', library: shown?.library ?? d.libraryId(), patchedTagId: shown?.tagId ?? null })
    if (plan.kind === 'none') return announce()
    if (plan.kind === 'patch' && d.canDropLocally() && removal) {
      const leave = [...plan.leave]
      const looked = await Promise.all(plan.lookUp.map((fileId) =>
        call<{ id: number }[] | null>('get_tags_for_file', { fileId }).then((tags) => ({ fileId, tags }), () => ({ fileId, tags: null }))))
      // A file whose tags could not be read is not guessed at: the list is listed again instead.
      if (looked.every((l) => Array.isArray(l.tags))) {
        for (const l of looked) if (!staysInBranch(l.tags!.map((t) => t.id), removal.branch)) leave.push(l.fileId)
        if (leave.length > 0) d.dropLocally(leave)
        return announce()
      }
    }
    d.reload(d.focusNeighbourIds())
    announce()
  }

  function setTagMarks(result: TagApplyResult) {
    const loaded = loadedById()
    for (const s of result) {
      const f = loaded.get(s.file_id)
      if (f) f.has_tags = s.has_tags
    }
    d.changed()
  }

  /** The metadata dialog saved: the loaded records take the new values. */
  function metadataSaved(files: AFile[], changes: Record<string, string>) {
    metadata.value = null
    const loaded = loadedById()
    for (const f of files) {
      const shown = loaded.get(f.id)
      if (shown) Object.assign(shown, changes)
    }
    d.changed()
  }

  /** The collection dialog applied: toasts, marks, and the collection on screen. */
  async function collectionsApplied(a: CollectionsApplied) {
    collections.value = null
    const added = new Set<number>()
    const skipped = new Set<number>()
    for (const r of a.results) {
      if (!r.ok || r.action !== 'add') continue
      for (const id of r.added ?? []) added.add(id)
      for (const id of r.skipped ?? []) skipped.add(id)
    }
    // A file added to one collection and already in another counts as added.
    for (const id of added) skipped.delete(id)
    if (added.size > 0) d.toast(d.t('collection.added_toast', { count: added.size }, added.size), 'success')
    if (skipped.size > 0) d.toast(d.t('collection.already_exists_toast', { count: skipped.size }, skipped.size), 'info')
    if (a.failed > 0) d.toast(d.t('collection.add_failed_toast', { count: a.failed }, a.failed), 'error')
    const loaded = loadedById()
    for (const id of added) {
      const f = loaded.get(id)
      if (f) f.has_collections = true
    }
    if (added.size > 0) d.emit('collection-files-dropped', { source: 'content', collectionId: null, count: added.size, fileIds: [...added] })
    if (a.removedCollectionIds.length > 0) {
      // A file taken out of one collection may still be in another: asked, not guessed.
      const others = a.fileIds.filter((id) => !added.has(id) && loaded.has(id))
      await Promise.all(others.map(async (fileId) => {
        const of = await call<{ id: number }[] | null>('get_file_collections', { fileId }).catch(() => null)
        const f = loaded.get(fileId)
        if (f && Array.isArray(of)) f.has_collections = of.length > 0
      }))
      const onScreen = d.shownCollectionId()
      if (onScreen != null && a.removedCollectionIds.includes(onScreen)) {
        const gone = a.results.filter((r) => r.ok && r.action === 'remove' && r.collectionId === onScreen).length > 0 ? a.fileIds : []
        if (gone.length > 0) {
          if (d.canDropLocally()) d.dropLocally(gone.filter((id) => loaded.has(id)))
          else d.reload(d.focusNeighbourIds())
          d.emit('collection-files-dropped', { source: 'content', collectionId: onScreen, count: gone.length, fileIds: gone })
        }
      }
    }
    d.changed()
  }

  /** Files joined a collection elsewhere (the tray): their marks, and the collection if it is on screen. */
  function filesDropped(p: { source?: string; collectionId?: number | null; fileIds?: number[] } | null) {
    if (!p || p.source === 'content') return
    const loaded = loadedById()
    for (const id of p.fileIds ?? []) {
      const f = loaded.get(id)
      if (f) f.has_collections = true
    }
    d.changed()
    if (p.collectionId != null && p.collectionId === d.shownCollectionId()) d.reload(d.focusNeighbourIds())
  }

  return {
    tagging, metadata, collections, run, openMetadata, tagged, setTagMarks, metadataSaved, collectionsApplied, filesDropped,
    handles: (action: string) => ORGANIZE_ACTIONS.has(action),
  }
}
export type Organize = ReturnType<typeof createOrganize>
