// Start-up stages: browser performance marks in every window, reports to the back end from the
// main window only.
import { call } from './ipc/call'
import { windowLabel } from './host'

export type StartupStage = 'language-ready' | 'app-mounted' | 'window-shown' | 'library-state-ready'

export function mark(name: string): void {
  try {
    performance.mark(`startup-${name}`)
  } catch {
    /* marks are diagnostics only */
  }
}

export function reportStage(stage: StartupStage): void {
  mark(stage)
  if (windowLabel() !== 'main') return
  call('record_startup_stage', { stage }).catch((e) => console.error(`Failed to record startup stage ${stage}:`, e))
}

let firstContentDone = false

/**
 * The main view has its first content: lift the overlay and start the deferred back-end work, once
 * per window life; `then` runs after it (the silent update check).
 */
export function firstContentReady(ui: { startupReady: boolean }, model: number, then?: () => void): void {
  if (firstContentDone) return
  firstContentDone = true
  ui.startupReady = true
  mark('first-content-ready')
  call('finish_startup', { model }).catch((e) => console.error('Failed to finish startup:', e))
  then?.()
}

/** Forgets that start-up finished (tests start a new window life). */
export function resetFirstContent(): void {
  firstContentDone = false
}
