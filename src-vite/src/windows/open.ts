// Opening the four secondary windows from the main window. Each is created hidden and shows
// itself (viewer, settings) or is shown once the host reports it created (editor, montage).
import { emitTo, windows, type WindowOptions } from '../host'
import { isMac } from '../platform'
import { t } from '../i18n'
import { dialogs } from '../host'
import { useConfigStore } from '../stores/config'
import { FILE_KIND_IMAGE, FILE_KIND_RAW, FILE_KIND_VIDEO } from '../media/urls'

export { MONTAGE_MAX_FILES } from '../montage/opening'
import { MONTAGE_MAX_FILES, MONTAGE_MIN_FILES } from '../montage/opening'

const frame = (): Partial<WindowOptions> => (isMac() ? { decorations: true } : { decorations: false, transparent: true })

export function buildQuery(params: Record<string, unknown>): string {
  const q = Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `${k}=${encodeURIComponent(String(v))}`)
  return q.length ? `?${q.join('&')}` : ''
}

let viewerOpen = false
export const isViewerOpen = () => viewerOpen
export const markViewerClosed = () => {
  viewerOpen = false
}

/** Moves an open viewer to the file; creates one only when the caller asks for a new window. */
export async function openImageViewer(
  params: Record<string, unknown>,
  o: { newWindow?: boolean; onCreate?: () => void; knownClosed?: boolean } = {},
): Promise<void> {
  try {
    // A caller that has just asked whether the window exists says so: one round trip less.
    if (!o.knownClosed && (await windows.exists('imageviewer'))) {
      await emitTo('imageviewer', 'update-img', params)
      return
    }
    if (!o.newWindow) return
    viewerOpen = true
    o.onCreate?.()
    await windows.create('imageviewer', {
      url: `/image-viewer${buildQuery(params)}`,
      title: 'Image Viewer',
      width: 1200,
      height: 800,
      minWidth: 800,
      minHeight: 600,
      resizable: true,
      zoomHotkeysEnabled: true,
      ...frame(),
    })
  } catch (e) {
    console.error('Failed to open image viewer:', e)
  }
}

export async function openImageEditor(file: { id: number; file_type: number }, reachable: boolean): Promise<void> {
  if (file.file_type !== FILE_KIND_IMAGE && file.file_type !== FILE_KIND_RAW) return
  if (!reachable) return
  try {
    if (await windows.exists('imageeditor')) {
      await emitTo('imageeditor', 'update-file', { fileId: file.id })
      await windows.show('imageeditor')
      await windows.setFocus('imageeditor')
      return
    }
    await windows.create('imageeditor', {
      url: `/image-editor${buildQuery({ fileId: file.id })}`,
      title: 'Image Editor',
      width: 1100,
      height: 700,
      minWidth: 800,
      minHeight: 500,
      resizable: true,
      maximizable: false,
      ...frame(),
    })
    // The host answers the creation once the window exists: show it then.
    await windows.show('imageeditor').catch((e) => console.error('Failed to show image editor:', e))
  } catch (e) {
    console.error('Failed to open image editor:', e)
  }
}

let montageCreating = false

/**
 * The montage of the selection (videos left out): at least 2 photos, the first 100 at most. A
 * montage window already open is brought back instead.
 */
export async function openMontage(files: { id: number; file_type?: number | null }[]): Promise<void> {
  if (montageCreating) return
  montageCreating = true
  try {
    if (await windows.exists('montage')) {
      await windows.unminimize('montage')
      await windows.setFocus('montage')
      return
    }
    const photos = files.filter((f) => f.file_type !== FILE_KIND_VIDEO)
    if (photos.length < MONTAGE_MIN_FILES) {
      void dialogs.message(t('msgbox.montage.not_enough_photos'), { title: 'Vyx', kind: 'warning' }).catch(() => undefined)
      return
    }
    if (photos.length > MONTAGE_MAX_FILES) {
      void dialogs
        .message(t('msgbox.montage.too_many_photos', { count: MONTAGE_MAX_FILES }), { title: 'Vyx', kind: 'warning' })
        .catch(() => undefined)
    }
    const ids = photos.slice(0, MONTAGE_MAX_FILES).map((f) => f.id)
    const [size, pos, scale] = await Promise.all([
      windows.innerSize('main'),
      windows.outerPosition('main'),
      windows.scaleFactor('main').catch(() => 1),
    ])
    await windows.create('montage', {
      url: `/montage?fileIds=${ids.join(',')}`,
      title: 'Montage',
      width: Math.round(size.width / (scale || 1)),
      height: Math.round(size.height / (scale || 1)),
      x: Math.round(pos.x / (scale || 1)),
      y: Math.round(pos.y / (scale || 1)),
      minWidth: 800,
      minHeight: 500,
      resizable: true,
      maximizable: false,
      ...frame(),
    })
    await windows.show('montage').catch((e) => console.error('Failed to show montage:', e))
  } catch (e) {
    console.error('Failed to open montage:', e)
  } finally {
    montageCreating = false
  }
}

export function settingsWindowSize(scale: number): number {
  return Math.round(640 * scale)
}

async function createSettingsWindow(scale: number) {
  const side = settingsWindowSize(scale)
  await windows.create('settings', {
    url: '/settings',
    title: 'Settings',
    width: side,
    height: side,
    minWidth: side,
    minHeight: side,
    resizable: true,
    maximizable: false,
    ...frame(),
  })
}

export async function openSettings(tabIndex?: number): Promise<void> {
  const config = useConfigStore()
  if (tabIndex !== undefined) {
    config.setSettingsTabIndex(tabIndex)
    void emitTo('settings', 'settings-settingsTabIndex-changed', tabIndex).catch(() => undefined)
  }
  try {
    if (await windows.exists('settings')) {
      try {
        if (!isMac()) await windows.unminimize('settings')
        await windows.show('settings')
        await windows.setFocus('settings')
        return
      } catch (e) {
        console.error('Failed to show existing settings window, recreating:', e)
        await windows.destroy('settings').catch(() => undefined)
      }
    }
    await createSettingsWindow(config.settings.scale ?? 1)
  } catch (e) {
    console.error('Failed to open settings:', e)
  }
}
