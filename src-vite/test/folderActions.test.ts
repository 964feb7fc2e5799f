// @vitest-environment happy-dom
// The folder menu's move, copy and delete of a whole folder, and the import of chosen files into
// a folder, against the mock host: what is asked first, the one command sent, and what follows.
import { describe, expect, it } from 'vitest'
import { t } from '../src/i18n'
import { createFolderActions, type FolderActionDeps } from '../src/albums/folderActions'
import { createImports, type ImportProgress } from '../src/content/actions/imports'
import type { ActionDialogs } from '../src/content/actions/dialogs'
import { freshMockHost } from './contentFixture'

const host = freshMockHost()
const tr = (k: string, n?: Record<string, unknown>, p?: number) => (p === undefined ? t(k, n ?? {}) : t(k, n ?? {}, p))
const folder = { name: 'rome', path: '/p/trips/rome' }
const ALBUMS = [{ id: 1, path: '/p/trips' }, { id: 2, path: '/q/other' }]

function setup(o: { permanent?: boolean; picked?: string | null; conflict?: 'skip' | 'replace'; question?: boolean; taken?: string[] } = {}) {
  const log = { toasts: [] as [string, string][], asked: [] as string[], dropped: [] as string[], selected: [] as [number, string][], messages: [] as string[], scans: [] as number[], events: [] as string[] }
  const dialogs = {
    question: async (q) => (log.asked.push(`question:${q.title}`), o.question ?? true),
    conflict: async (q) => (log.asked.push(`conflict:${q.name}:${q.noKeepBoth ? 'no-keep-both' : ''}`), { policy: o.conflict ?? 'skip', applyAll: false }),
    moveTo: async () => ({ albumId: 2, folderId: 9, folderPath: '/q/other/in' }),
  } as ActionDialogs
  const deps: FolderActionDeps = {
    albumId: () => 1, libraryId: () => 'L1', deleteBehavior: () => (o.permanent ? 'permanent' : 'trash'), dialogs,
    pickFolder: async () => (o.picked === undefined ? '/q/other/in' : o.picked),
    message: async (text) => void log.messages.push(text),
    toast: (m, type) => void log.toasts.push([m, type]), t: tr,
    emit: (e) => void log.events.push(e),
    dropNode: (p) => void log.dropped.push(p),
    select: (a, p) => void log.selected.push([a, p]),
    queueScan: (a) => void log.scans.push(a),
    exists: async (p) => (o.taken ?? []).includes(p),
  }
  return { ops: createFolderActions(deps), log }
}

describe('deleting a folder', () => {
  it('to the trash: asked with the full path, sent with the identity, the folder leaves and its parent is selected', async () => {
    const mock = host()
    mock.on('prepare_folder_delete', '/p/trips/rome:2049:77:Some(5)')
    mock.on('delete_folder', { deletedCount: 3, canDeletePermanently: false, mayHavePartiallyCompleted: false, error: null })
    mock.on('get_all_albums', [])
    const { ops, log } = setup()
    await ops.deleteFolder(folder)
    expect(log.asked).toEqual([`question:${t('msgbox.move_to_trash.title')}`])
    expect(mock.callsOf('delete_folder')).toEqual([{ folderPath: '/p/trips/rome', libraryId: 'L1', expectedIdentity: '/p/trips/rome:2049:77:Some(5)' }])
    expect(log.dropped).toEqual(['/p/trips/rome'])
    expect(log.selected).toEqual([[1, '/p/trips']])
    expect(log.toasts).toEqual([[t('msgbox.move_to_trash.folder_success', { folder: 'rome' }), 'success']])
    expect(log.events).toEqual(['albums-refreshed', 'library-total-refreshed', 'refresh-content'])
  })

  it.each([
    ['a trash failure that may have moved some files says so in its message; the folder stays', false, { deletedCount: 0, canDeletePermanently: true, mayHavePartiallyCompleted: true, error: 'no trash here' }],
    ['a permanent delete of 0 files fails with its toast', true, 0],
    ['Cancel sends nothing', false, null],
  ])('%s', async (name, permanent, answer) => {
    const mock = host()
    mock.on('prepare_folder_delete', 'tok')
    mock.on(permanent ? 'delete_folder_permanently' : 'delete_folder', answer)
    const { ops, log } = setup({ permanent, question: answer !== null })
    await ops.deleteFolder(folder)
    expect(log.dropped).toEqual([])
    if (answer === null) return expect(mock.callsOf('delete_folder')).toEqual([])
    if (permanent) expect(log.toasts).toEqual([[t('msgbox.permanent_delete.folder_error'), 'error']])
    else {
      expect(log.messages).toHaveLength(1)
      expect(log.messages[0].split('\n\n')).toEqual([t('msgbox.move_to_trash.folder_error'), '/p/trips/rome', t('msgbox.trash_failed.folder_partial_warning'), 'no trash here'])
    }
  })
})

