// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { loadConfig } from '../src/settings/repair'
import { normalizeStatusBarFields } from '../src/settings/statusBar'
import { normalizeExternalAppGroup } from '../src/settings/externalApps'
import { normalizeInfoPanelFields } from '../src/settings/infoPanelFields'
import { faceClusterThreshold, gridCellPosition, gridCellSize, similarPhotoGroupingThreshold } from '../src/settings/thresholds'
import { CONFIG_STORAGE_KEY, useConfigStore } from '../src/stores/config'
import { setBridge } from '../src/host'
import { createMockHost } from './mock-host'

const stored = (settings: Record<string, unknown>) => JSON.stringify({ settings })

describe('settings repair on load', () => {
  it.each([
    // stored settings, expected fields after repair
    [{ deletePermanently: true }, { fileDeleteBehavior: 'permanent' }],
    [{ deletePermanently: false, fileDeleteBehavior: 'bogus' }, { fileDeleteBehavior: 'trash' }],
    [{ fileDeleteBehavior: 'permanent' }, { fileDeleteBehavior: 'permanent' }],
    [{ rawPreviewSource: 'fancy', rawPairDisplaySource: 'RAW' }, { rawPreviewSource: 'embedded', rawPairDisplaySource: 'jpeg' }],
    [{ rawPreviewSource: 'brightened', rawPairDisplaySource: 'raw' }, { rawPreviewSource: 'brightened', rawPairDisplaySource: 'raw' }],
    [{ language: 'de' }, { language: 'de', languageInitialized: true }],
    [{ language: '' }, { languageInitialized: false }],
    [{ language: 'fr', languageInitialized: false }, { languageInitialized: false }],
  ])('%o loads as %o', (input, expected) => {
    const cfg = loadConfig(stored(input))
    expect(cfg.settings).toMatchObject(expected)
    expect(cfg.settings).not.toHaveProperty('deletePermanently')
    expect(cfg.settings).not.toHaveProperty('rawPairClipboardMode')
  })

  it.each([null, '', 'not json', '[1,2]', '"text"'])('falls back to the defaults for %j', (text) => {
    const cfg = loadConfig(text as string | null)
    expect(cfg.settings.appearance).toBe(1)
    expect(cfg.main.sidebarIndex).toBe(1)
  })

  it('merges stored values over defaults, deep, keeping keys missing from storage', () => {
    const cfg = loadConfig(JSON.stringify({ settings: { grid: { style: 3 }, imageSearch: { model: 1 } }, leftPanel: { width: 400 } }))
    expect(cfg.settings.grid).toMatchObject({ style: 3, scaling: 1, labelSecondary: 3 })
    expect(cfg.settings.imageSearch).toEqual({ model: 1, thresholdIndex: 2 })
    expect(cfg.leftPanel).toEqual({ show: false, width: 400 })
    expect(cfg.settings.thumbnailSize).toBe(512)
  })
})

describe('status bar fields', () => {
  it.each([
    [
      'old colour keys collapse into colorInfo, visible when any was',
      [{ key: 'name', visible: true }, { key: 'iccProfile', visible: false }, { key: 'bitDepth', visible: true }],
      ['name:1', 'colorInfo:1', 'dimension:1', 'folder:1', 'album_name:0', 'takenDate:0', 'camera:0', 'lens:0', 'exposure:0', 'location:0'],
    ],
    [
      'an existing colorInfo wins over the old keys; bad and unknown entries go',
      [{ key: 'colorInfo', visible: false }, { key: 'iccProfile', visible: true }, { key: 'camera' }, { key: 'nope', visible: true }, null],
      ['colorInfo:0', 'name:1', 'dimension:1', 'folder:1', 'album_name:0', 'takenDate:0', 'camera:0', 'lens:0', 'exposure:0', 'location:0'],
    ],
  ])('%s', (_name, input, expected) => {
    expect(normalizeStatusBarFields(input).map((f) => `${f.key}:${f.visible ? 1 : 0}`)).toEqual(expected)
  })
})

