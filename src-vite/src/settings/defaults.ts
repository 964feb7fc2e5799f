// Every setting of the interface with its default, and the other remembered groups of the
// configuration store. Stored values are merged over these, so a key missing from storage keeps
// its default.
import { DEFAULT_INFO_PANEL_FIELDS } from './infoPanelFields'
import { DEFAULT_MAP_TILES, type MapTiles } from '../map/tiles'

export interface StatusBarField {
  key: string
  visible: boolean
}
export interface ExternalApp {
  id: string
  name: string
  path: string
}
export interface ExternalAppGroup {
  defaultId: string | null
  apps: ExternalApp[]
}
export type ExternalAppKind = 'image' | 'video'

export interface Settings {
  tabIndex: number
  language: string
  languageInitialized: boolean
  dateTimeFormat: number
  appearance: number
  lightTheme: number
  darkTheme: number
  scale: number
  showToolTip: boolean
  statusBarFields: StatusBarField[] | null
  showStatusBar: boolean
  autoCheckUpdates: boolean
  fileDeleteBehavior: 'trash' | 'permanent'
  debugMode: boolean
  folderSort: number
  calendarSort: number
  tagSort: number
  locationSort: number
  personSort: number
  cameraSort: number
  showSubfolderFiles: boolean
  groupRawJpegPairs: boolean
  rawPairDisplaySource: 'jpeg' | 'raw'
  rawPreviewSource: 'embedded' | 'rendered' | 'brightened'
  thumbnailSize: number
  mapProvider: 'global' | 'tianditu'
  tiandituToken: string
  mapMarkerSize: number
  mapTheme: number
  /** The tile services' URL templates (not shown in the settings window). */
  mapTiles: MapTiles
  grid: {
    sizePosition: number
    style: number
    viewMode: string
    scaling: number
    thumbnailCorners: number
    labelPrimary: number
    labelSecondary: number
    thumbnailBadge: number
    previewPosition: number
  }
  mouseWheelMode: number
  slideShowInterval: number
  slideShowTransition: number
  navigatorViewMode: number
  navigatorViewSize: number
  navigatorSharpnessGrid: boolean
  viewBackground: number
  autoPlayVideo: boolean
  loopVideo: boolean
  externalApps: Record<ExternalAppKind, ExternalAppGroup>
  imageSearch: { model: number; thresholdIndex: number }
  similarPhotos: { groupingThresholdIndex: number }
  face: { enabled: boolean; clusterThresholdIndex: number }
  importXmpSidecars: boolean
}

export function defaultSettings(): Settings {
  return {
    tabIndex: 0,
    language: 'en',
    languageInitialized: false,
    dateTimeFormat: 0,
    appearance: 1,
    lightTheme: 0,
    darkTheme: 0,
    scale: 1,
    showToolTip: true,
    statusBarFields: null,
    showStatusBar: true,
    autoCheckUpdates: true,
    fileDeleteBehavior: 'trash',
    debugMode: false,
    folderSort: 0,
    calendarSort: 0,
    tagSort: 0,
    locationSort: 0,
    personSort: 0,
    cameraSort: 0,
    showSubfolderFiles: false,
    groupRawJpegPairs: false,
    rawPairDisplaySource: 'jpeg',
    rawPreviewSource: 'embedded',
    thumbnailSize: 512,
    mapProvider: 'global',
    tiandituToken: '',
    mapMarkerSize: 64,
    mapTheme: 0,
    mapTiles: { ...DEFAULT_MAP_TILES },
    grid: {
      sizePosition: 0,
      style: 0,
      viewMode: 'grid',
      scaling: 1,
      thumbnailCorners: 0,
      labelPrimary: 1,
      labelSecondary: 3,
      thumbnailBadge: 0,
      previewPosition: 1,
    },
    mouseWheelMode: 1,
    slideShowInterval: 1,
    slideShowTransition: 0,
    navigatorViewMode: 0,
    navigatorViewSize: 240,
    navigatorSharpnessGrid: false,
    viewBackground: 0,
    autoPlayVideo: true,
    loopVideo: false,
    externalApps: { image: { defaultId: null, apps: [] }, video: { defaultId: null, apps: [] } },
    imageSearch: { model: 0, thresholdIndex: 2 },
    similarPhotos: { groupingThresholdIndex: 1 },
    face: { enabled: false, clusterThresholdIndex: 2 },
    importXmpSidecars: true,
  }
}

