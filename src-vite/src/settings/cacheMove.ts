// The thumbnail cache move as the settings window runs it: the count that prepares it, the move
// itself with its progress channel, the question when the old location cannot be reached, and a
// cancel that is repeated until the back end takes it or the move ends.
import { reactive } from 'vue'
import { errorCode, errorText } from './maintenance'

export type CacheMovePhase = 'counting' | 'copying' | 'finishing' | 'rolling_back'
export interface CacheProgress {
  phase: CacheMovePhase
  completed: number
  total: number
}
export interface CacheLocation {
  path: string
  custom: boolean
  available?: boolean
  cleanupWarnings?: string[]
}

export const SOURCE_UNAVAILABLE = 'SOURCE_UNAVAILABLE'
export const CANCELLED = 'CANCELLED'
export const CANCEL_RETRY_MS = 100

export interface CacheMoveDeps {
  call: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>
  /** A channel whose id is sent as `onProgress`. */
  channel: (onmessage: (m: CacheProgress) => void) => { id: string }
  uuid: () => string
  /** The question whether to move on without the old files; true for "Continue and regenerate". */
  askRegenerate: () => Promise<boolean>
  toast: (message: string, kind: 'success' | 'error' | 'warning', duration?: number) => void
  /** The catalogue's texts. */
  text: (key: string) => string
  onMoved: (location: CacheLocation) => void
}

export type CacheMoveStatus = 'closed' | 'counting' | 'ready' | 'unavailable' | 'failed' | 'moving' | 'cancelling'

export function createCacheMove(deps: CacheMoveDeps) {
  const state = reactive({
    status: 'closed' as CacheMoveStatus,
    /** The chosen folder; null moves back to the default location. */
    target: null as string | null,
    total: 0,
    error: '',
    phase: 'counting' as CacheMovePhase,
    completed: 0,
    progressTotal: 0,
  })
  let preparation = 0
  let operationId: string | null = null
  let running: Promise<void> | null = null

  async function open(target: string | null) {
    const mine = ++preparation
    Object.assign(state, { status: 'counting', target, total: 0, error: '', phase: 'counting', completed: 0, progressTotal: 0 })
    try {
      const n = await deps.call('get_thumbnail_cache_migration_count')
      if (mine !== preparation) return
      state.total = Number(n) || 0
      state.status = 'ready'
    } catch (e) {
      if (mine !== preparation) return
      if (errorCode(e) === SOURCE_UNAVAILABLE) state.status = 'unavailable'
      else {
        state.status = 'failed'
        state.error = errorText(e)
      }
    }
  }

  const canStart = () => state.status === 'ready'

  async function send(allowMissingSource: boolean): Promise<void> {
    operationId = deps.uuid()
    state.status = 'moving'
    state.phase = 'counting'
    state.completed = 0
    const ch = deps.channel((m) => {
      if (!m || typeof m !== 'object') return
      state.phase = m.phase
      state.completed = Number(m.completed) || 0
      state.progressTotal = Number(m.total) || 0
    })
    try {
      const answer = (await deps.call('change_thumbnail_cache_location', {
        newDir: state.target,
        onProgress: ch,
        allowMissingSource,
        operationId,
      })) as CacheLocation
      // A cancel that came after the last file was copied leaves the move standing.
      operationId = null
      deps.onMoved(answer)
      state.status = 'closed'
      const warnings = answer?.cleanupWarnings ?? []
      if (warnings.length) deps.toast([deps.text('cleanup_warnings'), ...warnings].join('\n'), 'warning', 10000)
      else deps.toast(deps.text('success'), 'success')
    } catch (e) {
      const cancelled = state.status === 'cancelling'
      operationId = null
      const code = errorCode(e)
      if (code === SOURCE_UNAVAILABLE && !cancelled) {
        state.status = 'ready'
        if (await deps.askRegenerate()) return send(true)
        return
      }
      if (code === CANCELLED) {
        state.status = 'ready'
        deps.toast(deps.text('cancelled'), 'warning')
        return
      }
      state.status = 'ready'
      state.error = errorText(e)
      deps.toast(errorText(e), 'error')
    }
  }

  function start() {
    if (!canStart()) return running
    running = send(false).finally(() => (running = null))
    return running
  }

  /** Closes the dialog when nothing runs; otherwise asks the back end to stop, every 100 ms. */
  async function cancel() {
    if (state.status !== 'moving' && state.status !== 'cancelling') {
      preparation++
      state.status = 'closed'
      return
    }
    if (state.status === 'cancelling') return
    state.status = 'cancelling'
    const id = operationId
    while (id && operationId === id) {
      const taken = await deps.call('cancel_thumbnail_cache_migration', { operationId: id }).catch(() => false)
      if (taken === true || operationId !== id) return
      await new Promise((r) => setTimeout(r, CANCEL_RETRY_MS))
    }
  }

  const isRunning = () => state.status === 'moving' || state.status === 'cancelling'
  return { state, open, start, cancel, isRunning, canStart }
}

export type CacheMove = ReturnType<typeof createCacheMove>
