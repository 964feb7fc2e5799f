// Every command the interface sends, called on the real back end over a small fixture library
// (files in folders, an album, a tag, a collection, a smart query, groupings), and each answer
// held against its declared shape in src-vite/src/ipc/answers.ts: key names and case, types, null
// and missing members, element shapes and key order. A command the interface sends (any quoted
// command name in src-vite/src) that has no declared shape or no call in CALLS below fails.
//
// To cover a new command: declare its answer in answers.ts, and add one row to CALLS (the
// arguments may read what earlier rows kept in `ctx`). VYX_CONTRACT_DUMP=<file> writes every
// answer seen to that file, to help write a declaration.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { test, run, withBrowser, openApp, assert, assertEqual } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const frontEnd = join(here, '../../src-vite');
const require = createRequire(join(frontEnd, 'package.json'));

// The declarations are TypeScript: esbuild (vite's own) turns them into one module to import.
async function loadDeclarations(work) {
  const esbuild = require('esbuild');
  const out = join(work, 'answers.mjs');
  esbuild.buildSync({ entryPoints: [join(frontEnd, 'src/ipc/answers.ts')], bundle: true, format: 'esm', platform: 'neutral', outfile: out, logLevel: 'error' });
  return import(pathToFileURL(out).href);
}
const { commandNamesSent } = await import(pathToFileURL(join(frontEnd, 'scripts/commandTable.mjs')).href);

const TIMEOUT = 60000;
const ipc = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__VYX_IPC__.invoke(c, a).then(
  (value) => ({ ok: true, value: value === undefined ? null : value }), (error) => ({ ok: false, error: String(error) })), [cmd, args]);

const query = (extra = {}) => ({
  searchFileName: '', searchFileType: 0, sortType: 0, sortOrder: 1, randomSeed: 7, searchAllSubfolders: '', searchFolder: '',
  startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0, make: '', model: '', lensMake: '', lensModel: '',
  locationAdmin1: '', locationName: '', isFavorite: false, rating: -1, cullingFlag: -1, tagId: 0, personId: 0, groupBy: 0, ...extra,
});
const smart = (extra = {}) => ({
  version: 1, match: 'all', rules: [{ id: 'r1', field: 'name', operator: 'contains', value: '.' }], favoritesOnly: false, fileType: 0,
  sortType: 0, sortOrder: 1, randomSeed: 7, folderSort: 0, calendarSort: 0, categorySort: 0, groupBy: 0, ...extra,
});
const byMonth = { groupBy: 3 };
const fileId = (ctx, name) => {
  const f = ctx.files.find((x) => x.name === name);
  if (!f) throw new Error(`no file ${name} among ${ctx.files.map((x) => x.name).join(', ')}`);
  return f.id;
};
const NO_RAW = {};
// A two-photo page of 300 × 200 px for the collage rows.
const montageParams = (ctx, destFilePath) => ({
  width: 300, height: 200, background: '#ffffff', borderColor: '#e0e0e0', shadow: true, destFilePath, outputFormat: 'jpg', quality: 80,
  items: ['a1.jpg', 'a2.jpg'].map((name, i) => ({ fileId: fileId(ctx, name), x: 0.02 + i * 0.49, y: 0.05, w: 0.47, h: 0.9, rotation: i * 5,
    border: 0.01, scaling: 1, path: `${ctx.dir}/2023/${name}`, orientation: 1, rotate: 0, captionHeight: 0 })),
});
// Commands the back end registers but has not built yet: their "not implemented" answer is
// listed, not failed; once built, their answer is checked like any other.
const PENDING = { pending: true };
const NOT_BUILT = /^Command \S+ is not implemented yet$/;

