// @vitest-environment happy-dom
// The file actions that change files: deletes and their questions, renames, moves and copies
// with their conflicts, the transfer batch and its grouping, and the keys of the questions that
// must not be confirmed by accident.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { i18n, t } from '../src/i18n'
import { createDeletes, deleteCount } from '../src/content/actions/deletes'
import { createTransfers, groupKey, runGrouped } from '../src/content/actions/transfers'
import { createRename, validBatchOptions } from '../src/content/actions/rename'
import { unitOf } from '../src/content/actions/units'
import { safeKeyOutcome } from '../src/content/actions/safeKeys'
import type { ActionDialogs, ConflictAnswer } from '../src/content/actions/dialogs'
import FileDeleteDialog from '../src/components/dialogs/FileDeleteDialog.vue'
import BatchRenameDialog from '../src/components/dialogs/BatchRenameDialog.vue'
import MessageBox from '../src/components/MessageBox.vue'
import type { AFile } from '../src/content/sources'
import { file, freshMockHost, wait } from './contentFixture'

const host = freshMockHost()

const live = (id: number) => file(id, { file_path: `/p/IMG_${id}.HEIC`, name: `IMG_${id}.HEIC`, media_subtype: 'live_photo', live_photo_video_id: id + 100, live_photo_video_path: `/p/IMG_${id}.MOV`, album_id: 1 })
const rawPair = (id: number, ext = 'JPG') => file(id, { file_path: `/p/R_${id}.DNG`, name: `R_${id}.DNG`, file_type: 3, media_subtype: 'raw_jpeg_pair', live_photo_video_id: id + 100, live_photo_video_path: `/p/R_${id}.${ext}`, album_id: 1 })
const plain = (id: number, name = `f${id}.jpg`, dir = '/p') => file(id, { file_path: `${dir}/${name}`, name, album_id: 1 })

function fakeDialogs(o: Partial<ActionDialogs> = {}): ActionDialogs & { asked: string[] } {
  const asked: string[] = []
  const note = <T>(kind: string, v: T) => {
    asked.push(kind)
    return Promise.resolve(v)
  }
  return {
    asked,
    confirmDelete: (q) => note('delete', 'both'),
    conflict: () => note<ConflictAnswer>('conflict', { policy: 'skip', applyAll: false }),
    question: () => note('question', true),
    rename: () => note('rename', undefined),
    batchRename: () => note('batchRename', null),
    moveTo: () => note('moveTo', null),
    ...o,
  }
}

function common(files: AFile[], dialogs: ActionDialogs, extra: Record<string, unknown> = {}) {
  const toasts: [string, string][] = []
  const emitted: [string, unknown][] = []
  const removed: number[][] = []
  return {
    toasts, emitted, removed,
    deps: {
      libraryId: () => 'L1',
      targets: async () => files,
      groupRawPairs: () => true,
      unavailable: () => false,
      dialogs,
      removed: (ids: number[]) => removed.push(ids),
      moved: (ids: number[]) => removed.push(ids),
      toast: (m: string, type: string) => toasts.push([m, type]),
      t: (k: string, n?: Record<string, unknown>, p?: number) => (p === undefined ? t(k, n ?? {}) : t(k, n ?? {}, p)),
      emit: (e: string, p?: unknown) => emitted.push([e, p]),
      reloadInPlace: () => undefined,
      focusedIndex: () => 0,
      askLargeBatch: async () => true,
      pickFolder: async () => '/dest',
      libraryFolderAt: async () => ({ folderId: 7, albumId: 2 }),
      ...extra,
    },
  }
}

const deleted = (ids: number[], trashFailed: number[] = [], failedCount = 0) => ({ deletedFileIds: ids, failedCount, trashFailedFileIds: trashFailed })

