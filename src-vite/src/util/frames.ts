// Waiting for painted frames. A webview whose window is not mapped yet paints nothing, so its
// animation frames never come: each wait also ends after a short timeout.
export const FRAME_FALLBACK_MS = 100

export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    let done = false
    const finish = () => {
      if (done) return
      done = true
      clearTimeout(timer)
      resolve()
    }
    const timer = setTimeout(finish, FRAME_FALLBACK_MS)
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(finish)
  })
}

export async function afterFrames(n: number): Promise<void> {
  for (let i = 0; i < n; i++) await nextFrame()
}
