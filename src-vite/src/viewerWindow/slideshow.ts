// The viewer window's slide show: the left pane walks the list, wrapping after the last file. A
// video holds the show until its player has finished it; a video that cannot be played shows its
// error view and never finishes, so that view counts as its end and the show moves on after the
// interval like a still.
import { SlideShow, slideShowIntervalMs } from '../viewer/slideShow'

export interface ViewerSlideShowDeps {
  index: () => number
  count: () => number
  showsVideo: () => boolean
  go: (index: number) => void
  ended: () => void
}

export class ViewerSlideShow {
  private failedVideo = false
  private readonly show: SlideShow

  constructor(d: ViewerSlideShowDeps, intervalIndex: number) {
    this.show = new SlideShow({
      index: d.index,
      count: d.count,
      showsVideo: () => d.showsVideo() && !this.failedVideo,
      go: d.go,
      ended: d.ended,
    }, slideShowIntervalMs(intervalIndex))
  }

  get running(): boolean {
    return this.show.running
  }

  toggle(): void {
    this.show.toggle()
  }

  stop(): void {
    this.show.stop()
  }

  setIntervalIndex(i: number): void {
    this.show.setInterval(slideShowIntervalMs(i))
  }

  /** The left pane shows another file (or the list changed under it). */
  shown(): void {
    this.failedVideo = false
    this.show.shown()
  }

  /** The player finished the video. */
  videoEnded(): void {
    this.show.videoEnded()
  }

  /** The player shows its error view: the show waits the interval, then goes on. */
  videoFailed(): void {
    if (!this.show.running || this.failedVideo) return
    this.failedVideo = true
    this.show.shown()
  }
}
