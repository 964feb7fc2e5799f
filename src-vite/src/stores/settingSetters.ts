// One row per plain setting of configStore: where the value lives, how a given value is cleaned,
// and whether a change made outside the main window is announced to it. The store's setters and
// the main window's appliers of settings-<key>-changed are both made from this table, so a new
// setting is one row here.
import { MAP_MARKER_SIZES, SCALE_STEPS } from '../settings/defaults'
import { normalizeExternalApps } from '../settings/externalApps'
import { normalizeStatusBarFields } from '../settings/statusBar'

export interface SettingDescriptor<V = any> {
  /** Dotted path below the store's state ("settings.grid.style"). */
  path: string
  /** The cleaned value that is stored; the given value when absent. */
  clean?: (v: V) => unknown
  /** A value this returns false for is ignored: nothing stored, nothing announced. */
  accept?: (v: V) => boolean
  /** The object created when the value's parent is missing (older stored configurations). */
  parent?: () => Record<string, unknown>
  /** The settings-<key>-changed name; absent for values that stay in their window. */
  announce?: string
}

/** Snaps a scale to the steps; anything else counts as 1. */
export function snapScale(v: unknown): number {
  const n = Number(v)
  return SCALE_STEPS.find((s) => Math.abs(s - n) < 1e-6) ?? 1
}

const bool = (v: unknown) => !!v
const setting = <V>(path: string, announce: string | undefined, o: Omit<SettingDescriptor<V>, 'path' | 'announce'> = {}): SettingDescriptor<V> => ({
  path,
  announce,
  ...o,
})
/** A top-level key of `settings` announced under its own name. */
const plain = <V>(key: string, o: Omit<SettingDescriptor<V>, 'path' | 'announce'> = {}) => setting<V>(`settings.${key}`, key, o)

