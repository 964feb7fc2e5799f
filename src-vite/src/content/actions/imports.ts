// "Import files…" of the folder menu: files chosen in the system's dialog are copied into the
// folder and indexed there. A short import says only how it went; one that takes longer than
// 700 ms shows its progress from the back end's channel, and its failures as path and error.
import { call } from '../../ipc/call'
import { createChannel } from '../../host'
import { refreshAfterChange, type RefreshDeps } from './refreshes'

export const IMPORT_PROGRESS_DELAY_MS = 700

export interface ImportTarget {
  albumId: number
  folderPath: string
}

/** What the progress dialog shows. */
export interface ImportProgress {
  processed: number
  total: number
  /** Set once the import has ended with failures: [path, error] each. */
  failures: [string, string][] | null
  summary: string
}

export interface ImportDeps extends RefreshDeps {
  groupRawPairs: () => boolean
  /** The system's file dialog, several files under one filter; null when cancelled. */
  pickFiles: (title: string, filter: { name: string; extensions: string[] }) => Promise<string[] | null>
  /** The progress dialog; null closes it. */
  show: (p: ImportProgress | null) => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
  /** Timers, replaced in tests. */
  delay?: (fn: () => void, ms: number) => () => void
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e))
const defaultDelay = (fn: () => void, ms: number) => {
  const id = setTimeout(fn, ms)
  return () => clearTimeout(id)
}

export function createImports(d: ImportDeps) {
  const delay = d.delay ?? defaultDelay
  let running = false

  async function extensions(): Promise<string[]> {
    const f = await call<Record<string, unknown> | null>('get_supported_format_extensions', {}).catch(() => null)
    const list = (k: string) => (Array.isArray(f?.[k]) ? (f![k] as unknown[]).map(String) : [])
    return [...new Set([...list('image'), ...list('raw'), ...list('video')].map((e) => e.replace(/^\./, '').toLowerCase()))]
  }

  /** The folder's record id, once it is known to be reachable; null when it is not. */
  async function destination(t: ImportTarget): Promise<number | null> {
    const reachable = await call<boolean>('is_directory_accessible', { path: t.folderPath }).catch(() => false)
    if (reachable !== true) return null
    const folder = await call<{ id?: number } | null>('select_folder', { albumId: t.albumId, folderPath: t.folderPath }).catch(() => null)
    return folder && typeof folder.id === 'number' && folder.id > 0 ? folder.id : null
  }

  async function importInto(target: ImportTarget): Promise<number> {
    if (running) return 0
    running = true
    try {
      const exts = await extensions()
      if (exts.length === 0) {
        d.toast(d.t('import_files.formats_failed'), 'error')
        return 0
      }
      const paths = await d.pickFiles(d.t('import_files.title'), { name: d.t('import_files.media'), extensions: exts })
      if (!paths || paths.length === 0) return 0
      const folderId = await destination(target)
      if (folderId === null) {
        d.toast(d.t('import_files.destination_unavailable'), 'error')
        return 0
      }
      const progress: ImportProgress = { processed: 0, total: paths.length, failures: null, summary: '' }
      let shown = false
      const cancelShow = delay(() => {
        shown = true
        d.show({ ...progress })
      }, IMPORT_PROGRESS_DELAY_MS)
      const channel = createChannel<string>((m) => {
        const n = Number(m)
        if (!Number.isFinite(n)) return
        progress.processed = Math.min(progress.total, n)
        if (shown) d.show({ ...progress })
      })
      let failures: [string, string][]
      try {
        const answer = await call<[string, string][]>('import_files', {
          libraryId: d.libraryId(), filePaths: paths, folderId, folderPath: target.folderPath,
          groupRawJpegPairs: d.groupRawPairs(), onProgress: channel.id,
        })
        failures = Array.isArray(answer) ? answer : []
      } catch (e) {
        cancelShow()
        d.show(null)
        d.toast(errorText(e), 'error')
        return 0
      }
      cancelShow()
      const imported = Math.max(0, paths.length - failures.length)
      if (failures.length > 0) {
        // The failures stay in the dialog, path and error each, until it is closed.
        const summary = d.t('import_files.summary', { imported, failed: failures.length })
        d.show({ processed: paths.length, total: paths.length, failures, summary })
        d.toast(summary, 'warning')
      } else {
        d.show(null)
        d.toast(d.t('msgbox.drop_import.success', { count: imported }, imported), 'success')
      }
      if (imported > 0) await refreshAfterChange(d, [target.albumId])
      return imported
    } finally {
      running = false
    }
  }

  return { importInto, running: () => running }
}
