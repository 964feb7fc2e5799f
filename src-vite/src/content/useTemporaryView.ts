// The content view's temporary modes (related photos, a person, a folder, a camera, lens or place,
// a map area) shown over the sidebar selection. Entering one keeps the list it leaves, pages,
// focus and scroll included; Back puts that list back without asking the back end again.
import { computed, nextTick, type Ref } from 'vue'
import { call } from '../ipc/call'
import { emit as emitEvent } from '../host'
import { nextFrame } from '../util/frames'
import { SidebarView } from '../home/sidebar'
import type { ViewQuery } from './viewQuery'
import { newRandomSeed, ordinaryQuery } from './queryParams'
import { querySource, searchSource, type AFile, type QuerySource } from './sources'
import type { Pager, Slot } from './paging'
import type { TimeLineEntry } from './scrollBar'
import type { GroupInfo } from './grouping'
import {
  cameraMode, createTemporaryModes, folderMode, hasFixedFilters, lensMode, locationMode, mapAreaFiles, personMode, similarMode,
  temporaryTitleClick, type TemporaryMode,
} from './temporaryModes'
import { searchSectionsSource } from '../search/textSearch'
import { filesByIds } from '../map/points'
import type { ContentList, GridHandle } from './contentList'
import type { ContentThumbs } from './useContentThumbs'
import type { ContentFocus } from './useContentFocus'
import type { ListLoading } from './useListLoading'

/** The list a temporary mode was entered from, put back as it was by Back. */
export interface ListSnapshot {
  req: number
  slots: Slot[]
  groups: GroupInfo[] | null
  total: number
  totalSize: number
  title: string[]
  focused: number
  scrollTop: number
  timeLine: TimeLineEntry[]
  source: QuerySource | null
  pager: Pager | null
  view: ViewQuery | null
  searchFailed: boolean
  /** A live scan view is not kept: Back lists the album again. */
  live: boolean
}

export type MetadataLink =
  | { type: 'camera'; make: string; model?: string }
  | { type: 'lens'; lensMake: string; lensModel?: string }
  | { type: 'location'; admin1: string; name?: string }