describe('deleting', () => {
  it.each([
    ['a Live Photo to the trash', [live(1)], false, 'both', true, 2],
    ['a RAW pair with the scope "raw"', [rawPair(1)], false, 'raw', true, 1],
    ['a RAW pair with both sides', [rawPair(1)], true, 'both', true, 2],
    ['one file alone to the trash', [plain(1)], false, 'both', false, 1],
    ['one file alone for good', [plain(1)], true, 'both', true, 1],
    ['a Live Photo and a file', [live(1), plain(2)], false, 'both', true, 3],
  ] as const)('%s: asked %#', async (_, files, permanently, scope, asks, count) => {
    const mock = host()
    mock.on('batch_delete_files', (a: any) => deleted(a.files.map((f: any) => f.fileId)))
    mock.on('recount_album', null, { asIs: true })
    let asked: any = null
    const c = common([...files], fakeDialogs({ confirmDelete: async (q) => ((asked = q), scope) }))
    await createDeletes(c.deps as any).run(permanently)
    expect(!!asked).toBe(asks)
    if (asked) expect(asked.countFor(scope)).toBe(count)
    const [sent] = mock.callsOf('batch_delete_files') as any[]
    expect(sent.permanently).toBe(permanently)
    expect(sent.selection).toMatchObject({ libraryId: 'L1', scope })
    expect(sent.selection.companions).toEqual(files.map((f: any) => (f.live_photo_video_id ? { fileId: f.live_photo_video_id, filePath: f.live_photo_video_path } : null)))
    expect(c.emitted.find(([e]) => e === 'files-deleted')?.[1]).toMatchObject({ source: 'content', fileIds: files.map((f) => f.id) })
  })

  it('counts a unit with a partner twice and a RAW pair cut to one side once', () => {
    const units = [unitOf(live(1), true), unitOf(rawPair(2), true), unitOf(rawPair(3), false), unitOf(plain(4), true)]
    expect([deleteCount(units, 'both'), deleteCount(units, 'raw'), deleteCount(units, 'companion')]).toEqual([6, 5, 5])
  })

  it('offers what the trash refused for deletion for good at once, and sends nothing when cancelled', async () => {
    const mock = host()
    mock.on('batch_delete_files', (a: any) => (a.permanently ? deleted([2]) : deleted([1], [2])))
    mock.on('recount_album', null, { asIs: true })
    const questions: any[] = []
    const c = common([plain(1), plain(2)], fakeDialogs({ question: async (q) => (questions.push(q), true) }))
    await createDeletes(c.deps as any).run(false)
    expect(questions).toHaveLength(1)
    expect(questions[0]).toMatchObject({ safe: true, message: t('msgbox.file_delete.trash_unavailable') })
    const calls = mock.callsOf('batch_delete_files') as any[]
    expect(calls.map((x) => [x.permanently, x.files.map((f: any) => f.fileId)])).toEqual([[false, [1, 2]], [true, [2]]])
    expect(c.removed.flat()).toEqual([1, 2])

    const cancelled = common([plain(1), plain(2)], fakeDialogs({ confirmDelete: async () => null }))
    await createDeletes(cancelled.deps as any).run(true)
    expect(mock.callsOf('batch_delete_files')).toHaveLength(2)
  })

  it.each([
    ['original_unavailable: /p/f1.jpg', 'offline.requires_original'],
    ['Library changed', 'msgbox.move_to_trash.files_error'],
  ])('a refusal "%s" shows %s and removes nothing', async (error, key) => {
    const mock = host()
    mock.on('batch_delete_files', () => {
      throw error
    })
    const c = common([plain(1), plain(2)], fakeDialogs())
    await createDeletes(c.deps as any).run(false)
    expect(c.toasts.map(([m]) => m)).toEqual([t(key)])
    expect(c.removed).toEqual([])
  })
})