describe('moving and copying a folder', () => {
  it('into the folder it is in: told so, nothing sent; a taken name asks Skip or Replace and Skip sends nothing', async () => {
    const mock = host()
    mock.on('get_all_albums', ALBUMS)
    mock.on('move_folder', '/x')
    let r = setup({ picked: '/p/trips' })
    await r.ops.moveToFolder(folder)
    expect(r.log.toasts).toEqual([[t('msgbox.file_conflict.same_folder'), 'info']])
    r = setup({ taken: ['/q/other/in/rome'] })
    await r.ops.moveToFolder(folder)
    expect(r.log.asked).toEqual(['conflict:rome:no-keep-both'])
    expect(mock.callsOf('move_folder')).toEqual([])
  })

  it('into another album: move_folder with that album, then the folder is selected at its new place', async () => {
    const mock = host()
    mock.on('get_all_albums', ALBUMS)
    mock.on('move_folder', '/q/other/in/rome')
    mock.on('recount_album', null, { asIs: true })
    const { ops, log } = setup({ taken: ['/q/other/in/rome'], conflict: 'replace' })
    await ops.moveToFolder(folder)
    expect(mock.callsOf('move_folder')).toEqual([{ folderPath: '/p/trips/rome', newAlbumId: 2, newFolderPath: '/q/other/in', conflictPolicy: 'replace' }])
    expect(log.dropped).toEqual(['/p/trips/rome'])
    expect(log.selected).toEqual([[2, '/q/other/in/rome']])
    expect(mock.callsOf('recount_album')).toEqual([{ albumId: 1 }, { albumId: 2 }])
    expect(log.toasts).toEqual([[t('msgbox.move_to_folder.success', { source: 'rome', dest: 'in' }), 'success']])
  })

  it('out of the library: asked first; a refusal shows its cause and keeps the folder', async () => {
    const mock = host()
    mock.on('get_all_albums', ALBUMS)
    mock.on('move_folder_outside_library', () => {
      throw 'Permission denied'
    })
    const { ops, log } = setup({ picked: '/elsewhere' })
    await ops.moveToFolder(folder)
    expect(log.asked).toEqual([`question:${t('msgbox.move_to_folder.confirm_title')}`])
    expect(mock.callsOf('move_folder_outside_library')).toEqual([{ folderPath: '/p/trips/rome', newFolderPath: '/elsewhere', conflictPolicy: 'keep' }])
    expect(log.dropped).toEqual([])
    expect(log.toasts[0][0]).toMatch(/: Permission denied$/)
  })

  it('a copy into an album is scanned there; the source stays in the tree', async () => {
    const mock = host()
    mock.on('get_all_albums', ALBUMS)
    mock.on('copy_folder', '/q/other/in/rome')
    mock.on('recount_album', null, { asIs: true })
    const { ops, log } = setup()
    await ops.copyToFolder(folder)
    expect(mock.callsOf('copy_folder')).toEqual([{ folderPath: '/p/trips/rome', newFolderPath: '/q/other/in', newAlbumId: 2, conflictPolicy: 'keep' }])
    expect(log.scans).toEqual([2])
    expect(log.dropped).toEqual([])
    expect(log.events).toContain('refresh-content')
  })
})

