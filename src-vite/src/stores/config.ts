// configStore: the user's settings and the remembered layout of every window, kept in local
// storage under "configStore" and shared by all windows. Each window holds its own copy; the
// events wired in sync.ts keep the copies equal while the program runs.
import { defineStore } from 'pinia'
import { emit, windowLabel } from '../host'
import { applyLanguage, loadLanguage } from '../i18n'
import {
  DARK_THEMES,
  LIGHT_THEMES,
  MAP_MARKER_SIZES,
  SCALE_STEPS,
  type ExternalAppKind,
  type Settings,
  type StatusBarField,
} from '../settings/defaults'
import { loadConfig } from '../settings/repair'
import { defaultExternalApp, normalizeExternalAppGroup, normalizeExternalApps } from '../settings/externalApps'
import {
  faceClusterThreshold,
  faceClusterThresholds,
  imageSearchThreshold,
  imageSearchThresholds,
  similarImageSearchThreshold,
  similarPhotoGroupingThreshold,
  similarPhotoGroupingThresholds,
  smartTagSearchThreshold,
} from '../settings/thresholds'
import { normalizeStatusBarFields } from '../settings/statusBar'

export const CONFIG_STORAGE_KEY = 'configStore'

export function readStoredConfig() {
  let text: string | null = null
  try {
    text = localStorage.getItem(CONFIG_STORAGE_KEY)
  } catch {
    text = null
  }
  return loadConfig(text)
}

/** Snaps a scale to the steps; anything else counts as 1. */
export function snapScale(v: unknown): number {
  const n = Number(v)
  return SCALE_STEPS.find((s) => Math.abs(s - n) < 1e-6) ?? 1
}

export function themeName(settings: Pick<Settings, 'lightTheme' | 'darkTheme'>, dark: boolean): string {
  return dark ? (DARK_THEMES[settings.darkTheme] ?? 'dark') : (LIGHT_THEMES[settings.lightTheme] ?? 'light')
}

// Language switches in flight: a newer call wins, and a user's choice wins over background ones.
let languageSeq = 0
let userSwitchSeq: number | null = null