describe('moving and copying', () => {
  it('asks once for one conflict; Replace for all replaces later conflicts unasked', async () => {
    const mock = host()
    mock.on('begin_file_transfer_batch', 5)
    mock.on('end_file_transfer_batch', null)
    mock.on('move_file', (a: any) => `/dest/${a.filePath.split('/').pop()}`, { asIs: true })
    mock.on('recount_album', null, { asIs: true })
    const taken = new Set(['/dest/f2.jpg', '/dest/f3.jpg'])
    let asks = 0
    const dialogs = fakeDialogs({ conflict: async () => (asks++, { policy: 'replace', applyAll: true }) })
    const c = common([plain(1), plain(2), plain(3)], dialogs, { exists: async (p: string) => taken.has(p) })
    await createTransfers(c.deps as any).toFolder(true)
    expect(asks).toBe(1)
    expect((mock.callsOf('move_file') as any[]).map((x) => [x.fileId, x.conflictPolicy, x.batchId])).toEqual([[1, 'keep_both', 5], [2, 'replace', 5], [3, 'replace', 5]])
    expect(mock.callsOf('end_file_transfer_batch')).toEqual([{ batchId: 5 }])
  })

  it('a move into its own folder stops with the same-folder notice and moves nothing', async () => {
    const mock = host()
    mock.on('begin_file_transfer_batch', 1)
    const c = common([plain(1, 'f1.jpg', '/dest')], fakeDialogs(), { exists: async () => true })
    await createTransfers(c.deps as any).toFolder(true)
    expect(c.toasts).toEqual([[t('msgbox.file_conflict.same_folder'), 'info']])
    expect(mock.callsOf('move_file')).toEqual([])
    expect(mock.callsOf('begin_file_transfer_batch')).toEqual([])
  })

  it('a rejected unit stays listed with its cause in the toast, the others leave, and the batch ends once', async () => {
    const mock = host()
    mock.on('begin_file_transfer_batch', 9)
    mock.on('end_file_transfer_batch', null)
    mock.on('move_file', (a: any) => {
      if (a.fileId === 2) throw 'Permission denied'
      return `/dest/f${a.fileId}.jpg`
    }, { asIs: true })
    mock.on('recount_album', null, { asIs: true })
    const c = common([plain(1), plain(2), plain(3)], fakeDialogs(), { exists: async () => false })
    await createTransfers(c.deps as any).toFolder(true)
    expect(c.removed).toEqual([[1, 3]])
    const [[text, type]] = c.toasts
    expect(type).toBe('error')
    expect(text).toBe(`${t('msgbox.move_to_folder.success', { source: t('toolbar.filter.select_count', { count: '2' }, 2), dest: 'dest' })} ${t('msgbox.move_to_folder.error', { source: 'f2.jpg', dest: 'dest' }).replace(/\.$/, '')}: Permission denied`)
    expect(mock.callsOf('end_file_transfer_batch')).toHaveLength(1)
  })

  it('moving out of the library asks first, on Cancel nothing moves', async () => {
    const mock = host()
    const questions: any[] = []
    const c = common([plain(1)], fakeDialogs({ question: async (q) => (questions.push(q), false) }), { libraryFolderAt: async () => null })
    await createTransfers(c.deps as any).toFolder(true)
    expect(questions[0]).toMatchObject({ safe: true, title: t('msgbox.move_to_folder.confirm_title') })
    expect(mock.calls.map((x) => x.cmd)).toEqual([])
  })

  it('copies into the library are recorded; a copy that could not be is counted apart', async () => {
    const mock = host()
    mock.on('begin_file_transfer_batch', 3)
    mock.on('end_file_transfer_batch', null)
    mock.on('copy_file', (a: any) => `/dest/${a.filePath.split('/').pop()}`, { asIs: true })
    mock.on('add_file_to_db', (a: any) => (a.filePath.endsWith('f2.jpg') ? null : file(50)), { asIs: true })
    mock.on('recount_album', null, { asIs: true })
    const c = common([plain(1), plain(2)], fakeDialogs(), { exists: async () => false })
    await createTransfers(c.deps as any).toFolder(false)
    expect((mock.callsOf('add_file_to_db') as any[]).map((x) => x.folderId)).toEqual([7, 7])
    expect(c.toasts.map(([, type]) => type)).toEqual(['success', 'warning'])
    expect(c.emitted.map(([e]) => e)).toContain('refresh-content')
    expect(c.removed).toEqual([])
  })

  it('never runs two files of one name at once nor more than eight names', async () => {
    // 20 units under 12 names; "é" composed and decomposed are one name.
    const names = Array.from({ length: 20 }, (_, i) => (i % 12 === 0 ? (i === 0 ? 'caf\u00e9.jpg' : 'cafe\u0301.jpg') : `n${i % 12}.jpg`))
    const running = new Map<string, number>()
    let most = 0
    const releases: (() => void)[] = []
    const work = async (name: string) => {
      const k = groupKey(name)
      expect(running.get(k) ?? 0).toBe(0)
      running.set(k, 1)
      most = Math.max(most, running.size)
      await new Promise<void>((r) => releases.push(r))
      running.delete(k)
    }
    const done = runGrouped(names, groupKey, work)
    for (let i = 0; i < 40 && (releases.length > 0 || running.size > 0); i++) {
      await flushPromises()
      releases.splice(0).forEach((r) => r())
    }
    await done
    expect(new Set(names.map(groupKey)).size).toBe(12)
    expect(most).toBe(8)
  })
})

