// The quick view: the media viewer over the content grid, showing the focused file. It follows the
// content's focus (so the grid's pager loads whatever slot it reaches), ends with every change of
// list, selection mode or live scan, and sends the viewer's marks through the content's one mark
// path.
import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'
import { emit as emitEvent, windows, windowLabel } from '../host'
import type { AFile } from '../content/sources'
import type { MarkKind } from '../content/marks'
import type { QuickViewKeys } from '../content/useContentKeys'
import type { ViewerKey } from './viewerKeys'
import { SlideShow, slideShowIntervalMs } from './slideShow'

export interface QuickViewViewer {
  zoomIn(): void
  zoomOut(): void
  toggleZoomFit(): void
  cycleRawPreview(): void
  toggleAfAreas(): void
  togglePlay(): void
  isVideo(): boolean
}

export interface QuickViewDeps {
  focused: Ref<number>
  fileAt: (i: number) => AFile | null
  count: () => number
  /** Bumped when slots are filled or the list changes: the shown record is read again. */
  versions: () => unknown
  setFocus: (i: number) => void
  mark: (kind: MarkKind, value: number | boolean | 'toggle', moveOn: boolean) => void
  action: (name: string) => void
  /** The filmstrip shows its own viewer. */
  filmstrip: () => boolean
  selectionMode: () => boolean
  liveScan: () => boolean
  mediaViewer: () => { isFullScreen: boolean } | undefined
  viewBackground: () => number
  setViewBackground: (i: number) => void
  /** The slide show's interval index (settings.slideShowInterval) and its change. */
  slideShowInterval: () => number
  setSlideShowInterval: (i: number) => void
  toast: (key: string) => void
}