export function useTemporaryView(list: ContentList, o: {
  grid: Ref<GridHandle | null>
  temp: ReturnType<typeof createTemporaryModes<ListSnapshot>>
  thumbs: ContentThumbs
  focus: ContentFocus
  loading: () => ListLoading
  config: any
  library: any
  toast: (m: string, type: 'error' | 'info' | 'warning' | 'success') => void
  t: (k: string, named?: Record<string, unknown>, plural?: number) => string
}) {
  const { slots, groups, total, totalSize, title, focused, timeLine, view, searchFailed, ready, listVersion, panelShown } = list
  const { temp, config, library, t } = o
  const { selection } = o.focus
  const temporaryMode = computed(() => temp.mode.value)

  function takeSnapshot(): ListSnapshot {
    return {
      req: list.request, slots: slots.value, groups: groups.value, total: total.value, totalSize: totalSize.value, title: title.value,
      focused: focused.value, scrollTop: o.grid.value?.getScrollTop() ?? 0, timeLine: timeLine.value, source: list.source, pager: list.pager,
      view: view.value, searchFailed: searchFailed.value, live: list.liveActive.value,
    }
  }

  /** Shows `m` over the sidebar selection; the list it leaves is kept for Back. */
  async function enterTemporary(m: TemporaryMode) {
    if (!(await o.focus.mayMoveFocus(-1))) return
    temp.enter(m, takeSnapshot)
    await loadTemporary(m)
  }

  async function loadTemporary(m: TemporaryMode) {
    const loading = o.loading()
    const req = list.newRequest()
    loading.dropListWork()
    ready.value = false
    selection.exit()
    panelShown.value = false
    list.clearList()
    title.value = m.title
    view.value = { kind: 'query', title: m.title, own: m.own ?? {} }
    await nextFrame()
    if (req !== list.request) return
    const src = m.kind === 'similar'
      ? await loading.imageSearch({ searchText: '', fileId: m.fileId ?? null, threshold: config.similarImageSearchThreshold, fileType: 0, favoritesOnly: false })
      : m.kind === 'map' ? await mapAreaSource(m)
        : querySource(ordinaryQuery(m.own ?? {}, loading.settingsForQuery(), { seed: newRandomSeed(), groupBy: 0, favoritesAllowed: !hasFixedFilters(m.kind) }))
    if (req !== list.request) return
    list.source = src
    if (!src) return loading.finishLoad(req)
    await loading.loadFlat(req, src, { view: null, remembered: null, keep: null })
    if (req !== list.request) return
    if (m.kind === 'map') title.value = m.title = [t('map.photos_in_view', { count: total.value.toLocaleString() }, total.value)]
    o.grid.value?.scrollToPosition(0)
  }

  /** A map area: the listed files when the map chose them, else the list it was entered from within the bounds. */
  async function mapAreaSource(m: TemporaryMode): Promise<QuerySource | null> {
    const area = m.map
    if (!area) return null
    if (!area.fileIds) {
      const from = temp.snapshot()?.source
      if (!from || from.kind === 'search') {
        return querySource(ordinaryQuery(area.bounds, o.loading().settingsForQuery(), { seed: newRandomSeed(), groupBy: 0, favoritesAllowed: true }))
      }
      // A flat list of the area: a smart album keeps its own parameters whole, the others lose their grouping.
      return from.withParams(from.kind === 'smart' ? { ...area.bounds } : { ...area.bounds, groupBy: undefined })
    }
    // A cluster's files were chosen by the map: their records load a page at a time as they show.
    if (area.fromCluster) {
      return searchSectionsSource({ ids: area.fileIds, count: area.fileIds.length, size: area.size ?? 0 }, [],
        (fileIds) => call<AFile[] | null>('get_files_by_ids', { fileIds }))
    }
    const records = (await filesByIds(area.fileIds)) as AFile[] | null
    if (!records) {
      console.error('getFileList error:', 'the files of the map area could not be loaded')
      return null
    }
    return searchSource(mapAreaFiles(area.fileIds, records, area.bounds, !!area.fromCluster))
  }

  /** Back: the kept list returns with its pages, focus and scroll; answers for it count again. */
  async function leaveTemporary() {
    const s = temp.back()
    if (!s || s.live) return o.loading().scheduleReload()
    o.thumbs.loader.bump()
    selection.exit()
    list.request = s.req
    slots.value = s.slots
    groups.value = s.groups
    total.value = s.total
    totalSize.value = s.totalSize
    title.value = s.title
    timeLine.value = s.timeLine
    list.source = s.source
    list.pager = s.pager
    view.value = s.view
    searchFailed.value = s.searchFailed
    focused.value = s.focused
    ready.value = true
    listVersion.value++
    o.thumbs.thumbsVersion.value++
    await nextTick()
    if (list.request !== s.req) return
    o.grid.value?.scrollToPosition(s.scrollTop)
    await nextTick()
    if (list.lastRange) o.loading().onVisibleRange(list.lastRange)
  }

  /** Related photos of an image or RAW file. */
  function showSimilar(f: AFile) {
    if (f.file_type !== 1 && f.file_type !== 3) return
    return enterTemporary(similarMode(f, (k, n) => t(k, n ?? {})))
  }

  /** The files of the first recognised person on `f`. */
  async function showPerson(f: AFile) {
    if (!config.settings.face?.enabled) return
    let faces: { person_id?: number | null; person_name?: string | null }[] | null = null
    try {
      faces = await call('get_faces_for_file', { fileId: f.id })
    } catch (e) {
      console.error('Failed to get faces for file:', e)
    }
    const face = (faces ?? []).find((x) => Number(x.person_id) > 0)
    if (!face) return o.toast(t('tooltip.not_found.recognized_person'), 'info')
    return enterTemporary(personMode({ id: Number(face.person_id), name: face.person_name }, (k, n) => t(k, n ?? {})))
  }

  /** A person's files, from the info panel's faces or the people list. */
  const showPersonById = (p: { personId: number; personName?: string }) =>
    enterTemporary(personMode({ id: p.personId, name: p.personName }, (k, n) => t(k, n ?? {})))

  /** The folder a file lies in, titled below its album. */
  async function showFolderOf(folderPath: string, albumId: number) {
    const album = await call<{ id: number; path: string; name: string } | null>('get_album', { albumId }).catch(() => null)
    if (!album) return
    return enterTemporary(folderMode(folderPath, album))
  }

  /** The info panel's links: a camera, a lens or a place of the focused file. */
  function showMetadata(m: MetadataLink) {
    if (m.type === 'camera') return enterTemporary(cameraMode(m.make, m.model))
    if (m.type === 'lens') return enterTemporary(lensMode(m.lensMake, m.lensModel))
    return enterTemporary(locationMode(m.admin1, m.name))
  }

  /** A click on the title in a temporary mode (the view icon counts as its last part). */
  function onTemporaryTitleClick(m: TemporaryMode, depth: number) {
    const click = temporaryTitleClick(m, depth)
    switch (click.action) {
      case 'restore':
        return void leaveTemporary()
      case 'folder':
        if (m.folder) void enterTemporary(folderMode(click.folderPath, { id: m.folder.albumId, path: m.folder.albumPath, name: m.folder.albumName }))
        return
      case 'people-view':
        library.person.id = click.person.id
        library.person.name = click.person.name
        config.main.sidebarIndex = SidebarView.PERSON
        return o.loading().scheduleReload()
      case 'album-view':
        // The folder is chosen here too: the album list may only mount with the album view.
        Object.assign(library.album, { id: click.albumId, folderId: null, folderPath: click.folderPath, selected: false })
        config.main.sidebarIndex = SidebarView.ALBUM
        void emitEvent('expand-album-folder', { albumId: click.albumId, folderPath: click.folderPath }).catch(() => undefined)
        return o.loading().scheduleReload()
    }
  }

  /** Escape: selection mode ends first, then a temporary mode. */
  function closeTopmost(): boolean {
    if (o.focus.exitMode()) return true
    if (!temp.mode.value) return false
    void leaveTemporary()
    return true
  }

  return {
    temporaryMode, enterTemporary, loadTemporary, leaveTemporary, showSimilar, showPerson, showPersonById, showFolderOf, showMetadata,
    onTemporaryTitleClick, closeTopmost,
  }
}
