// Opening the targets in an application of the user's: images (RAW too) and videos each have
// their own list, so a selection of both kinds is refused; every original is checked first.
import { call } from '../../ipc/call'
import type { ExternalApp, ExternalAppKind } from '../../settings/defaults'
import type { AFile } from '../sources'
import type { ActionDialogs } from './dialogs'

export const ACCESS_CHECKS_AT_ONCE = 8
export const MANY_FILES = 100

export interface ExternalAppDeps {
  targets: () => Promise<AFile[] | null>
  unavailable: (files: AFile[]) => boolean
  apps: (kind: ExternalAppKind) => ExternalApp[]
  defaultApp: (kind: ExternalAppKind) => ExternalApp | null
  dialogs: ActionDialogs
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
}

/** "image" for images and RAW files, "video" for videos, null for a mix (or nothing known). */
export function kindOf(files: AFile[]): ExternalAppKind | null {
  const kinds = new Set(files.map((f) => (f.file_type === 2 ? 'video' : f.file_type === 1 || f.file_type === 3 ? 'image' : 'other')))
  if (kinds.size !== 1) return null
  const [k] = kinds
  return k === 'other' ? null : (k as ExternalAppKind)
}

/** Every path answers `check_file_accessibility` true; at most eight checks run at once. */
export async function allAccessible(paths: string[], limit = ACCESS_CHECKS_AT_ONCE): Promise<boolean> {
  for (let i = 0; i < paths.length; i += limit) {
    const answers = await Promise.all(paths.slice(i, i + limit).map((filePath) => call<boolean>('check_file_accessibility', { filePath }).catch(() => false)))
    if (answers.some((ok) => ok !== true)) return false
  }
  return true
}

export function createExternalApps(d: ExternalAppDeps) {
  /** Opens with the application of that id, or the kind's default one. */
  async function open(appId?: string) {
    const files = await d.targets()
    if (files === null) return d.toast(d.t('info_panel.selection_load_failed'), 'warning')
    if (files.length === 0) return
    const paths = files.map((f) => String(f.file_path ?? '')).filter(Boolean)
    if (d.unavailable(files) || !(await allAccessible(paths))) return d.toast(d.t('offline.requires_original'), 'warning')
    const kind = kindOf(files)
    if (!kind) return d.toast(d.t('tooltip.open_external.mixed_selection'), 'warning')
    const app = (appId ? d.apps(kind).find((a) => a.id === appId) : null) ?? (appId ? null : d.defaultApp(kind))
    if (!app) return d.toast(d.t('tooltip.open_external.no_app'), 'warning')
    if (paths.length > MANY_FILES) {
      const ok = await d.dialogs.question({
        title: d.t('msgbox.open_external_many.title', { count: paths.length }, paths.length),
        message: d.t('msgbox.open_external_many.message'),
        ok: d.t('msgbox.open_external_many.ok'),
      })
      if (!ok) return
    }
    try {
      await call('open_files_with_app', { filePaths: paths, appPath: app.path })
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e)
      d.toast(d.t(text.includes('File is online-only') ? 'offline.requires_original' : 'tooltip.open_external.failed'), 'error')
    }
  }
  return { open }
}