export const useConfigStore = defineStore('configStore', {
  state: () => readStoredConfig(),
  getters: {
    imageSearchThresholds: () => imageSearchThresholds,
    similarImageSearchThreshold: () => similarImageSearchThreshold,
    smartTagSearchThreshold: () => smartTagSearchThreshold,
    similarPhotoGroupingThresholds: () => similarPhotoGroupingThresholds,
    faceClusterThresholds: () => faceClusterThresholds,
    imageSearchThreshold: (s) => imageSearchThreshold(s.settings.imageSearch?.thresholdIndex),
    similarPhotoGroupingThreshold: (s) => similarPhotoGroupingThreshold(s.settings.similarPhotos?.groupingThresholdIndex),
    faceClusterThreshold: (s) => faceClusterThreshold(s.settings.face?.clusterThresholdIndex),
  },
  actions: {
    /**
     * A setting changed in a window other than the main one is announced to the main window as
     * settings-<key>-changed; the main window applies it and republishes its whole settings.
     */
    announce(key: string, value: unknown) {
      if (windowLabel() === 'main') return
      emit(`settings-${key}-changed`, value).catch((e) => console.error(`Failed to announce ${key}:`, e))
    },

    externalAppsFor(kind: ExternalAppKind) {
      return this.settings.externalApps[kind]?.apps ?? []
    },
    defaultExternalApp(kind: ExternalAppKind) {
      const g = this.settings.externalApps[kind]
      return g ? defaultExternalApp(g) : null
    },

    setAppearance(v: number) {
      this.settings.appearance = v
      this.announce('appearance', v)
    },
    setLightTheme(v: number) {
      this.settings.lightTheme = v
      this.announce('lightTheme', v)
    },
    setDarkTheme(v: number) {
      this.settings.darkTheme = v
      this.announce('darkTheme', v)
    },
    setScale(v: number) {
      this.settings.scale = snapScale(v)
      this.announce('scale', this.settings.scale)
    },
    setExternalApps(v: unknown) {
      this.settings.externalApps = normalizeExternalApps(v)
      this.announce('externalApps', JSON.parse(JSON.stringify(this.settings.externalApps)))
    },
    setExternalAppGroup(kind: ExternalAppKind, group: unknown) {
      this.setExternalApps({ ...this.settings.externalApps, [kind]: normalizeExternalAppGroup(kind, group) })
    },
    /**
     * Loads the language's catalogue, then applies it. `byUser` marks the language as chosen and
     * makes background switches (from other windows) wait their turn out.
     */
    async setLanguage(code: string, byUser = true) {
      if (!byUser && userSwitchSeq !== null) return
      const seq = ++languageSeq
      if (byUser) {
        userSwitchSeq = seq
        this.settings.languageInitialized = true
      }
      try {
        await loadLanguage(code)
        if (seq !== languageSeq) return
        const changed = this.settings.language !== code
        this.settings.language = code
        applyLanguage(code)
        if (byUser && changed) this.announce('language', code)
      } catch (e) {
        console.error('Failed to switch language:', e)
      } finally {
        if (userSwitchSeq === seq) userSwitchSeq = null
      }
    },
    setDateTimeFormat(v: number) {
      this.settings.dateTimeFormat = v
      this.announce('dateTimeFormat', v)
    },
    setSystemLocale(v: string) {
      this.systemLocale = typeof v === 'string' ? v : ''
    },
    setShowToolTip(v: boolean) {
      this.settings.showToolTip = !!v
      this.announce('showToolTip', this.settings.showToolTip)
    },
    setShowStatusBar(v: boolean) {
      this.settings.showStatusBar = !!v
      this.announce('showStatusBar', this.settings.showStatusBar)
    },
    setStatusBarFields(v: StatusBarField[] | null) {
      this.settings.statusBarFields = v === null ? null : normalizeStatusBarFields(v)
    },
    setAutoCheckUpdates(v: boolean) {
      this.settings.autoCheckUpdates = !!v
      this.announce('autoCheckUpdates', this.settings.autoCheckUpdates)
    },
    setFileDeleteBehavior(v: string) {
      if (v !== 'trash' && v !== 'permanent') return
      this.settings.fileDeleteBehavior = v
      this.announce('fileDeleteBehavior', v)
    },
    setDebugMode(v: boolean) {
      this.settings.debugMode = !!v
      this.announce('debugMode', this.settings.debugMode)
    },
    setSettingsTabIndex(v: number) {
      this.settings.tabIndex = v
      this.announce('settingsTabIndex', v)
    },
    setFolderSort(v: number) {
      this.settings.folderSort = v
      this.announce('folderSort', v)
    },
    setCalendarSort(v: number) {
      this.settings.calendarSort = v
    },
    setPanelSort(panel: 'tagSort' | 'locationSort' | 'personSort' | 'cameraSort', v: number) {
      this.settings[panel] = v
    },
    setShowSubfolderFiles(v: boolean) {
      this.settings.showSubfolderFiles = !!v
      this.announce('showSubfolderFiles', this.settings.showSubfolderFiles)
    },
    setGroupRawJpegPairs(v: boolean) {
      this.settings.groupRawJpegPairs = !!v
      this.announce('groupRawJpegPairs', this.settings.groupRawJpegPairs)
    },
    setVideoMuted(v: boolean) {
      this.video.muted = !!v
    },
    setVideoVolume(v: number) {
      this.video.volume = Math.min(1, Math.max(0, Number(v) || 0))
    },
    setThumbnailSize(v: number) {
      this.settings.thumbnailSize = v
      this.announce('thumbnailSize', v)
    },
    setRawPairDisplaySource(v: string) {
      this.settings.rawPairDisplaySource = v === 'raw' ? 'raw' : 'jpeg'
      this.announce('rawPairDisplaySource', this.settings.rawPairDisplaySource)
    },
    setRawPreviewSource(v: string) {
      this.settings.rawPreviewSource = v === 'rendered' || v === 'brightened' ? v : 'embedded'
      this.announce('rawPreviewSource', this.settings.rawPreviewSource)
    },
    setMapProvider(v: string) {
      this.settings.mapProvider = v === 'tianditu' ? 'tianditu' : 'global'
      this.announce('mapProvider', this.settings.mapProvider)
    },
    setTiandituToken(v: string) {
      this.settings.tiandituToken = String(v ?? '').trim()
      this.announce('tiandituToken', this.settings.tiandituToken)
    },
    setMapMarkerSize(v: number) {
      this.settings.mapMarkerSize = MAP_MARKER_SIZES.includes(v) ? v : 64
      this.announce('mapMarkerSize', this.settings.mapMarkerSize)
    },
    setGridStyle(v: number) {
      this.settings.grid.style = v
      this.announce('gridStyle', v)
    },
    setGridScaling(v: number) {
      this.settings.grid.scaling = v
      this.announce('gridScaling', v)
    },
    setGridThumbnailCorners(v: number) {
      this.settings.grid.thumbnailCorners = v
      this.announce('gridThumbnailCorners', v)
    },
    setGridLabelPrimary(v: number) {
      this.settings.grid.labelPrimary = v
      this.announce('gridLabelPrimary', v)
    },
    setGridLabelSecondary(v: number) {
      this.settings.grid.labelSecondary = v
      this.announce('gridLabelSecondary', v)
    },
    setGridThumbnailBadge(v: number) {
      this.settings.grid.thumbnailBadge = v
      this.announce('gridThumbnailBadge', v)
    },
    setFilmStripViewPreviewPosition(v: number) {
      this.settings.grid.previewPosition = v
      this.announce('filmStripViewPreviewPosition', v)
    },
    setMouseWheelMode(v: number) {
      this.settings.mouseWheelMode = v
      this.announce('mouseWheelMode', v)
    },
    setSlideShowInterval(v: number) {
      this.settings.slideShowInterval = v
      this.announce('slideShowInterval', v)
    },
    setSlideShowTransition(v: number) {
      this.settings.slideShowTransition = v
      this.announce('slideShowTransition', v)
    },
    setAutoPlayVideo(v: boolean) {
      this.settings.autoPlayVideo = !!v
      this.announce('autoPlayVideo', this.settings.autoPlayVideo)
    },
    setLoopVideo(v: boolean) {
      this.settings.loopVideo = !!v
      this.announce('loopVideo', this.settings.loopVideo)
    },
    setNavigatorViewMode(v: number) {
      this.settings.navigatorViewMode = v
      this.announce('navigatorViewMode', v)
    },
    setNavigatorViewSize(v: number) {
      this.settings.navigatorViewSize = v
      this.announce('navigatorViewSize', v)
    },
    setNavigatorSharpnessGrid(v: boolean) {
      this.settings.navigatorSharpnessGrid = !!v
      this.announce('navigatorSharpnessGrid', this.settings.navigatorSharpnessGrid)
    },
    setViewBackground(v: number) {
      this.settings.viewBackground = v
      this.announce('viewBackground', v)
    },
    cycleViewBackground() {
      this.setViewBackground(((this.settings.viewBackground ?? 0) + 1) % 6)
    },
    setImageSearchModel(v: number) {
      this.settings.imageSearch = { ...this.settings.imageSearch, model: v }
      this.announce('imageSearchModel', v)
    },
    setImageSearchThresholdIndex(v: number) {
      this.settings.imageSearch = { ...this.settings.imageSearch, thresholdIndex: v }
      this.announce('imageSearchThresholdIndex', v)
    },
    setSimilarPhotoGroupingThresholdIndex(v: number) {
      this.settings.similarPhotos = { ...(this.settings.similarPhotos ?? {}), groupingThresholdIndex: v }
      this.announce('similarPhotoGroupingThresholdIndex', v)
    },
    setFaceEnabled(v: boolean) {
      this.settings.face = this.settings.face
        ? { ...this.settings.face, enabled: !!v }
        : { enabled: !!v, clusterThresholdIndex: 2 }
      this.announce('faceEnabled', !!v)
    },
    setFaceClusterThresholdIndex(v: number) {
      this.settings.face = this.settings.face
        ? { ...this.settings.face, clusterThresholdIndex: v }
        : { enabled: true, clusterThresholdIndex: v }
      this.announce('faceClusterThresholdIndex', v)
    },
    setImportXmpSidecars(v: boolean) {
      this.settings.importXmpSidecars = v !== false
      this.announce('importXmpSidecars', this.settings.importXmpSidecars)
    },
    notifyLibrariesChanged() {
      if (windowLabel() === 'main') this.libraryChangedVersion++
      else emit('libraries-changed').catch((e) => console.error('Failed to announce libraries-changed:', e))
    },
  },
})