describe('external apps', () => {
  it('keeps the first five distinct trimmed paths and a valid default', () => {
    const apps = ['/a', ' /b ', '/a', '', '/c', '/d', '/e', '/f'].map((path, i) => ({ id: 'x', name: `n${i}`, path }))
    const g = normalizeExternalAppGroup('image', { defaultId: 'image:/f', apps })
    expect(g.apps.map((a) => a.path)).toEqual(['/a', '/b', '/c', '/d', '/e'])
    expect(g.apps[1].id).toBe('image:/b')
    expect(g.defaultId).toBe('image:/a')
    expect(normalizeExternalAppGroup('video', { defaultId: 'video:/x', apps: [] }).defaultId).toBeNull()
  })
})

describe('tables and sizes', () => {
  it.each([
    [256, 0, 60], [256, 1, 180], [512, 0.5, 240], [1024, 2, 720], [300, 0, 120], [512, -1, 120],
  ])('thumbnail size %i at position %f gives cells of %i px', (size, pos, px) => {
    expect(gridCellSize(size, pos)).toBe(px)
  })
  it('maps a cell size back to a clamped position', () => {
    expect(gridCellPosition(512, 240)).toBe(0.5)
    expect(gridCellPosition(512, 1000)).toBe(1)
  })
  it('falls back for indexes out of range', () => {
    expect(similarPhotoGroupingThreshold(9)).toBe(0.93)
    expect(faceClusterThreshold(-1)).toBe(0.55)
    expect(faceClusterThreshold(0)).toBe(0.35)
  })
  it('filters stored info panel fields to known keys in catalogue order', () => {
    expect(normalizeInfoPanelFields(['location.map', 'bogus', 'file.name'])).toEqual(['file.name', 'location.map'])
  })
})

describe('configStore setters', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    setBridge(createMockHost({ label: 'main' }).bridge)
  })

  it.each([
    ['setMapMarkerSize', 70, 'mapMarkerSize', 64],
    ['setMapMarkerSize', 88, 'mapMarkerSize', 88],
    ['setRawPairDisplaySource', 'x', 'rawPairDisplaySource', 'jpeg'],
    ['setRawPreviewSource', 'rendered', 'rawPreviewSource', 'rendered'],
    ['setMapProvider', 'osm', 'mapProvider', 'global'],
    ['setTiandituToken', '  abc ', 'tiandituToken', 'abc'],
    ['setScale', 1.15, 'scale', 1],
  ] as const)('%s(%j) stores %s = %j', (setter, value, key, expected) => {
    const s = useConfigStore()
    ;(s as any)[setter](value)
    expect((s.settings as any)[key]).toBe(expected)
  })

  it('cycles the viewer background and creates missing groups', () => {
    const s = useConfigStore()
    s.settings.viewBackground = 5
    s.cycleViewBackground()
    expect(s.settings.viewBackground).toBe(0)
    ;(s.settings as any).face = undefined
    s.setFaceClusterThresholdIndex(1)
    expect(s.settings.face).toEqual({ enabled: true, clusterThresholdIndex: 1 })
    ;(s.settings as any).face = undefined
    s.setFaceEnabled(false)
    expect(s.settings.face).toEqual({ enabled: false, clusterThresholdIndex: 2 })
  })

  it('reads a stored configuration with the old delete key as permanent', () => {
    localStorage.setItem(CONFIG_STORAGE_KEY, stored({ deletePermanently: true }))
    setActivePinia(createPinia())
    expect(useConfigStore().settings.fileDeleteBehavior).toBe('permanent')
  })

  it('announces the settings window changes, the XMP import switch included', () => {
    const mock = createMockHost({ label: 'settings' })
    setBridge(mock.bridge)
    const s = useConfigStore()
    s.setImportXmpSidecars(false)
    s.setGridStyle(2)
    expect(mock.emitted.map((e) => [e.event, e.payload])).toEqual([
      ['settings-importXmpSidecars-changed', false],
      ['settings-gridStyle-changed', 2],
    ])
    vi.restoreAllMocks()
  })
})