describe('renaming', () => {
  it.each([
    [{ name: 'Trip', start: 1, digits: 2 }, true],
    [{ name: 'Trip', start: 0, digits: 2 }, false],
    [{ name: 'Trip', start: 4294967296, digits: 0 }, false],
    [{ name: ' ', start: 1, digits: 0 }, false],
    [{ name: 'a/b', start: 1, digits: 0 }, false],
    [{ name: 'Trip', start: 1, digits: 7 }, false],
  ])('options %j are valid: %s', (o, ok) => expect(!!validBatchOptions(o)).toBe(ok))

  it('one file keeps its extension apart; an error keeps the box open with the cause', async () => {
    const mock = host()
    mock.on('rename_file', (a: any) => {
      if (a.newName === 'taken.jpg') throw 'A file named taken.jpg already exists'
      return `/p/${a.newName}`
    })
    const answers: (string | null)[] = []
    const f = plain(1, 'IMG_1.jpg')
    const renamed: string[] = []
    const c = common([f], fakeDialogs({
      rename: async (q, submit) => {
        expect([q.base, q.extension]).toEqual(['IMG_1', 'jpg'])
        answers.push(await submit('IMG_1'), await submit('taken'), await submit('Beach'))
      },
    }), { selectionMode: () => false, renamed: (_f: AFile, p: string) => renamed.push(p), batchRenamed: () => undefined })
    await createRename(c.deps as any).run()
    expect(answers).toEqual([null, `${t('msgbox.rename_file.error')}: A file named taken.jpg already exists`, null])
    expect((mock.callsOf('rename_file') as any[]).map((x) => x.newName)).toEqual(['taken.jpg', 'Beach.jpg'])
    expect(renamed).toEqual(['/p/Beach.jpg'])
  })

  it('the batch dialog previews 200 ms after a change; start 0 is invalid and turns Rename off', async () => {
    const mock = host()
    const items = [{ id: 1, oldName: 'f1.jpg', newName: 'Trip_1.jpg', companions: 0 }, { id: 2, oldName: 'f2.jpg', newName: 'Trip_2.jpg', companions: 1 }]
    mock.on('preview_batch_rename', { items, errors: [] })
    mock.on('batch_rename_files', { items, errors: [] })
    const w = mount(BatchRenameDialog, { props: { q: { libraryId: 'L1', files: [plain(1), plain(2)] } }, global: { plugins: [i18n] }, attachTo: document.body })
    await flushPromises()
    expect(mock.callsOf('preview_batch_rename')).toHaveLength(1)
    const ok = () => w.find('[data-testid="batch-rename-ok"]').element as HTMLButtonElement
    expect(ok().disabled).toBe(false)
    await w.find('[data-testid="batch-rename-start"]').setValue('0')
    await wait(250)
    await flushPromises()
    expect(w.find('[data-testid="batch-rename-invalid"]').text()).toBe(t('msgbox.batch_rename.invalid'))
    expect(ok().disabled).toBe(true)
    expect(mock.callsOf('preview_batch_rename')).toHaveLength(1)
    await w.find('[data-testid="batch-rename-start"]').setValue('3')
    await wait(100)
    expect(mock.callsOf('preview_batch_rename')).toHaveLength(1)
    await wait(150)
    await flushPromises()
    expect((mock.callsOf('preview_batch_rename') as any[])[1].options).toEqual({ name: 'f1', start: 3, digits: 0 })
    await w.find('[data-testid="batch-rename-ok"]').trigger('click')
    await flushPromises()
    expect((mock.callsOf('batch_rename_files') as any[])[0].expected).toEqual(items)
    expect(w.emitted('answer')?.[0]).toEqual([{ items, errors: [] }])
    w.unmount()
  })
})

