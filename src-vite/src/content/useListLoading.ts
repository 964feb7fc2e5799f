// Loading the content view's list: the sidebar selection becomes a query, its count becomes
// placeholders, and pages (flat) or rows (grouped) fill them as the grid shows them. A reload in
// place keeps the old list on screen until the new one is there, with the focused index and the
// scroll position carried over (a folder that changed on disk).
import { computed, nextTick, watch, type ComputedRef, type Ref } from 'vue'
import { call } from '../ipc/call'
import { searchSimilarImages } from '../ipc/commands'
import { emit as emitEvent } from '../host'
import { nextFrame, afterFrames } from '../util/frames'
import { resolveView, type ViewQuery } from './viewQuery'
import { newRandomSeed, ordinaryQuery, SortType } from './queryParams'
import { collectionSource, querySource, searchSource, smartSource, type AFile, type QuerySource } from './sources'
import { chunkSizeFor, Pager, placeholders, type Slot } from './paging'
import type { TimeLineEntry } from './scrollBar'
import { countRequestMatches, storeCount, type CountRequest } from './countRequests'
import { fillRows, groupedListFrom, usableGroupedResult } from './grouping'
import { rememberForReload, restoreAfterReload, type Remembered } from './reloadRestore'
import { searchSectionsSource, visualSearchRuns, visualSection, type TextMatches } from '../search/textSearch'
import { withCount } from '../search/history'
import { smartListParams } from '../smart/albumQuery'
import { refreshSmartCover } from '../smart/cover'
import { SidebarView } from '../home/sidebar'
import type { ContentList, GridHandle, VisibleRange } from './contentList'
import type { ContentThumbs } from './useContentThumbs'
import type { ContentFocus } from './useContentFocus'

/** A list's first page, asked before the list is applied. */
interface FirstPage {
  first: VisibleRange
  firstChunk: number
  firstOffset: number
  files: Promise<AFile[] | null>
}

/** What an in-place refresh keeps of the list it replaces. */
export interface KeptPlace {
  focus: number
  scrollTop: number
  firstRow: number
}

export interface ImageSearchQuery {
  searchText: string
  fileId: number | null
  threshold: number
  fileType: number
  favoritesOnly: boolean
}