export function useQuickView(d: QuickViewDeps) {
  const isOpen = ref(false)
  const fullScreen = ref(false)
  const direction = ref<1 | -1 | 0>(0)
  const viewer = ref<QuickViewViewer | null>(null)
  const slideShowOn = ref(false)

  // The filmstrip's preview shows the focused file as the quick view does, without being opened.
  const shown = () => isOpen.value || d.filmstrip()
  const file = computed(() => {
    void d.versions()
    return shown() ? d.fileAt(d.focused.value) : null
  })
  const nextFile = computed(() => {
    void d.versions()
    return shown() ? d.fileAt(d.focused.value + 1) : null
  })
  const hasPrevious = computed(() => d.focused.value > 0)
  const hasNext = computed(() => {
    void d.versions()
    return d.focused.value + 1 < d.count()
  })

  const slideShow = new SlideShow({
    index: () => d.focused.value,
    count: d.count,
    showsVideo: () => d.fileAt(d.focused.value)?.file_type === 2,
    go: (i) => {
      direction.value = i === 0 ? 0 : 1
      d.setFocus(i)
    },
    ended: () => (slideShowOn.value = false),
  }, slideShowIntervalMs(d.slideShowInterval()))
  function toggleSlideShow() {
    if (!isOpen.value) return
    slideShow.toggle()
    slideShowOn.value = slideShow.running
  }
  function stopSlideShow() {
    slideShow.stop()
    slideShowOn.value = false
  }
  watch(d.slideShowInterval, (i) => slideShow.setInterval(slideShowIntervalMs(i)))
  // Each file the show reaches waits its own time: a still the interval, a video its end.
  watch(() => [file.value?.id, file.value?.file_type], () => slideShow.shown())

  async function setFullScreen(on: boolean) {
    fullScreen.value = on
    const mv = d.mediaViewer()
    if (mv) mv.isFullScreen = on
    try {
      await windows.setFullscreen(windowLabel(), on)
    } catch (e) {
      console.warn('Failed to change full screen:', e)
    }
  }

  function open() {
    if (d.focused.value < 0 || d.count() === 0 || d.filmstrip() || d.selectionMode() || d.liveScan()) return
    direction.value = 0
    isOpen.value = true
    if (d.mediaViewer()?.isFullScreen) void setFullScreen(true)
  }
  function close() {
    if (!isOpen.value) return
    stopSlideShow()
    isOpen.value = false
    // Full screen belongs to the viewer: the grid comes back in the window's own size. The
    // remembered choice stays for the next quick view.
    if (fullScreen.value) {
      const keep = d.mediaViewer()?.isFullScreen ?? false
      void setFullScreen(false).then(() => {
        const mv = d.mediaViewer()
        if (mv) mv.isFullScreen = keep
      })
    }
  }

  function step(delta: 1 | -1) {
    // During a show the end of the list wraps to its start.
    if (slideShow.running && delta > 0 && d.focused.value + 1 >= d.count() && d.count() > 0) {
      direction.value = 0
      return d.setFocus(0)
    }
    const target = d.focused.value + delta
    if (target < 0) return d.toast('tooltip.image_viewer.first_image')
    if (target >= d.count()) return d.toast('tooltip.image_viewer.last_image')
    direction.value = delta
    d.setFocus(target)
  }
  function jump(i: number) {
    direction.value = 0
    d.setFocus(i)
  }

  function act(a: ViewerKey | 'togglePlayback') {
    const v = viewer.value
    switch (a) {
      case 'zoomIn':
        return v?.zoomIn()
      case 'zoomOut':
        return v?.zoomOut()
      case 'zoomFit':
        return v?.toggleZoomFit()
      case 'cycleRawPreview':
        return v?.cycleRawPreview()
      case 'toggleAfAreas':
        return v?.toggleAfAreas()
      case 'togglePlayback':
        return v?.togglePlay()
      case 'toggleFullscreen':
        return void setFullScreen(!fullScreen.value)
      case 'cycleBackground':
        return changeBackground((d.viewBackground() + 1) % 6)
      case 'background0':
      case 'background1':
      case 'background2':
      case 'background3':
        return changeBackground(Number(a.slice(-1)))
    }
  }

  function changeBackground(i: number) {
    d.setViewBackground(i)
    void emitEvent('settings-viewBackground-changed', i).catch(() => undefined)
  }

  /** The viewer's toolbar entries, run through the content's actions and marks. */
  function itemAction(action: string) {
    const rating = /^rating-([0-5])$/.exec(action)
    if (rating) return d.mark('rating', Number(rating[1]), false)
    const culling: Record<string, number> = { 'culling-pick': 1, 'culling-reject': 2, 'culling-unreviewed': 0 }
    if (action in culling) return d.mark('culling', culling[action], false)
    if (action === 'favorite') return d.mark('favorite', 'toggle', false)
    if (action === 'zoom-in') return viewer.value?.zoomIn()
    if (action === 'zoom-out') return viewer.value?.zoomOut()
    d.action(action)
  }

  /** A double-click on a tile: with a modifier the viewer window, else the quick view. */
  function onDoubleClick(index: number, mods: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) {
    jump(index)
    if (mods.shiftKey || mods.ctrlKey || mods.metaKey) return d.action('open')
    if (!d.filmstrip()) open()
  }

  watch(() => d.selectionMode(), (on) => on && close())
  watch(() => d.liveScan(), (on) => on && close())
  // The list emptied under the viewer (a reload): nothing to show.
  watch(() => d.count(), (n) => n === 0 && close())

  // The window left full screen by itself (the window manager, a resize): the viewer follows.
  let resizeTimer: ReturnType<typeof setTimeout> | null = null
  function onResize() {
    if (!fullScreen.value) return
    if (resizeTimer) clearTimeout(resizeTimer)
    resizeTimer = setTimeout(async () => {
      const still = await windows.isFullscreen(windowLabel()).catch(() => true)
      if (!still && fullScreen.value) {
        fullScreen.value = false
        const mv = d.mediaViewer()
        if (mv) mv.isFullScreen = false
      }
    }, 200)
  }
  onMounted(() => window.addEventListener('resize', onResize))
  onBeforeUnmount(() => {
    stopSlideShow()
    window.removeEventListener('resize', onResize)
    if (resizeTimer) clearTimeout(resizeTimer)
  })

  const keys: QuickViewKeys = {
    isOpen: () => isOpen.value,
    showsVideo: () => !!viewer.value?.isVideo(),
    open,
    close,
    fullScreen: () => fullScreen.value,
    exitFullScreen: () => void setFullScreen(false),
    step,
    act,
    filmstrip: d.filmstrip,
    slideShow: () => slideShow.running,
  }

  return {
    isOpen, fullScreen, direction, viewer, file, nextFile, hasPrevious, hasNext, keys, open, close, step, itemAction, onDoubleClick,
    toggleFullScreen: () => void setFullScreen(!fullScreen.value), changeBackground,
    slideShowOn, toggleSlideShow, stopSlideShow,
    /** The player finished a video during the show. */
    slideShowNext: () => slideShow.videoEnded(),
    setSlideShowInterval: d.setSlideShowInterval,
  }
}
