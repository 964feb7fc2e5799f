// The slide show of a viewer: after each interval the next file, wrapping to the first after the
// last. A video holds the show until its player says it has finished; a change of interval starts
// the wait again; a show over an empty list ends.

/** The intervals a show can wait, in seconds, by the `slideShowInterval` index. */
export const SLIDE_SHOW_INTERVALS = [1, 3, 5, 10, 15, 30] as const

/** The wait of an interval index; an index out of range counts as the default (3 s). */
export function slideShowIntervalMs(index: number | null | undefined): number {
  const i = Number.isInteger(index) && index! >= 0 && index! < SLIDE_SHOW_INTERVALS.length ? index! : 1
  return SLIDE_SHOW_INTERVALS[i] * 1000
}

/** The file a show moves to from `index` in a list of `count`: the next, or the first after the last. */
export function slideShowNext(index: number, count: number): number {
  if (count <= 0) return -1
  return index + 1 >= count ? 0 : index + 1
}

export interface SlideShowDeps {
  /** The shown file's index, or -1 with nothing shown. */
  index: () => number
  count: () => number
  /** The shown file is a video: its end moves the show on, not the timer. */
  showsVideo: () => boolean
  /** Shows the file at this index. */
  go: (index: number) => void
  /** The running show ended by itself (the list emptied). */
  ended?: () => void
}

export class SlideShow {
  private timer: ReturnType<typeof setTimeout> | undefined
  private on = false

  constructor(private readonly d: SlideShowDeps, private intervalMs: number) {}

  get running(): boolean {
    return this.on
  }

  start(): void {
    if (this.d.count() <= 0 || this.d.index() < 0) return
    this.on = true
    this.arm()
  }

  stop(): void {
    this.on = false
    this.disarm()
  }

  toggle(): void {
    if (this.on) this.stop()
    else this.start()
  }

  /** A new interval restarts the wait of the file shown. */
  setInterval(ms: number): void {
    this.intervalMs = ms
    if (this.on) this.arm()
  }

  /**
   * The shown file changed (the show moved on, or a video came into view): a still waits the
   * interval, a video its own end.
   */
  shown(): void {
    if (!this.on) return
    if (this.d.index() < 0 || this.d.count() <= 0) return this.end()
    this.arm()
  }

  /** The player finished its video during the show. */
  videoEnded(): void {
    if (this.on) this.advance()
  }

  private advance() {
    const target = slideShowNext(this.d.index(), this.d.count())
    if (target < 0) return this.end()
    this.d.go(target)
    // The same index again (a list of one) shows no new file: wait again from here.
    this.arm()
  }

  private end() {
    this.stop()
    this.d.ended?.()
  }

  private arm() {
    this.disarm()
    if (this.d.showsVideo()) return
    this.timer = setTimeout(() => {
      this.timer = undefined
      if (this.on) this.advance()
    }, this.intervalMs)
  }

  private disarm() {
    if (this.timer !== undefined) clearTimeout(this.timer)
    this.timer = undefined
  }
}
