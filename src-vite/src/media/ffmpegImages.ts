// The picture extensions the back end reads through ffmpeg (their previews are made, not the
// originals shown). Asked of the back end once per page, as early as a page knows it will show a
// picture; a failed question counts as "none" and is asked again next time.
import { call } from '../ipc/call'

let answer: Promise<Set<string>> | null = null
let known: Set<string> | null = null

export function ffmpegBackedImageExtensions(): Promise<Set<string>> {
  if (!answer) {
    const asked = call<string[] | null>('get_ffmpeg_backed_image_extensions').then(
      (list) => (known = new Set((list ?? []).map((x) => String(x).toLowerCase()))),
      () => {
        answer = null
        return (known ??= new Set<string>())
      },
    )
    answer = asked
  }
  return answer
}

/** The answer once it is in, else null. */
export const knownFfmpegBackedImageExtensions = (): Set<string> | null => known