describe('importing chosen files into a folder', () => {
  function imports(picked: string[]) {
    const shown: (ImportProgress | null)[] = []
    const toasts: [string, string][] = []
    let fire: () => void = () => undefined
    const d = createImports({
      libraryId: () => 'L1', emit: () => undefined, reloadInPlace: () => undefined, groupRawPairs: () => false,
      pickFiles: async () => picked, show: (p) => void shown.push(p), toast: (m, type) => void toasts.push([m, type]), t: tr,
      delay: (fn) => ((fire = fn), () => (fire = () => undefined)),
    })
    return { d, shown, toasts, elapse: () => fire() }
  }
  const formats = { image: ['jpg'], raw: ['dng'], video: ['mp4'], options: [] }

  it('a quick import shows no progress, only its toast', async () => {
    const mock = host()
    mock.on('get_supported_format_extensions', formats, { asIs: true })
    mock.on('is_directory_accessible', true)
    mock.on('select_folder', { id: 4 }, { asIs: true })
    mock.on('import_files', [])
    mock.on('recount_album', null, { asIs: true })
    const r = imports(['/in/a.jpg', '/in/b.jpg'])
    expect(await r.d.importInto({ albumId: 1, folderPath: '/p/trips' })).toBe(2)
    expect(r.shown).toEqual([null])
    expect(r.toasts).toEqual([[tr('msgbox.drop_import.success', { count: 2 }, 2), 'success']])
    expect(mock.callsOf('import_files')[0]).toMatchObject({ filePaths: ['/in/a.jpg', '/in/b.jpg'], folderId: 4, folderPath: '/p/trips', libraryId: 'L1' })
  })

  it('past 700 ms the progress shows from the channel; failures stay listed with the summary', async () => {
    const mock = host()
    mock.on('get_supported_format_extensions', formats, { asIs: true })
    mock.on('is_directory_accessible', true)
    mock.on('select_folder', { id: 4 }, { asIs: true })
    mock.on('recount_album', null, { asIs: true })
    let answer: (v: unknown) => void = () => undefined
    mock.on('import_files', () => new Promise((r) => (answer = r)), { asIs: true })
    const r = imports(['/in/a.jpg', '/in/b.jpg', '/in/c.jpg'])
    const done = r.d.importInto({ albumId: 1, folderPath: '/p/trips' })
    await new Promise((res) => setImmediate(res))
    const channel = String(mock.callsOf('import_files')[0].onProgress)
    mock.send(channel, '1')
    expect(r.shown).toEqual([])
    r.elapse()
    mock.send(channel, '2')
    expect(r.shown.map((p) => p && [p.processed, p.total])).toEqual([[1, 3], [2, 3]])
    answer([['/in/c.jpg', 'Unsupported file']])
    expect(await done).toBe(2)
    const last = r.shown.at(-1)!
    expect(last.failures).toEqual([['/in/c.jpg', 'Unsupported file']])
    expect(last.summary).toBe(tr('import_files.summary', { imported: 2, failed: 1 }))
  })

  it('an unreachable destination is refused before anything is sent', async () => {
    const mock = host()
    mock.on('get_supported_format_extensions', formats, { asIs: true })
    mock.on('is_directory_accessible', false)
    mock.on('import_files', [])
    const r = imports(['/in/a.jpg'])
    await r.d.importInto({ albumId: 1, folderPath: '/gone' })
    expect(r.toasts).toEqual([[t('import_files.destination_unavailable'), 'error']])
    expect(mock.callsOf('import_files')).toEqual([])
  })
})
