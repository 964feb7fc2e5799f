// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../src/host'
import { openImageEditor, openImageViewer, openMontage, openSettings } from '../src/windows/open'
import { useConfigStore } from '../src/stores/config'
import { createMockHost, windowCommands, type MockHost } from './mock-host'

let mock: MockHost
let open: string[]
beforeEach(() => {
  setActivePinia(createPinia())
  open = ['main']
  mock = createMockHost({
    commands: {
      ...windowCommands(open),
      'plugin:window|unminimize': null,
      'plugin:window|inner_size': { width: 1600, height: 1000 },
      'plugin:window|outer_position': { x: 20, y: 40 },
      'plugin:window|scale_factor': 2,
      'plugin:dialog|message': null,
    },
  })
  setBridge(mock.bridge)
})
afterEach(() => setBridge(null))

const created = () => mock.callsOf('plugin:webview|create_webview_window').map((a: any) => a.options)

describe('secondary windows', () => {
  it('moves an open viewer to the new file instead of opening a second one', async () => {
    await openImageViewer({ fileId: 5, fileIndex: 0, fileCount: 3 }, { newWindow: true })
    expect(created()).toHaveLength(1)
    expect(created()[0]).toMatchObject({ label: 'imageviewer', title: 'Image Viewer', width: 1200, height: 800, visible: false })
    expect(created()[0].url).toBe('/image-viewer?fileId=5&fileIndex=0&fileCount=3')
    await openImageViewer({ fileId: 6 }, { newWindow: true })
    expect(created()).toHaveLength(1)
    expect(mock.emitted.filter((e) => e.event === 'update-img')).toEqual([
      { event: 'update-img', payload: { fileId: 6 }, target: 'imageviewer' },
    ])
  })

  it('uses the first 100 of 150 photos for a montage, warns once, and sizes it like the main window', async () => {
    const files = Array.from({ length: 150 }, (_, i) => ({ id: i + 1, file_type: 1 }))
    await openMontage([...files, { id: 999, file_type: 2 }])
    const m = created()[0]
    expect(m.url).toBe(`/montage?fileIds=${files.slice(0, 100).map((f) => f.id).join(',')}`)
    expect(m).toMatchObject({ width: 800, height: 500, x: 10, y: 20, minWidth: 800, minHeight: 500, maximizable: false })
    const warnings = mock.callsOf('plugin:dialog|message')
    expect(warnings).toHaveLength(1)
    expect(warnings[0].message).toBe('Only the first 100 photos are used in the collage.')
    expect(mock.callsOf('plugin:window|show')).toEqual([{ label: 'montage' }])
  })

  it('refuses a montage of fewer than two photos', async () => {
    await openMontage([{ id: 1, file_type: 1 }, { id: 2, file_type: 2 }])
    expect(created()).toHaveLength(0)
    expect(mock.callsOf('plugin:dialog|message')[0].message).toBe('Select at least 2 photos to create a collage.')
  })

  it('opens the editor only for reachable images and RAW files', async () => {
    await openImageEditor({ id: 1, file_type: 2 }, true)
    await openImageEditor({ id: 1, file_type: 1 }, false)
    expect(created()).toHaveLength(0)
    await openImageEditor({ id: 7, file_type: 3 }, true)
    expect(created()[0]).toMatchObject({ label: 'imageeditor', url: '/image-editor?fileId=7', width: 1100, height: 700 })
    await openImageEditor({ id: 8, file_type: 1 }, true)
    expect(mock.emitted.find((e) => e.event === 'update-file')).toEqual({ event: 'update-file', payload: { fileId: 8 }, target: 'imageeditor' })
  })

  it('sizes the settings window by the interface scale and reuses an open one', async () => {
    useConfigStore().settings.scale = 1.1
    await openSettings(3)
    expect(created()[0]).toMatchObject({ label: 'settings', url: '/settings', width: 704, height: 704, minWidth: 704 })
    expect(useConfigStore().settings.tabIndex).toBe(3)
    await openSettings()
    expect(created()).toHaveLength(1)
    expect(mock.callsOf('plugin:window|show')).toEqual([{ label: 'settings' }])
  })
})