export function useListLoading(list: ContentList, o: {
  grid: Ref<GridHandle | null>
  thumbs: ContentThumbs
  focus: ContentFocus
  config: any
  library: any
  ui: any
  toast: (m: string, type: 'error' | 'info' | 'warning' | 'success') => void
  t: (k: string, named?: Record<string, unknown>) => string
  libraryEmpty: () => boolean
  groupBy: ComputedRef<number>
  liveScanAlbum: ComputedRef<{ id: number; path: string } | null>
  /** A temporary mode shown ends with a reload of the sidebar selection. */
  leaveTemporaryMode: () => void
  startLiveScan: (req: number, album: { id: number; path: string }) => void
  closeViewer: () => void
  focusLeft: () => void
  startupReady: () => void
}) {
  const { slots, focused, fileAt, listVersion, filledVersion, total, totalSize, timeLine, groups, ready, title, view, searchFailed, searchUnsupported, panelShown } = list
  const { config, library, t } = o
  const { selection } = o.focus
  const { thumbs, loader, loadThumbs } = o.thumbs
  const chunkSize = () => config.main.selectionChunkSize || 200

  // ---- reloading ----
  // Of the smart albums only the one listed counts, without its count and cover: the list's count
  // runs and cover updates change every album and must not reload the files of any.
  const shownSmartAlbum = () => {
    if (config.main.sidebarIndex !== SidebarView.SMART_ALBUM || library.smartAlbum.type !== 'custom') return null
    const a = library.smartAlbums.find((x: any) => x.id === library.smartAlbum.id)
    if (!a) return 'missing'
    const { count: _c, coverFileId: _f, ...rest } = a as any
    return rest
  }
  const viewKey = computed(() =>
    JSON.stringify([
      library._libraryId, config.main.sidebarIndex, library.activePane, library.collection.selectedId, library.collection.activateTick,
      library.library.item, library.library.smartId, library.library.activateTick, library.album.id, library.album.folderId,
      library.album.folderPath, library.album.selected, library.album.activateTick, library.smartAlbum,
      shownSmartAlbum(), library.search.searchText, library.rating.item,
      library.culling.item, config.search.fileType, config.search.favoritesOnly, config.search.sortType, config.search.sortOrder,
      config.settings.showSubfolderFiles, config.settings.folderSort, config.settings.calendarSort, config.settings.locationSort,
      config.settings.cameraSort, config.search.groupBy, library.person.id, library.calendar, library.tag.id, library.tag.activateTick,
      library.location, library.camera, config.camera?.isCamera, config.settings.language,
    ]),
  )

  let reloadPending: { inPlace: boolean } | null = null
  /** One reload on the next tick, however many triggers came; in place only when every one asked so. */
  function scheduleReload(opts: { inPlace?: boolean } = {}) {
    if (reloadPending) {
      reloadPending.inPlace &&= !!opts.inPlace
      return
    }
    const pending = (reloadPending = { inPlace: !!opts.inPlace })
    void nextTick(() => {
      reloadPending = null
      void reload({ inPlace: pending.inPlace })
    })
  }
  watch(viewKey, () => {
    if (!o.libraryEmpty() && library._initialized) scheduleReload()
  })

  const settingsForQuery = () => ({ search: config.search, settings: config.settings })

  function buildSource(v: ViewQuery, seed: number): QuerySource | null {
    const groupBy = o.groupBy.value
    // Grouped calls carry the group value; flat ones leave it out.
    const grouping = groupBy > 0 ? { groupBy } : {}
    if (v.kind === 'query') return querySource({ ...ordinaryQuery(v.own, settingsForQuery(), { seed, groupBy, favoritesAllowed: true }), ...grouping })
    if (v.kind === 'collection') {
      return collectionSource(v.collectionId, { ...ordinaryQuery({}, settingsForQuery(), { seed, groupBy, favoritesAllowed: true }), ...grouping })
    }
    if (v.kind === 'smart') {
      const params = smartListParams(v.album, { ...config.settings, ...config.search }, seed, groupBy)
      if (!params) return null
      return smartSource(params)
    }
    return null
  }

  /** An image search by text or by example: its answer, in answer order, is the list. */
  async function imageSearch(q: ImageSearchQuery): Promise<QuerySource | null> {
    try {
      const answer = (await searchSimilarImages(
        { libraryId: () => library._libraryId, imageSearchModel: () => config.settings.imageSearch?.model ?? 0 },
        { searchText: q.searchText, fileId: q.fileId, threshold: q.threshold, fileType: q.fileType },
      )) as AFile[]
      const files = answer.filter((f) => f && f.album_visible !== false && (!q.favoritesOnly || f.is_favorite))
      return searchSource(files)
    } catch (e) {
      console.error('getSearchFileList error:', e)
      searchFailed.value = true
      return null
    }
  }

  const syncedFolders = new Set<string>()

  // What was selected and focused when the shown album's scan view replaced the list: the list
  // after the scan takes it back, unless a file was focused in the scan view meanwhile.
  let rememberedBeforeScan: Remembered | null = null

  /** A new list comes: the old one's turn, live scan, pages and thumbnail requests end. */
  function dropListWork() {
    o.closeViewer()
    o.focusLeft()
    list.live?.dispose()
    list.live = null
    list.liveActive.value = false
    loader.bump()
    list.bust = 0
    list.pager = null
    list.source = null
    searchFailed.value = false
    searchUnsupported.value = false
    list.loadFailed.value = false
  }

  /**
   * Lists the sidebar selection anew. In place, the old list stays on screen until the new one is
   * there, and the focused index and scroll position carry over (a folder that changed on disk).
   */
  async function reload(opts: { inPlace?: boolean } = {}) {
    const req = list.newRequest()
    o.leaveTemporaryMode()
    const keep: KeptPlace | null = opts.inPlace && slots.value.length > 0 && !list.liveActive.value
      ? { focus: focused.value, scrollTop: o.grid.value?.getScrollTop() ?? 0, firstRow: list.lastRange?.startIndex ?? 0 }
      : null
    // What was selected and focused comes back once the new list is there.
    let remembered = slots.value.length > 0 ? rememberForReload(selection.state, fileAt(focused.value), list.loadedFiles()) : null
    if (list.liveActive.value && focused.value < 0 && rememberedBeforeScan) remembered = rememberedBeforeScan
    rememberedBeforeScan = null
    panelShownBeforeReload = panelShown.value
    dropListWork()
    if (!keep) {
      thumbs.clear()
      ready.value = false
      list.clearList()
    }
    selection.exit()
    o.ui.clearActiveAdjustments()
    // The list is applied after the frame that shows it cleared. The view is resolved meanwhile,
    // and a new flat list's first page asked, so that the back end reads it while that frame is
    // drawn.
    const framed = nextFrame()
    const v = await resolveView(
      {
        sidebarIndex: config.main.sidebarIndex, pane: library.activePane, state: library.$state, showSubfolderFiles: !!config.settings.showSubfolderFiles,
        cameraMode: config.camera?.isCamera === false ? 'lens' : 'camera',
      },
      (key, named) => t(key, named ?? {}),
    )
    if (req !== list.request) return
    const scanning = o.liveScanAlbum.value
    const seed = newRandomSeed()
    const flatAhead = !keep && o.groupBy.value === 0 && !(scanning && v.kind === 'query') && (v.kind === 'query' || v.kind === 'collection' || v.kind === 'smart')
    const ahead = flatAhead ? buildSource(v, seed) : null
    // A new list starts at its top, with as many tiles in view as the one before.
    const last = list.lastRange
    const asked = ahead ? askFirstPage(ahead, { startIndex: 0, endIndex: last ? Math.max(19, last.endIndex - last.startIndex) : 19, itemsPerPage: last?.itemsPerPage ?? 0 }) : null
    await framed
    if (req !== list.request) return
    view.value = v
    title.value = v.title
    if (scanning && v.kind === 'query') {
      // The scan view lists files in scan order: an index focused before means another file there.
      rememberedBeforeScan = remembered
      focused.value = -1
      return o.startLiveScan(req, scanning)
    }
    if (v.kind === 'textSearch') return loadTextSearch(req, v, remembered, seed)
    const src = ahead ?? (v.kind === 'imageSearch'
      ? await imageSearch({ searchText: v.searchText, fileId: null, threshold: config.smartTagSearchThreshold, fileType: config.search.fileType, favoritesOnly: !!config.search.favoritesOnly })
      : v.kind === 'empty' ? null : buildSource(v, seed))
    if (req !== list.request) return
    list.source = src
    // A smart album's cover is asked once the first page is in: asked beside it, it took the
    // cores that the page was waiting for.
    afterFirstPage = v.kind === 'smart' && src ? { req, run: () => void refreshSmartCover(library, v.album, config.settings, seed) } : null
    if (!src) {
      if (keep) list.clearList()
      return finishLoad(req)
    }
    // An in-place refresh outside selection mode keeps the index; a selection comes back by id.
    const restore = keep && !remembered?.selectionMode ? null : remembered
    if (o.groupBy.value > 0 && src.kind !== 'search') return loadGrouped(req, src, v, restore, keep)
    await loadFlat(req, src, { view: v, remembered: restore, keep, asked: asked && src === ahead ? asked : null })
  }

  /**
   * The search view's text: file names (ids, count and size; records a page at a time) and image
   * content asked at once. The name matches are listed as soon as they are in; the visual matches
   * join below them when, and only if, their answer comes. Neither failure is toasted.
   */
  async function loadTextSearch(req: number, v: Extract<ViewQuery, { kind: 'textSearch' }>, remembered: Remembered | null, seed: number) {
    const text = v.searchText
    const favoritesOnly = !!config.search.favoritesOnly
    const params = ordinaryQuery({ searchFileName: text, sortType: SortType.NAME, sortOrder: 0 }, settingsForQuery(), { seed, groupBy: 0, favoritesAllowed: true })
    const runVisual = visualSearchRuns(text, config.settings.imageSearch?.model ?? 0)
    searchUnsupported.value = !runVisual
    const visual: Promise<AFile[] | null> = runVisual
      ? searchSimilarImages(
          { libraryId: () => library._libraryId, imageSearchModel: () => config.settings.imageSearch?.model ?? 0 },
          { searchText: text, fileId: 0, threshold: config.imageSearchThreshold, fileType: config.search.fileType },
        ).then((a) => a as AFile[], (e) => {
          console.error('getSearchFileList error:', e)
          return null
        })
      : Promise.resolve([])
    const [ids, counted] = await Promise.all([
      call<number[] | null>('get_query_file_ids', { params }),
      call<[number, number] | null>('get_query_count_and_sum', { params }),
    ])
    if (req !== list.request) return
    // A failed name query counts as no name matches.
    const names: TextMatches = Array.isArray(ids)
      ? { ids, count: ids.length, size: Array.isArray(counted) ? Number(counted[1]) || 0 : 0 }
      : { ids: [], count: 0, size: 0 }
    const cache = new Map<number, AFile>()
    const fetch = (fileIds: number[]) => call<AFile[] | null>('get_files_by_ids', { fileIds })
    const show = (src: QuerySource, r: Remembered | null, keep: KeptPlace | null) => {
      list.source = src
      return config.settings.grid.viewMode === 'filmstrip' ? loadFlat(req, src, { view: v, remembered: r, keep }) : loadGrouped(req, src, v, r, keep)
    }
    await show(searchSectionsSource(names, [], fetch, cache), remembered, null)
    const found = await visual
    if (req !== list.request) return
    if (found === null) {
      searchFailed.value = true
      return
    }
    const extra = visualSection(found, new Set(names.ids), favoritesOnly)
    if (extra.length === 0) return
    const keep: KeptPlace = { focus: focused.value, scrollTop: o.grid.value?.getScrollTop() ?? 0, firstRow: list.lastRange?.startIndex ?? 0 }
    await show(searchSectionsSource(names, extra, fetch, cache), null, slots.value.length > 0 ? keep : null)
    if (req !== list.request || favoritesOnly) return
    // The entry's count is the union of both halves.
    library.search.searchHistory = withCount(library.search.searchHistory as any, text, total.value) as any
  }

  let afterFirstPage: { req: number; run: () => void } | null = null
  function firstPageIn(req: number) {
    const next = afterFirstPage
    if (!next || next.req !== req) return
    afterFirstPage = null
    next.run()
  }

  /** The chunk that holds the first row of a range, asked of the source. */
  function askFirstPage(src: QuerySource, first: VisibleRange): FirstPage {
    const firstChunk = chunkSizeFor(first.itemsPerPage || null, config.main.selectionChunkSize)
    const firstOffset = Math.floor(Math.max(0, first.startIndex) / firstChunk) * firstChunk
    return { first, firstChunk, firstOffset, files: src.files(firstOffset, firstChunk).catch(() => null) }
  }

  /** A flat list: its count as placeholders, then pages as the grid shows them. */
  async function loadFlat(req: number, src: QuerySource, lo: { view: ViewQuery | null; remembered: Remembered | null; keep: KeptPlace | null; asked?: FirstPage | null }) {
    // The page in view is asked beside the count, not after it: the back end runs the two side
    // by side, and a count over many rules takes as long as the page or longer.
    const { first, firstChunk, firstOffset, files: firstFiles } = lo.asked ?? askFirstPage(src, list.lastRange ?? { startIndex: 0, endIndex: 19, itemsPerPage: 0 })
    let early: Promise<AFile[] | null> | null = firstFiles
    // A new list from its start draws that page's tiles as soon as it is in, before the count;
    // the rest of the list, as placeholders, follows the count. An in-place refresh keeps the old
    // list on screen until both are there.
    let counting = true
    let shownEarly: AFile[] | null = null
    if (!lo.keep && firstOffset === 0) {
      void early.then((files) => {
        if (!counting || req !== list.request || !Array.isArray(files) || files.length === 0) return
        shownEarly = files
        slots.value = files.slice()
        listVersion.value++
        filledVersion.value++
        loadThumbs()
      })
    }
    const counted = await src.countAndSum()
    counting = false
    if (req !== list.request) return
    if (!counted) {
      console.error('getFileList error:', 'the count query failed')
      list.loadFailed.value = true
      firstPageIn(req)
      if (lo.keep || shownEarly) list.clearList()
      return finishLoad(req)
    }
    const [count, size] = counted
    total.value = count
    totalSize.value = size
    const fresh: Slot[] = placeholders(count)
    const drawn: AFile[] = shownEarly ?? []
    for (let i = 0; i < Math.min(count, drawn.length); i++) fresh[i] = drawn[i]
    slots.value = fresh
    const pages = new Pager(slots.value, {
      request: req,
      fetch: (offset, limit) => {
        if (!early || offset !== firstOffset || limit > firstChunk) return src.files(offset, limit)
        const asked = early
        early = null
        return asked.then((files) => (Array.isArray(files) ? files.slice(0, limit) : files))
      },
      onFill: (offset, files) => {
        if (req !== list.request) return
        filledVersion.value++
        const last = list.lastRange
        if (last && files.length && offset <= last.endIndex + 120 && offset + files.length >= last.startIndex - 120) loadThumbs()
      },
      selectionChunkSize: config.main.selectionChunkSize,
      isCurrent: () => req === list.request,
    })
    list.pager = pages
    listVersion.value++
    // The page in view (already asked) is taken first, before the time line and before the
    // placeholders are drawn (the range is the grid's last report either way, which comes in an
    // animation frame, not with the render).
    onVisibleRange(first)
    // The time line comes once that page is in (or failed): it is the costliest query of a list
    // (about 250 ms at 100,000 files), and asked beside the page it took the cores that the page
    // and its first render were waiting for. The page's own request is the one made just above.
    void pages
      .loadRange(first.startIndex, first.endIndex, first.itemsPerPage || null)
      .then(() => {
        if (req !== list.request) return null
        firstPageIn(req)
        return src.timeLine()
      })
      .then((tl) => {
        if (req === list.request && Array.isArray(tl)) timeLine.value = tl as TimeLineEntry[]
      })
    const v = lo.view
    if (v?.kind === 'query' && v.album) void syncFolder(req, v.album)
    if (v) void answerCountRequest(req, v)
    if (lo.keep) void keepPlace(req, lo.keep)
    else if (lo.remembered) void restoreSelectionAndFocus(req, lo.remembered)
    else if (v) restoreFocusOnce()
    else focused.value = count > 0 ? 0 : -1
    finishLoad(req)
    await nextTick()
  }

  /** After an in-place refresh: the same index focused and the same place on screen. */
  async function keepPlace(req: number, k: KeptPlace) {
    focused.value = slots.value.length === 0 ? -1 : Math.min(Math.max(0, k.focus), slots.value.length - 1)
    await nextTick()
    if (req !== list.request) return
    o.grid.value?.scrollToPosition(k.scrollTop)
    listVersion.value++
  }

  async function loadGrouped(req: number, src: QuerySource, v: ViewQuery, remembered: Remembered | null, keep: KeptPlace | null = null) {
    if (o.groupBy.value === 1 && list.groupRoots.length === 0) {
      const albums = await call<{ path: string; name: string }[] | null>('get_all_albums', { refreshAccessibility: false })
      list.groupRoots = (albums ?? []).map((a) => ({ path: a.path, name: a.name }))
    }
    const chunk = Math.max(config.main.selectionChunkSize || 200, list.lastRange?.itemsPerPage ?? 0)
    // In place, the rows on screen come first; an offset past the new end asks for the last rows.
    let offset = keep ? Math.max(0, keep.firstRow) : 0
    let first = await src.groupedRows(offset, chunk)
    if (req !== list.request) return
    firstPageIn(req)
    if (usableGroupedResult(first) && offset > 0 && offset >= first.totalRowCount) {
      offset = Math.max(0, first.totalRowCount - chunk)
      first = await src.groupedRows(offset, chunk)
      if (req !== list.request) return
    }
    if (!usableGroupedResult(first)) {
      // The grouping is kept in the settings: an empty grid would show the library as empty at
      // every start. The files are listed without groups instead, and the user is told why.
      console.error('getFileList error:', 'the grouped rows could not be loaded', first)
      o.toast(t('search.grouping_unavailable'), 'warning')
      groups.value = null
      return loadFlat(req, src, { view: v, remembered, keep })
    }
    const grouped = groupedListFrom(first, offset)
    total.value = grouped.totalItems
    totalSize.value = grouped.totalSize
    slots.value = grouped.rows
    groups.value = grouped.groups
    list.pager = new Pager(slots.value, {
      request: req,
      fetch: async (offset, limit) => {
        const page = await src.groupedRows(offset, limit)
        if (!usableGroupedResult(page)) return null
        // The rows fill in place here; the pager sees them already filled.
        fillRows(slots.value, page.rows, offset)
        return []
      },
      onFill: () => {
        if (req !== list.request) return
        filledVersion.value++
        loadThumbs()
      },
      selectionChunkSize: config.main.selectionChunkSize,
      isCurrent: () => req === list.request,
    })
    listVersion.value++
    // A grouped folder is brought up to date with the disk as a flat one is.
    if (v.kind === 'query' && v.album) void syncFolder(req, v.album)
    void answerCountRequest(req, v)
    if (keep) void keepPlace(req, keep)
    else if (remembered) void restoreSelectionAndFocus(req, remembered)
    finishLoad(req)
    await nextTick()
    onVisibleRange(list.lastRange ?? { startIndex: 0, endIndex: 19, itemsPerPage: 0 })
  }

  let panelShownBeforeReload = false
  /** The remembered selection and focus, applied to the new list; a newer reload stops it. */
  async function restoreSelectionAndFocus(req: number, r: Remembered) {
    const src = list.source
    if (!src) return
    const grouped = !!groups.value
    try {
      const restored = await restoreAfterReload(r, {
        count: () => slots.value.length,
        allIds: () => src.fileIds(),
        position: (id) => src.position(id, grouped),
        isCurrent: () => req === list.request,
      })
      if (!restored || req !== list.request) return
      if (restored.ids) {
        selection.state.mode = true
        selection.state.ids = restored.ids
        selection.state.size = restored.size
        panelShown.value = panelShownBeforeReload
      }
      if (restored.focus >= 0) {
        if (grouped && list.pager) await list.pager.loadRange(Math.max(0, restored.focus - chunkSize()), Math.min(slots.value.length - 1, restored.focus + chunkSize()), chunkSize())
        if (req !== list.request) return
        focused.value = restored.focus
        await nextTick()
        o.grid.value?.scrollToItem(restored.focus, true)
      } else {
        focused.value = -1
      }
      listVersion.value++
    } catch (e) {
      console.error(r.selectionMode ? 'restoreSelectionAfterFileListRefresh error:' : 'restoreFocusedFileAfterListRefresh error:', e)
    }
  }

  function finishLoad(req: number) {
    if (req !== list.request) return
    ready.value = true
    reportStartupReady()
  }

  let startupReported = false
  function reportStartupReady() {
    if (startupReported) return
    startupReported = true
    void afterFrames(2).then(() => o.startupReady())
  }

  // The focus remembered by the back end comes back once, after the first list: it is in the
  // configuration the library store read at start, so the first page is not kept waiting for it.
  let focusRestored = false
  async function restoreFocusOnce() {
    if (focusRestored) return
    focusRestored = true
    const stored = Number(library._appConfig?.last_selected_item_index)
    if (!Number.isFinite(stored) || slots.value.length === 0) return
    focused.value = Math.min(Math.max(0, stored), slots.value.length - 1)
    await nextTick()
    o.grid.value?.scrollToItem(focused.value, true)
  }

  async function answerCountRequest(req: number, v: ViewQuery) {
    const pending = o.ui.countUpdateRequest as CountRequest | null
    if (!pending || config.search.favoritesOnly || !list.source) return
    if (!countRequestMatches(pending, library.$state, config.main.sidebarIndex)) return
    let count = total.value
    if (config.search.fileType !== 0 && v.kind === 'query') {
      const all = await querySource(ordinaryQuery({ ...v.own, searchFileType: 0 }, settingsForQuery(), { seed: 0, groupBy: 0, favoritesAllowed: false })).countAndSum()
      if (!all || req !== list.request) return
      count = all[0]
    }
    if (config.search.fileType !== 0 && v.kind === 'smart') {
      const all = await list.source.withParams({ fileType: 0 }).countAndSum()
      if (!all || req !== list.request) return
      count = all[0]
    }
    storeCount(pending, count, library)
    if (o.ui.countUpdateRequest === pending) o.ui.clearCountUpdateRequest()
  }

  // Folders are brought up to date with the disk the first time they are shown.
  async function syncFolder(req: number, a: NonNullable<Extract<ViewQuery, { kind: 'query' }>['album']>) {
    const folderPath = a.folderPath ?? a.path
    const key = `${a.id}:${a.folderId ?? ''}:${folderPath}`
    if (syncedFolders.has(key)) return
    syncedFolders.add(key)
    const r = await call<Record<string, number> | null>('sync_album_folder_mtimes', {
      albumId: a.id, folderId: a.folderId ?? 0, folderPath, groupRawJpegPairs: !!config.settings.groupRawJpegPairs,
    })
    if (!r) return
    const n = Number(r.new_file_count) || 0
    const u = Number(r.updated_file_count) || 0
    const d = Number(r.deleted_file_count) || 0
    const m = Number(r.rename_count) || 0
    console.log(`folder sync: ${n} new, ${u} updated, ${d} deleted, ${m} renamed`)
    if (n + u + d + m === 0 || req !== list.request) return
    // The shown folder's count and list follow the disk, the list in place.
    o.ui.requestCountUpdate(a.folderPath && !library.album.selected ? { source: 'album-folder', path: folderPath } : { source: 'album', id: a.id })
    scheduleReload({ inPlace: true })
    // The album's and the library's counts in the sidebar changed with it.
    void emitEvent('library-total-refreshed', { source: 'content' }).catch(() => undefined)
  }

  // ---- what the grid shows ----
  function onVisibleRange(range: VisibleRange) {
    list.lastRange = range
    list.firstVisible.value = range.startIndex
    if (range.itemsPerPage > 0) list.pageSize.value = range.itemsPerPage
    if (list.live) {
      list.live.onVisible(range.startIndex, range.endIndex)
      loadThumbs(range)
      return
    }
    const perPage = groups.value ? chunkSize() : range.itemsPerPage || null
    void list.pager?.showRange(range.startIndex, range.endIndex, perPage, () => loadThumbs(range))
  }

  return {
    scheduleReload, reload, imageSearch, dropListWork, loadFlat, finishLoad, reportStartupReady, onVisibleRange, settingsForQuery,
  }
}

export type ListLoading = ReturnType<typeof useListLoading>