describe('questions that cannot be slipped past', () => {
  it.each([
    [{ key: 'Enter' }, 'cancel', 'cancel'],
    [{ key: 'Enter' }, 'confirm', 'confirm'],
    [{ key: 'Enter', repeat: true }, 'confirm', 'swallow'],
    [{ key: ' ', repeat: true }, 'confirm', 'swallow'],
    [{ key: 'Delete', repeat: true }, 'cancel', 'pass'],
    [{ key: 'Escape' }, 'confirm', 'cancel'],
    [{ key: 'Enter' }, 'other', 'swallow'],
  ] as const)('%j with the focus on %s: %s', (e, focused, outcome) => expect(safeKeyOutcome(e, focused)).toBe(outcome))

  const key = (k: string, repeat = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, repeat, bubbles: true, cancelable: true }))

  it('Enter at a permanent delete\'s opening cancels; a held Del or Enter never confirms', async () => {
    const q = { permanent: true, shown: [plain(1), plain(2)], countFor: () => 2, rawPairs: false, companionFormat: null, mixed: false }
    const w = mount(FileDeleteDialog, { props: { q }, global: { plugins: [i18n] }, attachTo: document.body })
    await flushPromises()
    expect(document.activeElement?.getAttribute('data-testid')).toBe('delete-cancel')
    key('Delete', true)
    key('Enter', true)
    expect(w.emitted('answer')).toBeUndefined()
    key('Enter')
    expect(w.emitted('answer')).toEqual([[null]])
    w.unmount()

    const again = mount(FileDeleteDialog, { props: { q }, global: { plugins: [i18n] }, attachTo: document.body })
    await flushPromises()
    ;(again.find('[data-testid="delete-confirm"]').element as HTMLButtonElement).focus()
    key('Enter', true)
    expect(again.emitted('answer')).toBeUndefined()
    key('Enter')
    expect(again.emitted('answer')).toEqual([['both']])
    again.unmount()
  })

  it('a safe message box starts on Cancel and Escape cancels', async () => {
    const w = mount(MessageBox, { props: { title: 'x', message: 'y', safe: true }, global: { plugins: [i18n] }, attachTo: document.body })
    await flushPromises()
    expect(document.activeElement?.getAttribute('data-testid')).toBe('msgbox-cancel')
    key('Enter', true)
    expect(w.emitted('ok')).toBeUndefined()
    key('Escape')
    expect(w.emitted('cancel')).toHaveLength(1)
    expect(w.emitted('ok')).toBeUndefined()
    w.unmount()
  })
})