// Until the duplicate scan a row started has ended (its status polled).
async function untilDedupScanEnds(ipcOf) {
  for (let i = 0; i < 600; i++) {
    const s = await ipcOf('dedup_get_scan_status', {});
    if (s.ok && s.value && !s.value.isScanning) return;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Until the similar-image scan a row started has ended.
async function untilSimilarScanEnds(ipcOf) {
  for (let i = 0; i < 600; i++) {
    const s = await ipcOf('similar_get_scan_status', {});
    if (s.ok && s.value && !s.value.isScanning) return;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// [command, arguments (or a function of ctx giving them), optional { keep(answer, ctx), wait, settle, refused, pending }]
// in the order they run. `settle(call)`: awaited after the answer, with a caller of further commands. `refused`: the arguments are ones the back end turns down before it acts
// (opening a link or a file manager would leave the test); the answer must then be a failure.
const CALLS = [
  ['get_app_config', {}, { keep: (a, ctx) => (ctx.libraryId = a.current_library_id) }],
  ['record_startup_stage', { stage: 'contract-check' }],
  ['get_system_region_locale', {}],
  ['get_package_info', {}],
  ['get_build_time', {}],
  ['original_media_base_url', {}],
  ['check_gstreamer_available', {}],
  ['is_database_corrupted', {}],
  ['set_xmp_import_settings', { importXmpSidecars: true }],
  ['count_folder', (ctx) => ({ path: ctx.dir, fileTypes: 7, smallImageFilter: 0, excludedFolders: [] })],
  ['list_album_subfolders', (ctx) => ({ path: ctx.dir })],
  ['add_album', (ctx) => ({ folderPath: ctx.dir, name: 'Check', description: 'the answer check', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] }),
    { keep: (a, ctx) => (ctx.album = a) }],
  ['index_album', (ctx) => ({ albumId: ctx.album.id, thumbnailSize: 256, rawDisplayOptions: NO_RAW, skipFilePath: null, groupRawJpegPairs: false }),
    { wait: 'index_finished' }],
  ['get_query_files', { params: query(), offset: 0, limit: 0 }, { keep: (a, ctx) => (ctx.files = a) }],
  ['get_all_albums', { refreshAccessibility: true }],
  ['get_album', (ctx) => ({ albumId: ctx.album.id })],
  ['check_album_accessibility', (ctx) => ({ albumId: ctx.album.id })],
  ['recount_album', (ctx) => ({ albumId: ctx.album.id })],
  ['get_album_visible_counts', {}],
  ['get_all_album_folders', {}],
  ['fetch_folder', (ctx) => ({ path: ctx.dir, isRecursive: true, sort: 0 })],
  ['select_folder', (ctx) => ({ albumId: ctx.album.id, folderPath: `${ctx.dir}/2024/trip` }), { keep: (a, ctx) => (ctx.folder = a) }],
  ['get_folder_favorite', (ctx) => ({ folderPath: `${ctx.dir}/2024/trip` })],
  ['get_folder_search_excluded', (ctx) => ({ folderPath: `${ctx.dir}/2024/trip` })],
  ['is_directory_accessible', (ctx) => ({ path: `${ctx.dir}/2024/trip` })],
  ['set_folder_favorite', (ctx) => ({ folderId: ctx.folder.id, isFavorite: true })],
  ['set_folder_search_excluded', (ctx) => ({ albumId: ctx.album.id, folderPath: `${ctx.dir}/2024/trip`, isExcluded: false })],
  ['sync_album_folder_mtimes', (ctx) => ({ albumId: ctx.album.id, folderId: ctx.folder.id, folderPath: `${ctx.dir}/2024/trip`, groupRawJpegPairs: false })],
  ['refresh_album_folders', (ctx) => ({ albumId: ctx.album.id, folderPath: ctx.dir, libraryId: ctx.libraryId, groupRawJpegPairs: false })],
  ['create_folder', (ctx) => ({ path: `${ctx.dir}/2024`, folderName: 'new' })],
  ['rename_folder', (ctx) => ({ folderPath: `${ctx.dir}/2024/new`, newFolderName: 'renamed' })],
  // A tag and a collection for the views that read them.
  ['create_tag', { name: 'Trips', parentId: null }, { keep: (a, ctx) => (ctx.tagId = typeof a === 'object' ? a.id : a) }],
  ['add_tag_to_file', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg'), tagId: ctx.tagId })],
  ['get_tag_name', (ctx) => ({ tagId: ctx.tagId })],
  // The category views: the tag editor on a child of that tag, places, cameras and people.
  ['create_tag', (ctx) => ({ name: 'Rome', parentId: ctx.tagId }), { keep: (a, ctx) => (ctx.childTagId = a.id) }],
  ['get_all_tags', { sort: 0 }],
  ['get_tag_counts', {}],
  ['get_tag_subtree_info', (ctx) => ({ tagId: ctx.tagId })],
  ['rename_tag', (ctx) => ({ tagId: ctx.childTagId, newName: 'Roma' })],
  ['move_tag', (ctx) => ({ tagId: ctx.childTagId, parentId: null })],
  ['delete_tag', (ctx) => ({ tagId: ctx.childTagId })],
  ['get_location_info', { sort: 0 }],
  ['get_camera_info', { sort: 0 }],
  ['get_lens_info', { sort: 1 }],
  ['get_persons_page', { request: { sort: 0, offset: 0, limit: 100, search: '', refreshSummary: { selectedPersonId: 1 } } }],
  ['get_face_stats', {}],
  ['is_face_indexing', {}],
  ['rename_person', { personId: 1, name: 'Ann' }],
  ['delete_person', { personId: 1 }],
  ['reset_faces', {}],
  ['index_faces', { clusterEpsilon: 0.55 }],
  ['create_collection', { name: 'Best' }, { keep: (a, ctx) => (ctx.collectionId = typeof a === 'object' ? a.id : a) }],
  ['add_files_to_collection', (ctx) => ({ collectionId: ctx.collectionId, fileIds: [fileId(ctx, 'a1.jpg'), fileId(ctx, 'a2.jpg'), fileId(ctx, 'b2.jpg')] })],
  ['list_collections', {}],
  // Organising: tags applied to and taken from a2.jpg and a3.jpg, their states read, a3.jpg's title
  // set (rows only; no file changes), and a scratch collection of its own renamed, reordered,
  // filled, cleared and deleted ("Best" stays for the rows below).
  ['get_tag_selection_counts', (ctx) => ({ fileIds: [fileId(ctx, 'a1.jpg'), fileId(ctx, 'a2.jpg')] })],
  ['apply_tags_to_files', (ctx) => ({ fileIds: [fileId(ctx, 'a2.jpg'), fileId(ctx, 'a3.jpg')], addTagIds: [ctx.tagId], removeTagIds: [] })],
  ['apply_tags_to_files', (ctx) => ({ fileIds: [fileId(ctx, 'a3.jpg')], addTagIds: [], removeTagIds: [ctx.tagId] })],
  ['edit_file_metadata', (ctx) => ({ libraryId: ctx.libraryId, fileIds: [fileId(ctx, 'a3.jpg')], changes: { e_title: 'Checked title' } })],
  ['create_collection', { name: 'Scratch' }, { keep: (a, ctx) => (ctx.scratchId = a.id) }],
  ['rename_collection', (ctx) => ({ id: ctx.scratchId, name: 'Scratch pad' })],
  ['reorder_collections', (ctx) => ({ items: [{ id: ctx.scratchId, sortOrder: 0 }, { id: ctx.collectionId, sortOrder: 1 }] })],
  ['add_files_to_collection', (ctx) => ({ collectionId: ctx.scratchId, fileIds: [fileId(ctx, 'a2.jpg')] })],
  ['get_collection_counts', {}],
  ['get_collection_selection_counts', (ctx) => ({ fileIds: [fileId(ctx, 'a1.jpg'), fileId(ctx, 'a2.jpg')] })],
  ['clear_collection', (ctx) => ({ collectionId: ctx.scratchId })],
  ['delete_collection', (ctx) => ({ id: ctx.scratchId })],
  // Marks.
  ['set_file_rating', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg'), rating: 5 })],
  ['set_file_favorite', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg'), isFavorite: true })],
  ['set_file_culling_flag', (ctx) => ({ fileId: fileId(ctx, 'a2.jpg'), cullingFlag: 1 })],
  ['set_file_rotate', (ctx) => ({ fileId: fileId(ctx, 'a3.jpg'), rotate: 90 })],
  ['batch_update_file_metadata', (ctx) => ({ params: { fileIds: [fileId(ctx, 'a2.jpg'), fileId(ctx, 'a3.jpg')], rating: 3 } })],
  // The views' queries: flat, grouped by month and by folder, smart, in a collection, by tag.
  ['get_query_count_and_sum', { params: query() }],
  ['get_query_time_line', { params: query() }],
  ['get_query_file_ids', { params: query() }],
  ['get_query_file_position', (ctx) => ({ params: query(), fileId: fileId(ctx, 'a2.jpg') })],
  ['get_grouped_query_rows', { params: query(byMonth), offset: 0, limit: 50 }, { keep: (a, ctx) => (ctx.groupId = a.groups[0]?.groupId) }],
  ['get_grouped_query_rows', { params: query({ groupBy: 1 }), offset: 1, limit: 3 }],
  ['get_group_file_ids', (ctx) => ({ params: query(byMonth), groupId: ctx.groupId })],
  ['get_grouped_file_position', (ctx) => ({ params: query(byMonth), fileId: fileId(ctx, 'a2.jpg') })],
  ['get_query_files', (ctx) => ({ params: query({ tagId: ctx.tagId }), offset: 0, limit: 10 })],
  ['get_smart_query_count_and_sum', { params: smart() }],
  ['get_smart_query_time_line', { params: smart() }],
  ['get_smart_query_files', { params: smart(), offset: 0, limit: 10 }],
  ['get_smart_grouped_query_rows', { params: smart(byMonth), offset: 0, limit: 50 }],
  ['get_smart_group_file_ids', (ctx) => ({ params: smart(byMonth), groupId: ctx.groupId })],
  ['get_smart_query_file_ids', { params: smart() }],
  ['get_smart_query_file_position', (ctx) => ({ params: smart(), fileId: fileId(ctx, 'a2.jpg') })],
  // The smart album editor's option lists and a count of its own (read only).
  ['get_supported_format_extensions', {}],
  ['get_persons', { sort: 0 }],
  ['get_smart_query_count_and_sum', { params: { version: 1, match: 'any', rules: [{ id: 'r1', field: 'rating', operator: 'gte', value: 4 },
    { id: 'r2', field: 'camera', operator: 'is', value: 'Canon|' }], sortType: 0, sortOrder: 1, folderSort: 0, calendarSort: 0, categorySort: 0 } }],
  ['get_collection_count_and_sum', (ctx) => ({ collectionId: ctx.collectionId, params: query() })],
  ['get_collection_files', (ctx) => ({ collectionId: ctx.collectionId, params: query(), offset: 0, limit: 10 })],
  ['get_collection_grouped_query_rows', (ctx) => ({ collectionId: ctx.collectionId, params: query(byMonth), offset: 0, limit: 10 })],
  ['get_collection_query_file_ids', (ctx) => ({ collectionId: ctx.collectionId, params: query() })],
  ['get_collection_group_file_ids', (ctx) => ({ collectionId: ctx.collectionId, params: query(byMonth), groupId: ctx.groupId })],
  // The map and the calendar (read only): the places of a1.jpg and a2.jpg, a box across the 180°
  // meridian (west edge east of the east edge) that holds none of them, and the taken days.
  ['get_gps_map_points', { params: query() }],
  ['get_gps_map_points', { params: query({ gpsMinLat: -90, gpsMaxLat: 90, gpsMinLon: 170, gpsMaxLon: -170 }) }],
  ['get_query_files', { params: query({ gpsMinLat: 41, gpsMaxLat: 49, gpsMinLon: 2, gpsMaxLon: 13 }), offset: 0, limit: 501 }],
  ['get_taken_dates', { sort: 0 }],
  ['get_taken_dates', { sort: 1 }],
  ['get_library_visible_counts', (ctx) => ({ id: ctx.libraryId })],
  ['get_library_visible_counts', { id: null }],
  // One file.
  ['get_files_by_ids', (ctx) => ({ fileIds: [fileId(ctx, 'a1.jpg'), fileId(ctx, 'b3.png')] })],
  ['get_file_info', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg') })],
  ['get_file_thumbs', (ctx) => ({ files: [{ fileId: fileId(ctx, 'a1.jpg') }, { fileId: fileId(ctx, 'b3.png') }], thumbnailSize: 256, rawDisplayOptions: NO_RAW, forceRegenerate: false })],
  ['get_faces_for_file', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg') })],
  ['get_person_thumbnail', { personId: 1 }],
  ['get_file_metadata_details', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg'), section: 'source', requestId: 'contract-details', force: false })],
  ['get_file_metadata_details', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg'), section: 'capture', requestId: 'contract-capture', force: true, refreshKey: 'contract:1' })],
  ['cancel_file_metadata_requests', { requestIds: ['contract-details', 'contract-unknown'] }],
  ['get_tags_for_file', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg') })],
  ['get_file_collections', (ctx) => ({ fileId: fileId(ctx, 'b2.jpg') })],
  ['prepare_motion_photo_video', (ctx) => ({ fileId: fileId(ctx, 'a1.jpg') }), { refused: true }],
  ['change_video_thumbnail', (ctx) => ({ libraryId: ctx.libraryId, fileId: fileId(ctx, 'clip.mp4'), seekPercent: 50, thumbnailSize: 256 })],
  // A name with a slash is refused before anything is renamed.
  ['rename_file', (ctx) => ({ fileId: fileId(ctx, 'a3.jpg'), filePath: `${ctx.dir}/2023/a3.jpg`, newName: 'bad/name.jpg' }), { refused: true }],
  ['is_cloud_only_file', (ctx) => ({ filePath: `${ctx.dir}/2023/a1.jpg` })],
  ['check_file_accessibility', (ctx) => ({ filePath: `${ctx.dir}/2023/a1.jpg` })],
  ['get_ffmpeg_backed_image_extensions', {}],
  ['get_af_areas', (ctx) => ({ filePath: `${ctx.dir}/2023/a1.jpg` })],
  ['prepare_video', (ctx) => ({ filePath: `${ctx.dir}/2024/trip/clip.mp4`, playerId: 'contract-0', force: 'compatible', requestId: 1 })],
  ['cancel_video_prepare', { playerId: 'contract-0', requestId: 1 }],
  // No program is there to open a missing file with.
  ['open_file_with_app', (ctx) => ({ filePath: `${ctx.dir}/missing.jpg`, appPath: '/nonexistent/viewer' }), { refused: true }],
  ['set_album_cover', (ctx) => ({ id: ctx.album.id, fileId: fileId(ctx, 'a2.jpg') })],
  ['save_xmp_metadata', (ctx) => ({ libraryId: ctx.libraryId, fileIds: [fileId(ctx, 'a1.jpg')] })],
  ['refresh_selected_file_info', (ctx) => ({ libraryId: ctx.libraryId, fileId: fileId(ctx, 'a1.jpg'), thumbnailSize: 256, rawDisplayOptions: NO_RAW })],
  ['edit_image', (ctx) => ({ params: {
    sourceFilePath: `${ctx.dir}/2024/trip/b1.jpg`, destFilePath: `${ctx.dir}/2024/trip/b1.jpg`, outputFormat: 'jpg', quality: 80, orientation: 1,
    flipHorizontal: false, flipVertical: false, rotate: 0, crop: { x: 0, y: 0, width: 0, height: 0 }, resize: { width: 96, height: 64 },
    filter: null, brightness: 10, contrast: null, blur: null, hue_rotate: null, saturation: null,
  } })],
  // The image editor's copy to the clipboard (the test host's is in memory) and the main window's
  // refresh of a file the editor wrote over: b1.jpg, just written by the row above; no file changes.
  ['copy_edited_image', (ctx) => ({ params: {
    sourceFilePath: `${ctx.dir}/2024/trip/b1.jpg`, destFilePath: `${ctx.dir}/2024/trip/b1.jpg`, outputFormat: 'png', quality: 90, orientation: 1,
    flipHorizontal: true, flipVertical: false, rotate: 90, cropAngle: 0, crop: { x: 0, y: 0, width: 32, height: 32 }, resize: { width: null, height: null },
    filter: 'sepia', brightness: null, contrast: null, blur: null, hue_rotate: null, saturation: 1.5,
  } })],
  ['update_file_info', (ctx) => ({ fileId: fileId(ctx, 'b1.jpg'), filePath: `${ctx.dir}/2024/trip/b1.jpg` })],
  ['get_file_thumb', (ctx) => ({ fileId: fileId(ctx, 'b1.jpg'), filePath: `${ctx.dir}/2024/trip/b1.jpg`, fileType: 1, orientation: 1,
    thumbnailSize: 256, rawDisplayOptions: NO_RAW, forceRegenerate: true })],
  // The collage: a1.jpg and a2.jpg read (not changed) onto a page written beside the fixture
  // folder, outside the album, where no later row looks; then the same page as a print PNG.
  ['render_montage', (ctx) => ({ params: montageParams(ctx, `${dirname(ctx.dir)}/contract-montage.jpg`) })],
  ['render_montage', (ctx) => ({ params: { ...montageParams(ctx, ''), forPrint: true, outputFormat: 'png' } }),
    { keep: (a) => { if (!/^iVBOR/.test(a)) throw new Error('the print page is no PNG'); } }],
  ['begin_file_transfer_batch', {}, { keep: (a, ctx) => (ctx.batchId = a) }],
  // One photo of each kind of transfer, inside the batch, from 2022/moves which no other row
  // reads: m1 into 2023, m2 out of the library (beside the fixture folder), a copy of m3 into 2024.
  ['select_folder', (ctx) => ({ albumId: ctx.album.id, folderPath: `${ctx.dir}/2023` }), { keep: (a, ctx) => (ctx.folder2023 = a) }],
  ['move_file', (ctx) => ({ fileId: fileId(ctx, 'm1.jpg'), filePath: `${ctx.dir}/2022/moves/m1.jpg`, newFolderId: ctx.folder2023.id,
    newFolderPath: `${ctx.dir}/2023`, conflictPolicy: 'keep', batchId: ctx.batchId, groupRawPairs: false })],
  ['move_file_outside_library', (ctx) => ({ fileId: fileId(ctx, 'm2.jpg'), filePath: `${ctx.dir}/2022/moves/m2.jpg`,
    newFolderPath: dirname(ctx.dir), conflictPolicy: 'keep', batchId: ctx.batchId, groupRawPairs: false })],
  ['copy_file', (ctx) => ({ filePath: `${ctx.dir}/2022/moves/m3.jpg`, newFolderPath: `${ctx.dir}/2024`, conflictPolicy: 'keep',
    batchId: ctx.batchId, groupRawPairs: false })],
  ['end_file_transfer_batch', (ctx) => ({ batchId: ctx.batchId })],
  // The copy of m3.jpg is recorded in 2024 as a copy into the library is: no later row reads it.
  ['check_file_exists', (ctx) => ({ filePath: `${ctx.dir}/2024/m3.jpg` })],
  ['select_folder', (ctx) => ({ albumId: ctx.album.id, folderPath: `${ctx.dir}/2024` }), { keep: (a, ctx) => (ctx.folder2024 = a) }],
  ['add_file_to_db', (ctx) => ({ folderId: ctx.folder2024.id, filePath: `${ctx.dir}/2024/m3.jpg` })],
  // Handing files on: these read a1.jpg and a2.jpg and change no file (the test host's clipboard
  // is in memory and its wallpaper setter only records).
  ['copy_file_paths', (ctx) => ({ filePaths: [`${ctx.dir}/2023/a1.jpg`] })],
  ['copy_images', (ctx) => ({ filePaths: [`${ctx.dir}/2023/a1.jpg`, `${ctx.dir}/2023/a2.jpg`], filesOnly: false })],
  ['set_desktop_wallpaper', (ctx) => ({ filePath: `${ctx.dir}/2023/a1.jpg`, companionPath: null })],
  ['open_files_with_app', (ctx) => ({ filePaths: ['', `${ctx.dir}/missing.jpg`], appPath: '/nonexistent/viewer' }), { refused: true }],
  ['cancel_file_drag', { requestId: 'no-such-drag' }],
  // Too many files: refused before the drag is registered (the test host's drags wait for its
  // control route to drop them).
  ['start_file_drag', { paths: Array.from({ length: 1001 }, () => '/nonexistent/a.jpg'), preview: [], onEvent: '__CHANNEL__:1' }, { refused: true }],
  // The file actions: a2.jpg imported into 2024 as a copy (2024 is read by no later row), empty
  // dropped bytes and an address that answers nothing refused, the clipboard's paste, a refresh
  // batch and an application's name.
  ['import_files', (ctx) => ({ libraryId: ctx.libraryId, filePaths: [`${ctx.dir}/2023/a2.jpg`], folderId: ctx.folder2024.id, folderPath: `${ctx.dir}/2024`,
    groupRawJpegPairs: false, onProgress: '__CHANNEL__:900' })],
  ['import_file_bytes', (ctx) => ({ bytes: '', name: 'dropped.jpg', folderId: ctx.folder2024.id, folderPath: `${ctx.dir}/2024` }), { refused: true }],
  ['import_url', (ctx) => ({ url: 'http://127.0.0.1:9/none.jpg', folderId: ctx.folder2024.id, folderPath: `${ctx.dir}/2024` }), { refused: true }],
  ['import_clipboard', (ctx) => ({ folderId: ctx.folder2024.id, folderPath: `${ctx.dir}/2024`, groupRawJpegPairs: false })],
  ['begin_file_refresh_batch', (ctx) => ({ libraryId: ctx.libraryId }), { keep: (a, ctx) => (ctx.refreshBatch = a) }],
  ['end_file_refresh_batch', (ctx) => ({ batchId: ctx.refreshBatch })],
  ['get_external_app_display_name', { appPath: '/usr/share/applications/none.desktop' }],
  ['remove_files_from_collection', (ctx) => ({ collectionId: ctx.collectionId, fileIds: [fileId(ctx, 'b2.jpg')] })],
  // Image search, over the stand-in models the run puts in VYX_MODELS_DIR: reads a1.jpg and
  // writes only the files' embeddings, which no later row reads.
  ['check_ai_status', {}],
  ['get_ai_initialization_status', {}],
  ['get_image_search_model_status', {}],
  ['set_image_search_model', { model: 0 }],
  ['generate_embedding', (ctx) => ({ fileId: fileId(ctx, 'a2.jpg'), libraryId: ctx.libraryId })],
  ['search_similar_images', (ctx) => ({ params: { searchText: '', fileId: fileId(ctx, 'a1.jpg'), threshold: 0.5, fileType: 0 }, libraryId: ctx.libraryId })],
  ['search_similar_images', (ctx) => ({ params: { searchText: 'red', threshold: 0.1 }, libraryId: null })],
  // The multilingual model's download: this run configures no release address, so the download
  // is refused at once; the cancel only removes leftovers beside the model folder. Neither
  // touches the fixture library.
  ['download_multilingual_image_search_model', {}, { refused: true }],
  ['cancel_multilingual_image_search_model_download', {}],
  ['reconcile_raw_jpeg_pairs', (ctx) => ({ libraryId: ctx.libraryId, enabled: false })],
  ['get_index_recovery_info', {}],
  ['clear_index_recovery_info', {}],
  ['get_current_library_state', {}, { keep: (a, ctx) => (ctx.state = a) }],
  ['save_library_state', (ctx) => ({ id: ctx.libraryId, state: ctx.state })],
  ['set_last_selected_item_index', { index: 1 }],
  ['edit_album', (ctx) => ({ id: ctx.album.id, name: 'Checked', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] })],
  ['reorder_albums', (ctx) => ({ items: [{ id: ctx.album.id, displayOrder: 0 }] })],
  ['cancel_indexing', (ctx) => ({ albumId: ctx.album.id })],
  ['cancel_face_index', {}],
  ['finish_startup', { model: 0 }],
  ['switch_library', (ctx) => ({ id: ctx.libraryId })],
  ['open_external_url', { url: 'ftp://example.invalid/' }, { refused: true }],
  ['reveal_path', { path: ' ' }, { refused: true }],
  ['rename_file', (ctx) => ({ fileId: fileId(ctx, 'b3.png'), filePath: `${ctx.dir}/2024/trip/b3.png`, newName: 'b3-renamed.png' })],
  ['preview_batch_rename', (ctx) => ({ libraryId: ctx.libraryId, fileIds: [fileId(ctx, 'a2.jpg'), fileId(ctx, 'a3.jpg')], options: { name: 'Check', start: 1, digits: 2 } }),
    { keep: (a, ctx) => (ctx.renamePreview = a) }],
  ['batch_rename_files', (ctx) => ({ libraryId: ctx.libraryId, fileIds: [fileId(ctx, 'a2.jpg'), fileId(ctx, 'a3.jpg')], options: { name: 'Check', start: 1, digits: 2 },
    expected: ctx.renamePreview.items })],
  // Deleting: one file to the trash, one for good, and a batch checked against its selection.
  ['delete_file', (ctx) => ({ fileId: fileId(ctx, 'b1.jpg'), filePath: `${ctx.dir}/2024/trip/b1.jpg`, groupRawPairs: true })],
  ['delete_file_permanently', (ctx) => ({ fileId: fileId(ctx, 'b2.jpg'), filePath: `${ctx.dir}/2024/trip/b2.jpg`, groupRawPairs: true })],
  ['batch_delete_files', (ctx) => ({
    files: [{ fileId: fileId(ctx, 'a1.jpg'), filePath: `${ctx.dir}/2023/a1.jpg` }], permanently: true, groupRawPairs: false,
    selection: { libraryId: ctx.libraryId, scope: 'both', companions: [null] },
  })],
  // Folder operations, on folders of their own made here (folderops/a and folderops/b in the
  // album, outside/ beside it), which no other row reads: a move, a copy into the album, a move
  // out of it, a permanent delete and a delete to the trash.
  ['create_folder', (ctx) => ({ path: ctx.dir, folderName: 'folderops' })],
  ['create_folder', (ctx) => ({ path: `${ctx.dir}/folderops`, folderName: 'a' })],
  ['create_folder', (ctx) => ({ path: `${ctx.dir}/folderops`, folderName: 'b' })],
  ['create_folder', (ctx) => ({ path: ctx.dir.replace(/\/[^/]+$/, ''), folderName: 'outside' })],
  ['select_folder', (ctx) => ({ albumId: ctx.album.id, folderPath: `${ctx.dir}/folderops/a` })],
  ['select_folder', (ctx) => ({ albumId: ctx.album.id, folderPath: `${ctx.dir}/folderops/b` })],
  ['move_folder', (ctx) => ({ folderPath: `${ctx.dir}/folderops/a`, newAlbumId: ctx.album.id, newFolderPath: `${ctx.dir}/folderops/b`, conflictPolicy: 'keep' })],
  ['copy_folder', (ctx) => ({ folderPath: `${ctx.dir}/folderops/b/a`, newFolderPath: `${ctx.dir}/folderops`, newAlbumId: ctx.album.id, conflictPolicy: 'keep' })],
  ['move_folder_outside_library', (ctx) => ({ folderPath: `${ctx.dir}/folderops/a`, newFolderPath: ctx.dir.replace(/\/[^/]+$/, '/outside'), conflictPolicy: 'keep' })],
  ['prepare_folder_delete', (ctx) => ({ folderPath: `${ctx.dir}/folderops/b/a`, libraryId: ctx.libraryId }), { keep: (a, ctx) => (ctx.folderToken = a) }],
  ['delete_folder_permanently', (ctx) => ({ folderPath: `${ctx.dir}/folderops/b/a`, libraryId: ctx.libraryId, expectedIdentity: ctx.folderToken })],
  ['prepare_folder_delete', (ctx) => ({ folderPath: `${ctx.dir}/folderops/b`, libraryId: ctx.libraryId }), { keep: (a, ctx) => (ctx.folderToken = a) }],
  ['delete_folder', (ctx) => ({ folderPath: `${ctx.dir}/folderops/b`, libraryId: ctx.libraryId, expectedIdentity: ctx.folderToken })],
  // Duplicates: 2022/d1.jpg and 2022/d2.jpg are copies that only this block reads; the scan runs
  // to its end, the keep moves to the first listed item, and the confirmed plan trashes the other.
  ['dedup_start_scan', { groupRawPairs: false }, { settle: untilDedupScanEnds }],
  ['dedup_get_scan_status', {}],
  ['dedup_list_groups', { page: 1, pageSize: 0, sortBy: 'count_desc', filter: 'all', groupRawPairs: false },
    { keep: (a, ctx) => (ctx.dedupGroup = a[0]) }],
  ['dedup_get_group_items', (ctx) => ({ groupId: ctx.dedupGroup.id, groupRawPairs: false })],
  ['dedup_set_keep', (ctx) => ({ groupId: ctx.dedupGroup.id, fileId: ctx.dedupGroup.items[0].file_id, groupRawPairs: false })],
  ['dedup_get_overview', (ctx) => ({ libraryId: ctx.libraryId, groupRawPairs: false })],
  ['dedup_delete', { request: { deleteAll: true, permanently: false, groupRawPairs: false, preview: true } },
    { keep: (a, ctx) => (ctx.dedupToken = a.preview.token) }],
  ['dedup_delete', (ctx) => ({ request: { deleteAll: true, permanently: false, groupRawPairs: false, planToken: ctx.dedupToken } })],
  ['dedup_cancel_scan', {}],
  // Import and organize from an empty folder of its own beside the library (organize-empty), so
  // that nothing lands in the album for a later row to read; the run is awaited to its end.
  ['get_supported_format_extensions', {}],
  ['has_importable_clipboard', {}],
  ['create_folder', (ctx) => ({ path: ctx.dir.replace(/\/[^/]+$/, ''), folderName: 'organize-empty' })],
  ['import_and_organize', (ctx) => ({
    albumId: ctx.album.id, sourcePath: ctx.dir.replace(/\/[^/]+$/, '/organize-empty'), destinationPath: ctx.dir, layout: 'day', completedPaths: [],
    groupRawJpegPairs: false,
  }), { wait: 'import-organize-finished' }],
  ['cancel_import_and_organize', {}],
  // Similar images: 2022/s1.jpg and s2.jpg (one colour in two sizes) that only this block reads;
  // they get their embeddings, are scanned as a listed scope, the keep moves to the first member
  // and the confirmed plan trashes the other.
  ['generate_embedding', (ctx) => ({ fileId: fileId(ctx, 's1.jpg'), libraryId: ctx.libraryId })],
  ['generate_embedding', (ctx) => ({ fileId: fileId(ctx, 's2.jpg'), libraryId: ctx.libraryId })],
  ['similar_get_eligible_count', (ctx) => ({ fileIds: [fileId(ctx, 's1.jpg'), fileId(ctx, 's2.jpg')], groupRawPairs: false })],
  ['similar_start_scan', (ctx) => ({ scopeKey: 'contract', sourceVersion: 1, similarityThreshold: 0.9,
    fileIds: [fileId(ctx, 's1.jpg'), fileId(ctx, 's2.jpg')], groupRawPairs: false }), { settle: untilSimilarScanEnds }],
  ['similar_get_scan_status', {}],
  ['similar_has_scan', { scopeKey: 'contract' }],
  ['similar_list_groups', { scopeKey: 'contract', limit: 100, offset: 0 }, { keep: (a, ctx) => (ctx.similarGroup = a.items[0]) }],
  ['similar_get_overview', { scopeKey: 'contract', groupRawPairs: false }],
  ['similar_get_group', (ctx) => ({ groupId: ctx.similarGroup.id, scopeKey: 'contract', groupRawPairs: false }),
    { keep: (a, ctx) => (ctx.similarItems = a.items) }],
  ['similar_set_keep', (ctx) => ({ groupId: ctx.similarGroup.id, fileId: ctx.similarItems[1].file_id, scopeKey: 'contract' })],
  ['dedup_delete', (ctx) => ({ request: { fileIds: [ctx.similarItems[0].file_id], similarGroupId: ctx.similarGroup.id, deleteAll: false,
    permanently: false, groupRawPairs: false, preview: true } }), { keep: (a, ctx) => (ctx.similarToken = a.preview.token) }],
  ['dedup_delete', (ctx) => ({ request: { fileIds: [ctx.similarItems[0].file_id], similarGroupId: ctx.similarGroup.id, deleteAll: false,
    permanently: false, groupRawPairs: false, planToken: ctx.similarToken } })],
  ['similar_cancel_scan', {}],
  ['remove_album', (ctx) => ({ id: ctx.album.id })],
  // The settings window and the library manager, last of all: the storage locations read; the
  // album's unused thumbnails cleaned; the thumbnail cache moved into a folder of its own beside
  // the library (settings-cache) and back; the databases moved to settings-db and back; a backup
  // of the current library written beside it (settings-backup.zip), read and restored as a
  // renamed copy; and a scratch library of its own added, renamed, hidden, reordered, measured
  // and removed.
  ['get_thumbnail_cache_location', {}],
  ['get_db_storage_dir', {}],
  ['is_using_custom_db_storage', {}],
  ['get_db_storage_info', {}, { keep: (a, ctx) => (ctx.libraryName = a[0].libraryName) }],
  ['get_library_info', (ctx) => ({ id: ctx.libraryId })],
  ['clean_unused_thumbnail_cache', (ctx) => ({ libraryId: ctx.libraryId })],
  ['get_thumbnail_cache_migration_count', {}],
  ['create_folder', (ctx) => ({ path: ctx.dir.replace(/\/[^/]+$/, ''), folderName: 'settings-cache' })],
  ['change_thumbnail_cache_location', (ctx) => ({ newDir: ctx.dir.replace(/\/[^/]+$/, '/settings-cache'), operationId: 'contract-move-1',
    allowMissingSource: false, onProgress: '__CHANNEL__:901' })],
  ['cancel_thumbnail_cache_migration', { operationId: 'contract-move-none' }],
  ['change_thumbnail_cache_location', { newDir: null, operationId: 'contract-move-2', allowMissingSource: false, onProgress: '__CHANNEL__:902' }],
  ['create_folder', (ctx) => ({ path: ctx.dir.replace(/\/[^/]+$/, ''), folderName: 'settings-db' })],
  ['change_db_storage_dir', (ctx) => ({ newDir: ctx.dir.replace(/\/[^/]+$/, '/settings-db') })],
  ['reset_db_storage_dir', {}],
  ['backup_databases', (ctx) => ({ libraryIds: [ctx.libraryId], destPath: ctx.dir.replace(/\/[^/]+$/, '/settings-backup.zip') })],
  ['parse_backup_file', (ctx) => ({ path: ctx.dir.replace(/\/[^/]+$/, '/settings-backup.zip') })],
  ['restore_databases', (ctx) => ({ backupPath: ctx.dir.replace(/\/[^/]+$/, '/settings-backup.zip'),
    selections: [{ libraryName: ctx.libraryName, shouldRename: true }] })],
  ['add_library', { name: 'Scratch' }, { keep: (a, ctx) => (ctx.scratchId = a.id) }],
  ['edit_library', (ctx) => ({ id: ctx.scratchId, name: 'Scratch 2' })],
  ['hide_library', (ctx) => ({ id: ctx.scratchId, hidden: true })],
  ['reorder_libraries', (ctx) => ({ ids: [ctx.scratchId, ctx.libraryId] })],
  ['get_library_info', (ctx) => ({ id: ctx.scratchId })],
  ['remove_library', (ctx) => ({ id: ctx.scratchId })],
];

/** Calls every row of CALLS in turn; answers what each answered. */
async function callAll(page, ctx) {
  const answers = [];
  for (const [cmd, args, o = {}] of CALLS) {
    const a = typeof args === 'function' ? args(ctx) : args;
    if (o.wait) await page.evaluate((e) => { window.__contractWait = new Promise((r) => window.__VYX_IPC__.listen(e, () => r())); }, o.wait);
    const answer = await ipc(page, cmd, a);
    if (o.wait && answer.ok) await page.evaluate((t) => Promise.race([window.__contractWait, new Promise((_, no) => setTimeout(() => no(new Error('no event')), t))]), TIMEOUT);
    answers.push({ cmd, args: a, answer, o });
    if (o.settle && answer.ok) await o.settle((c, x) => ipc(page, c, x));
    if (o.keep && answer.ok) o.keep(answer.value, ctx);
  }
  if (process.env.VYX_CONTRACT_DUMP) writeFileSync(process.env.VYX_CONTRACT_DUMP, JSON.stringify(answers, null, 1));
  return answers;
}

/** The faults of the answers against their shapes, the commands covered, and those not built yet. */
function checkAnswers(answers, ANSWERS, faults) {
  const found = [];
  const covered = new Set();
  const pending = new Set();
  for (const { cmd, args, answer, o } of answers) {
    if (o.refused) {
      if (answer.ok) found.push(`${cmd}: expected a refusal of ${JSON.stringify(args)}, got ${JSON.stringify(answer.value)}`);
      covered.add(cmd);
      continue;
    }
    if (!answer.ok) {
      if (o.pending && NOT_BUILT.test(answer.error)) {
        pending.add(cmd);
        covered.add(cmd);
      } else found.push(`${cmd}: failed: ${answer.error}`);
      continue;
    }
    const shape = ANSWERS[cmd];
    if (!shape) found.push(`${cmd}: no declared answer`);
    else for (const f of faults(shape, answer.value, { path: cmd })) found.push(f);
    covered.add(cmd);
  }
  return { found, covered, pending };
}

// One pass over the fixture library serves both cases below.
let recorded = null;
async function recordedAnswers() {
  if (recorded) return recorded;
  const work = mkdtempSync(join(tmpdir(), 'vyx-contract-'));
  try {
    const dir = join(work, 'Check');
    execFileSync(join(here, '../fixtures/make_contract_library.sh'), [dir], { stdio: 'inherit' });
    const declarations = await loadDeclarations(work);
    const answers = await withBrowser(async (context) => callAll(await openApp(context, '/'), { dir }));
    recorded = { answers, ...declarations };
    return recorded;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

test('every command the interface sends answers the real back end in its declared shape', async () => {
  const { answers, ANSWERS, faults } = await recordedAnswers();
  const { found, covered, pending } = checkAnswers(answers, ANSWERS, faults);
  const sent = commandNamesSent();
  const undeclared = sent.filter((n) => !(n in ANSWERS)).map((n) => `${n}: sent by the interface, no declared answer`);
  const uncalled = sent.filter((n) => !covered.has(n)).map((n) => `${n}: sent by the interface, not checked here`);
  if (pending.size) console.log(`not built yet, so not checked: ${[...pending].join(', ')}`);
  console.log(`${sent.length} commands sent by the interface, ${sent.filter((n) => covered.has(n) && !pending.has(n)).length} of them checked`);
  assertEqual([...found, ...undeclared, ...uncalled], [], 'answers that do not fit');
});

// The check itself: one key of a real answer renamed, as a back end or a mock that drifted would
// write it, is caught.
test('a renamed key in a real answer fails the check', async () => {
  const { answers, ANSWERS, faults } = await recordedAnswers();
  const rename = (v) => Object.fromEntries(Object.entries(v).map(([k, x]) => [k === 'totalRowCount' ? 'total_row_count' : k, x]));
  const planted = answers.map((e) => (e.cmd === 'get_grouped_query_rows' && e.answer.ok
    ? { ...e, answer: { ok: true, value: rename(e.answer.value) } } : e));
  const before = checkAnswers(answers, ANSWERS, faults).found;
  const after = checkAnswers(planted, ANSWERS, faults).found.filter((f) => !before.includes(f));
  assertEqual(after, [
    'get_grouped_query_rows.totalRowCount: missing', 'get_grouped_query_rows.total_row_count: not declared',
    'get_grouped_query_rows.totalRowCount: missing', 'get_grouped_query_rows.total_row_count: not declared',
  ], 'faults of the planted key (two grouped windows)');
});

await run();