export const SETTING_SETTERS = {
  setAppearance: plain<number>('appearance'),
  setLightTheme: plain<number>('lightTheme'),
  setDarkTheme: plain<number>('darkTheme'),
  setScale: plain<number>('scale', { clean: snapScale }),
  setExternalApps: plain<unknown>('externalApps', { clean: normalizeExternalApps }),
  setDateTimeFormat: plain<number>('dateTimeFormat'),
  setSystemLocale: setting<string>('systemLocale', undefined, { clean: (v) => (typeof v === 'string' ? v : '') }),
  setShowToolTip: plain<boolean>('showToolTip', { clean: bool }),
  setShowStatusBar: plain<boolean>('showStatusBar', { clean: bool }),
  setStatusBarFields: setting<unknown[] | null>('settings.statusBarFields', undefined, {
    clean: (v) => (v === null ? null : normalizeStatusBarFields(v)),
  }),
  setAutoCheckUpdates: plain<boolean>('autoCheckUpdates', { clean: bool }),
  setFileDeleteBehavior: plain<string>('fileDeleteBehavior', { accept: (v) => v === 'trash' || v === 'permanent' }),
  setDebugMode: plain<boolean>('debugMode', { clean: bool }),
  setSettingsTabIndex: setting<number>('settings.tabIndex', 'settingsTabIndex'),
  setFolderSort: plain<number>('folderSort'),
  setCalendarSort: setting<number>('settings.calendarSort', undefined),
  setShowSubfolderFiles: plain<boolean>('showSubfolderFiles', { clean: bool }),
  setGroupRawJpegPairs: plain<boolean>('groupRawJpegPairs', { clean: bool }),
  setVideoMuted: setting<boolean>('video.muted', undefined, { clean: bool }),
  setVideoVolume: setting<number>('video.volume', undefined, { clean: (v) => Math.min(1, Math.max(0, Number(v) || 0)) }),
  setThumbnailSize: plain<number>('thumbnailSize'),
  setRawPairDisplaySource: plain<string>('rawPairDisplaySource', { clean: (v) => (v === 'raw' ? 'raw' : 'jpeg') }),
  setRawPreviewSource: plain<string>('rawPreviewSource', {
    clean: (v) => (v === 'rendered' || v === 'brightened' ? v : 'embedded'),
  }),
  setMapProvider: plain<string>('mapProvider', { clean: (v) => (v === 'tianditu' ? 'tianditu' : 'global') }),
  setTiandituToken: plain<string>('tiandituToken', { clean: (v) => String(v ?? '').trim() }),
  setMapMarkerSize: plain<number>('mapMarkerSize', { clean: (v) => (MAP_MARKER_SIZES.includes(v) ? v : 64) }),
  setGridStyle: setting<number>('settings.grid.style', 'gridStyle'),
  setGridScaling: setting<number>('settings.grid.scaling', 'gridScaling'),
  setGridThumbnailCorners: setting<number>('settings.grid.thumbnailCorners', 'gridThumbnailCorners'),
  setGridLabelPrimary: setting<number>('settings.grid.labelPrimary', 'gridLabelPrimary'),
  setGridLabelSecondary: setting<number>('settings.grid.labelSecondary', 'gridLabelSecondary'),
  setGridThumbnailBadge: setting<number>('settings.grid.thumbnailBadge', 'gridThumbnailBadge'),
  setFilmStripViewPreviewPosition: setting<number>('settings.grid.previewPosition', 'filmStripViewPreviewPosition'),
  setMouseWheelMode: plain<number>('mouseWheelMode'),
  setSlideShowInterval: plain<number>('slideShowInterval'),
  setSlideShowTransition: plain<number>('slideShowTransition'),
  setAutoPlayVideo: plain<boolean>('autoPlayVideo', { clean: bool }),
  setLoopVideo: plain<boolean>('loopVideo', { clean: bool }),
  setNavigatorViewMode: plain<number>('navigatorViewMode'),
  setNavigatorViewSize: plain<number>('navigatorViewSize'),
  setNavigatorSharpnessGrid: plain<boolean>('navigatorSharpnessGrid', { clean: bool }),
  setViewBackground: plain<number>('viewBackground'),
  setImageSearchModel: setting<number>('settings.imageSearch.model', 'imageSearchModel', { parent: () => ({}) }),
  setImageSearchThresholdIndex: setting<number>('settings.imageSearch.thresholdIndex', 'imageSearchThresholdIndex', {
    parent: () => ({}),
  }),
  setSimilarPhotoGroupingThresholdIndex: setting<number>(
    'settings.similarPhotos.groupingThresholdIndex',
    'similarPhotoGroupingThresholdIndex',
    { parent: () => ({}) },
  ),
  setFaceEnabled: setting<boolean>('settings.face.enabled', 'faceEnabled', {
    clean: bool,
    parent: () => ({ enabled: true, clusterThresholdIndex: 2 }),
  }),
  setFaceClusterThresholdIndex: setting<number>('settings.face.clusterThresholdIndex', 'faceClusterThresholdIndex', {
    parent: () => ({ enabled: true, clusterThresholdIndex: 2 }),
  }),
  setImportXmpSidecars: plain<boolean>('importXmpSidecars', { clean: (v) => v !== false }),
} satisfies Record<string, SettingDescriptor>

type ValueOf<D> = D extends SettingDescriptor<infer V> ? V : never
export type SettingSetters = { [K in keyof typeof SETTING_SETTERS]: (v: ValueOf<(typeof SETTING_SETTERS)[K]>) => void }

const clone = <T>(v: T): T => (v !== null && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v)

/**
 * Writes one setting into the state; answers the stored value to announce, or `undefined` when
 * the value was refused.
 */
export function writeSetting(state: Record<string, any>, d: SettingDescriptor, v: unknown): { value: unknown } | undefined {
  if (d.accept && !d.accept(v)) return undefined
  const value = d.clean ? d.clean(v) : v
  const keys = d.path.split('.')
  const leaf = keys.pop()!
  let target = state
  keys.forEach((k, i) => {
    if (target[k] === undefined || target[k] === null) target[k] = d.parent && i === keys.length - 1 ? d.parent() : {}
    target = target[k]
  })
  target[leaf] = value
  return { value: clone(value) }
}
