// Whether this webview can play video at all (on Linux it needs GStreamer's plug-ins). Asked of
// the back end once per page; a failed question counts as "yes", so a broken check never hides
// videos that would play.
import { call } from '../ipc/call'

let answer: Promise<boolean> | null = null

export function videoSupported(): Promise<boolean> {
  if (!answer) {
    answer = call<boolean | null>('check_gstreamer_available').then(
      (ok) => ok !== false,
      () => true,
    )
  }
  return answer
}

/** Forgets the kept answer (tests, and a page that wants to ask again). */
export function forgetVideoSupport() {
  answer = null
}