export interface DedupKeepRules {
  preferFormat: string
  preferredDate: string
  preferredSize: string
}

export function defaultConfig() {
  return {
    settings: defaultSettings(),
    main: { sidebarIndex: 1, maxLibraryCount: 20, maxCollectionCount: 100, selectionChunkSize: 200 },
    content: { filmStripPaneHeight: 160 },
    leftPanel: { show: false, width: 320 },
    collectionTray: { expanded: false, height: 220 },
    rightPanel: { show: false, width: 360, mode: 'info' },
    dedup: {
      keepRules: { preferFormat: 'raw', preferredDate: 'modifiedEarliest', preferredSize: 'largestDimensions' } as DedupKeepRules,
      activeTab: 'duplicates',
      duplicateSetsHeight: 50,
    },
    infoPanel: {
      fields: [...DEFAULT_INFO_PANEL_FIELDS],
      hideEmptyFields: false,
      showPreview: true,
      previewMode: 'thumbnail',
      previewScale: 1,
      histogramChannels: 15,
      showOrganization: true,
      showSourceMetadata: false,
      showBasicInfo: true,
      showMetadata: true,
      showMap: true,
      mapTheme: 0,
    },
    search: { maxSearchHistory: 20, favoritesOnly: false, fileType: 0, sortType: 0, sortOrder: 0, groupBy: 0 },
    calendar: { view: 'years' },
    camera: { isCamera: true },
    mediaViewer: { showAfAreas: false, isFullScreen: false, isZoomFit: true, isPinned: true, pinnedPosition: 'top' },
    video: { muted: false, volume: 1 },
    // The editor's and the montage window's own groups; their views fill in their fields.
    imageEditor: {} as Record<string, unknown>,
    montage: {} as Record<string, unknown>,
    imageViewer: { isSyncViewport: false, isFullScreen: false },
    libraryChangedVersion: 0,
    systemLocale: '',
  }
}

export type ConfigState = ReturnType<typeof defaultConfig>

export const LIGHT_THEMES = [
  'light', 'cupcake', 'bumblebee', 'emerald', 'corporate', 'retro', 'cyberpunk', 'valentine', 'garden', 'lofi',
  'pastel', 'fantasy', 'wireframe', 'cmyk', 'autumn', 'acid', 'lemonade', 'winter', 'nord', 'caramellatte', 'silk',
]
export const DARK_THEMES = [
  'dark', 'synthwave', 'halloween', 'forest', 'aqua', 'black', 'luxury', 'dracula', 'business', 'night', 'coffee',
  'dim', 'sunset', 'abyss',
]

export const SCALE_STEPS = [0.8, 0.9, 1, 1.1, 1.2]
export const MAP_MARKER_SIZES = [48, 64, 88, 120]
export const THUMBNAIL_SIZES = [256, 512, 1024]
export const NAVIGATOR_VIEW_SIZES = [160, 240, 320, 400]
export const SLIDE_SHOW_INTERVALS = [1, 3, 5, 10, 15, 30]

/** Shared constants of the views. */
export const PAGE_SIZE = 100
export const LARGE_RESULT_THRESHOLD = 10_000
export const THUMBNAIL_LIMIT = 19
export const GROUP_KINDS = {
  none: 0, folder: 1, day: 2, month: 3, rating: 4, location: 5, camera: 6, lens: 7, year: 8, fileType: 9, culling: 10,
} as const
export const RATING_SELECTOR = { all: -2, none: -1, unrated: 0 } as const