export type ConfigStore = ReturnType<typeof useConfigStore>

/**
 * The settings-<key>-changed events the main window follows, each with how it applies the value.
 * importXmpSidecars is announced too, so a change made in the settings window reaches the main
 * window and is not overwritten later by its older copy.
 */
export const SETTING_CHANGE_APPLIERS: Record<string, (s: ConfigStore, v: any) => void> = {
  appearance: (s, v) => s.setAppearance(v),
  lightTheme: (s, v) => s.setLightTheme(v),
  darkTheme: (s, v) => s.setDarkTheme(v),
  scale: (s, v) => s.setScale(v),
  externalApps: (s, v) => s.setExternalApps(v),
  language: (s, v) => void s.setLanguage(v),
  fileDeleteBehavior: (s, v) => s.setFileDeleteBehavior(v),
  showToolTip: (s, v) => s.setShowToolTip(v),
  showStatusBar: (s, v) => s.setShowStatusBar(v),
  autoCheckUpdates: (s, v) => s.setAutoCheckUpdates(v),
  debugMode: (s, v) => s.setDebugMode(v),
  settingsTabIndex: (s, v) => s.setSettingsTabIndex(v),
  folderSort: (s, v) => s.setFolderSort(v),
  dateTimeFormat: (s, v) => s.setDateTimeFormat(v),
  showSubfolderFiles: (s, v) => s.setShowSubfolderFiles(v),
  thumbnailSize: (s, v) => s.setThumbnailSize(v),
  rawPairDisplaySource: (s, v) => s.setRawPairDisplaySource(v),
  rawPreviewSource: (s, v) => s.setRawPreviewSource(v),
  mapProvider: (s, v) => s.setMapProvider(v),
  tiandituToken: (s, v) => s.setTiandituToken(v),
  mapMarkerSize: (s, v) => s.setMapMarkerSize(v),
  gridStyle: (s, v) => s.setGridStyle(v),
  gridScaling: (s, v) => s.setGridScaling(v),
  gridThumbnailCorners: (s, v) => s.setGridThumbnailCorners(v),
  gridLabelPrimary: (s, v) => s.setGridLabelPrimary(v),
  gridLabelSecondary: (s, v) => s.setGridLabelSecondary(v),
  gridThumbnailBadge: (s, v) => s.setGridThumbnailBadge(v),
  filmStripViewPreviewPosition: (s, v) => s.setFilmStripViewPreviewPosition(v),
  mouseWheelMode: (s, v) => s.setMouseWheelMode(v),
  slideShowInterval: (s, v) => s.setSlideShowInterval(v),
  autoPlayVideo: (s, v) => s.setAutoPlayVideo(v),
  loopVideo: (s, v) => (s.settings.loopVideo = !!v),
  groupRawJpegPairs: (s, v) => (s.settings.groupRawJpegPairs = !!v),
  navigatorViewMode: (s, v) => s.setNavigatorViewMode(v),
  navigatorViewSize: (s, v) => s.setNavigatorViewSize(v),
  navigatorSharpnessGrid: (s, v) => (s.settings.navigatorSharpnessGrid = !!v),
  viewBackground: (s, v) => s.setViewBackground(v),
  slideShowTransition: (s, v) => s.setSlideShowTransition(v),
  imageSearchThresholdIndex: (s, v) => s.setImageSearchThresholdIndex(v),
  imageSearchModel: (s, v) => s.setImageSearchModel(v),
  similarPhotoGroupingThresholdIndex: (s, v) => s.setSimilarPhotoGroupingThresholdIndex(v),
  faceClusterThresholdIndex: (s, v) => s.setFaceClusterThresholdIndex(v),
  faceEnabled: (s, v) => s.setFaceEnabled(v),
  importXmpSidecars: (s, v) => s.setImportXmpSidecars(v),
}
