// The mock back end of the Playwright mock mode: a bridge of the shape host.ts reads, installed
// into the page before any of its scripts (addInitScript). Commands answer from the setup's table
// or from generated files; every call is logged, and the test file fires events into the page.
// The function below is serialised into the page, so it uses nothing from outside its body.
export function installMockBridge(setup) {
  const origin = setup.origin;
  const albums = setup.albums || [];
  const log = [];
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  // N files spread over the albums and their folders, with varied shapes and marks.
  const files = [];
  const count = setup.files || 0;
  // Ids whose files are GIFs (animated originals for the hover preview).
  const gifs = new Set(setup.gifIds || []);
  for (let i = 0; i < count; i++) {
    const album = albums.length ? albums[i % albums.length] : { id: 1, path: '/photos', name: 'Photos' };
    const folder = `${album.path}/folder-${(i >> 6) % 4}`;
    const portrait = i % 5 === 2;
    const wide = i % 7 === 3;
    files.push({
      id: i + 1, folder_id: 100 + ((i >> 6) % 4), name: `IMG_${String(i + 1).padStart(5, '0')}.jpg`, size: 1000000 + i,
      companion_size: 0, file_type: i % 13 === 12 ? 2 : 1, format_label: 'JPEG',
      created_at: 1700000000 - i * 3600, modified_at: 1700000000 - i * 3600, taken_date: 1700000000 - i * 3600,
      width: wide ? 3000 : portrait ? 1000 : 1500, height: wide ? 1000 : portrait ? 1500 : 1000, duration: null,
      is_favorite: i % 11 === 0, rating: i % 6, culling_flag: i % 3, rotate: 0, has_tags: false,
      file_path: `${folder}/IMG_${String(i + 1).padStart(5, '0')}.jpg`, album_id: album.id, album_name: album.name,
      has_thumbnail: true, album_accessible: true, album_visible: true, cloud_only: false, metadata_pending: false,
      media_subtype: null, live_photo_video_id: null,
    });
    if (gifs.has(i + 1)) {
      const f = files[files.length - 1];
      f.name = f.name.replace(/\.jpg$/, '.gif');
      f.file_path = f.file_path.replace(/\.jpg$/, '.gif');
      f.file_type = 1;
      f.format_label = 'GIF';
    }
  }
  const matching = (p = {}) => files.filter((f) =>
    (!p.searchAllSubfolders || f.file_path.startsWith(p.searchAllSubfolders.replace(/\/$/, '') + '/')) &&
    (!p.searchFolder || f.file_path.slice(0, f.file_path.lastIndexOf('/')) === p.searchFolder) &&
    (!p.isFavorite || f.is_favorite) &&
    (p.rating === undefined || p.rating === -1 || (p.rating === -2 ? f.rating > 0 : f.rating === p.rating)) &&
    (p.cullingFlag === undefined || p.cullingFlag === -1 || f.culling_flag === p.cullingFlag) &&
    (!p.searchFileName || f.name.toLowerCase().includes(p.searchFileName.toLowerCase())));
  // N persons, every third unnamed, for the people view.
  const persons = Array.from({ length: setup.persons || 0 }, (_, i) => ({ id: i + 1, name: i % 3 ? `Person ${i + 1}` : null, count: 1000 - (i % 1000), thumbnail: null }));
  function personsPage(a) {
    const r = a.request || {};
    const q = String(r.search || '').toLowerCase();
    const m = persons.filter((p) => !q || (p.name || '').toLowerCase().includes(q));
    const page = m.slice(r.offset || 0, (r.offset || 0) + (r.limit || 0));
    return { persons: page, has_more: (r.offset || 0) + page.length < m.length, total: m.length, visible_total: m.length,
      selected_person_visible: r.refreshSummary ? m.some((p) => p.id === r.refreshSummary.selectedPersonId) : null };
  }

  // A small coloured PNG per file, drawn once.
  const thumbCache = new Map();
  function thumbData(id) {
    if (thumbCache.has(id)) return thumbCache.get(id);
    const c = document.createElement('canvas');
    c.width = 48; c.height = 32;
    const g = c.getContext('2d');
    g.fillStyle = `hsl(${(id * 47) % 360} 60% 55%)`;
    g.fillRect(0, 0, 48, 32);
    g.fillStyle = 'rgba(255,255,255,.7)';
    g.fillRect(6, 20, 14, 6);
    const b64 = c.toDataURL('image/png').split(',')[1];
    thumbCache.set(id, b64);
    return b64;
  }

  // Grouped rows: a header row per group, then its files, as the back end pages them. Date groups
  // are named by the local midnight that starts them, in seconds since 1970.
  function groupKey(f, by) {
    const d = new Date(f.taken_date * 1000);
    if (by === 8) return String(new Date(d.getFullYear(), 0, 1).getTime() / 1000);
    if (by === 4) return String(f.rating);
    return String(new Date(d.getFullYear(), d.getMonth(), 1).getTime() / 1000);
  }
  function groupedRows(a) {
    const m = matching(a.params);
    const by = a.params?.groupBy ?? 3;
    const rows = [];
    const groups = [];
    let current = null;
    for (const f of m) {
      const key = groupKey(f, by);
      if (!current || current.groupId !== key) {
        current = { groupId: key, label: key, count: 0, size: 0, rowIndex: rows.length };
        groups.push(current);
        rows.push({ type: 'group', rowId: `group-row-${key}`, groupId: key, label: key, count: 0, size: 0 });
      }
      current.count++;
      current.size += f.size;
      rows.push({ type: 'item', rowId: `item-row-${f.id}`, groupId: key, fileIndex: rows.length - groups.length, file: f });
    }
    for (const r of rows) if (r.type === 'group') { const g = groups.find((x) => x.groupId === r.groupId); r.count = g.count; r.size = g.size; }
    const offset = a.offset || 0;
    return { rows: rows.slice(offset, offset + (a.limit || 0)), groups, totalItemCount: m.length, totalRowCount: rows.length,
      totalSize: m.reduce((s, f) => s + f.size, 0) };
  }

  // Folder trees: setup.folders lists the folder paths below the album roots; fetch_folder answers
  // a folder's direct subfolders, select_folder gives each path a stable id, renames move paths.
  const folderPaths = new Set(setup.folders || []);
  const folderIds = new Map();
  const subfolders = (path) => [...folderPaths].filter((p) => p.slice(0, p.lastIndexOf('/')) === path).sort();
  const folderNode = (path, recursive) => ({
    id: null, name: path.slice(path.lastIndexOf('/') + 1), path, created_at: 1700000000, modified_at: 1700000000, is_dir: true,
    is_expanded: false, has_subfolders: subfolders(path).length > 0,
    children: recursive ? subfolders(path).map((c) => folderNode(c, true)) : subfolders(path).map((c) => folderNode(c, false)),
  });
  function renameFolder(a) {
    const parent = a.folderPath.slice(0, a.folderPath.lastIndexOf('/'));
    const next = `${parent}/${a.newFolderName}`;
    for (const p of [...folderPaths]) {
      if (p === a.folderPath || p.startsWith(a.folderPath + '/')) { folderPaths.delete(p); folderPaths.add(next + p.slice(a.folderPath.length)); }
    }
    return next;
  }

  const generated = {
    fetch_folder: (a) => folderNode(a.path.replace(/\/$/, ''), !!a.isRecursive),
    select_folder: (a) => {
      if (!folderIds.has(a.folderPath)) folderIds.set(a.folderPath, 1000 + folderIds.size);
      return { id: folderIds.get(a.folderPath), album_id: a.albumId, path: a.folderPath, name: a.folderPath.slice(a.folderPath.lastIndexOf('/') + 1) };
    },
    rename_folder: renameFolder,
    create_folder: (a) => { const p = `${a.path.replace(/\/$/, '')}/${a.folderName}`; folderPaths.add(p); return p; },
    get_folder_favorite: () => false,
    get_folder_search_excluded: () => false,
    is_directory_accessible: () => true,
    list_album_subfolders: (a) => subfolders(a.path.replace(/\/$/, '')).map((p) => p.slice(p.lastIndexOf('/') + 1)),
    count_folder: () => [4, 60, 120000000, 4, 80000000, 64, 200000000],
    refresh_album_folders: () => ({ dirty_folder_count: 0, deleted_folder_count: 0, folder_path_migrations: [] }),
    get_grouped_query_rows: groupedRows,
    get_query_count_and_sum: (a) => { const m = matching(a.params); return [m.length, m.reduce((s, f) => s + f.size, 0)]; },
    get_query_files: (a) => matching(a.params).slice(a.offset || 0, (a.offset || 0) + (a.limit || 0)),
    get_query_file_ids: (a) => matching(a.params).map((f) => f.id),
    get_query_file_position: (a) => matching(a.params).findIndex((f) => f.id === a.fileId),
    get_query_time_line: () => [],
    get_persons_page: personsPage,
    get_face_stats: () => ({ total: 0, processed: 0, unprocessed: 0, faces: 0 }),
    is_face_indexing: () => [false, null],
    get_files_by_ids: (a) => (a.fileIds || []).map((id) => files[id - 1]).filter(Boolean),
    get_file_thumbs: (a) => (a.files || []).map((f) => ({ file_id: f.fileId, error_code: 0, thumb_data_base64: thumbData(f.fileId) })),
    get_all_albums: () => albums.map((x) => ({ is_accessible: true, ...x })),
    get_album: (a) => albums.find((x) => x.id === a.albumId) || null,
    get_library_visible_counts: () => ({ all: files.length, favorite: files.filter((f) => f.is_favorite).length, today: 0,
      rated: files.filter((f) => f.rating > 0).length, unrated: files.filter((f) => !f.rating).length,
      rating1: 1, rating2: 2, rating3: 3, rating4: 4, rating5: 5, pick: 1, reject: 2, unreviewed: 3 }),
  };
  const fixed = {
    get_app_config: { current_library_id: 'L1', libraries: [{ id: 'L1', name: 'Photos', hidden: false }], last_selected_item_index: 0 },
    get_current_library_state: null, save_library_state: null, is_database_corrupted: false, finish_startup: null,
    record_startup_stage: null, original_media_base_url: `${origin}/__media/`, get_system_region_locale: 'en-US',
    set_xmp_import_settings: null, get_package_info: { name: 'Vyx', version: '0.4.1' }, check_album_accessibility: true,
    get_album_visible_counts: {}, set_last_selected_item_index: null, check_gstreamer_available: true,
    'plugin:os|locale': 'en-US', 'plugin:os|platform': 'linux', 'plugin:window|get_all_windows': ['main'],
    'plugin:updater|check': null,
  };
  const answers = { ...fixed, ...(setup.commands || {}) };

  function answer(cmd, args) {
    if (Object.prototype.hasOwnProperty.call(answers, cmd)) return answers[cmd];
    if (generated[cmd]) return generated[cmd](args);
    if (cmd.startsWith('plugin:window|') || cmd.startsWith('plugin:webview|')) return null;
    throw `Command ${cmd} not found`;
  }

  function fire(event, payload) {
    for (const h of [...(listeners.get(event) || [])]) h({ event, payload });
  }

  window.__VYX_MOCK__ = {
    calls: log,
    fire,
    callsOf: (cmd) => log.filter((c) => c.cmd === cmd).map((c) => c.args),
    setAnswer: (cmd, value) => { answers[cmd] = value; },
    send: (id, message) => channels.get(id)?.(message),
  };
  window.__VYX_IPC__ = {
    label: setup.label || 'main',
    urls: { thumb: `${origin}/__thumb/`, preview: `${origin}/__preview/`, asset: `${origin}/__asset/`, app: `${origin}/` },
    invoke(cmd, args = {}) {
      log.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const delay = setup.delays && setup.delays[cmd];
      return new Promise((resolve, reject) => {
        const run = () => { try { resolve(answer(cmd, args)); } catch (e) { reject(e); } };
        if (delay) setTimeout(run, delay); else run();
      });
    },
    channel(onmessage) { const id = `__CHANNEL__:${nextChannel++}`; channels.set(id, onmessage); return id; },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    emit(event, payload, target) {
      if (!target || target === (setup.label || 'main')) setTimeout(() => fire(event, payload), 0);
      return Promise.resolve();
    },
  };
}
