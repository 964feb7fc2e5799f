// The update check behind the header's badge: at most once a day unless the user asks, never
// longer than 8 seconds, and network failures told in words a user understands. The settings
// window's about tab uses the same check.
import { invoke } from '../host'

export const LAST_UPDATE_CHECK_KEY = 'vyx_last_update_check'
export const RELEASE_NOTE_VERSION_KEY = 'vyx_update_release_note_version'
export const UPDATE_CHECK_INTERVAL_MS = 24 * 60 * 60 * 1000
export const UPDATE_CHECK_TIMEOUT_MS = 8000
export const UPDATE_TIMEOUT_MESSAGE = 'Update check timed out after 8 seconds'

/** Where a release's notes are read; empty unless the build names the maker's release page. */
export const RELEASE_PAGE_URL: string = (import.meta.env?.VITE_VYX_RELEASE_PAGE_URL as string | undefined) ?? ''
/** The project page, the issue page and the privacy statement: the build names them, or none. */
export const PROJECT_LINKS = {
  website: (import.meta.env?.VITE_VYX_PROJECT_URL as string | undefined) ?? '',
  feedback: (import.meta.env?.VITE_VYX_ISSUES_URL as string | undefined) ?? '',
  privacy: (import.meta.env?.VITE_VYX_PRIVACY_URL as string | undefined) ?? '',
}

export interface UpdateInfo {
  version: string
  currentVersion?: string
  body?: string | null
}

export type UpdateCheckResult =
  | { kind: 'skipped' }
  | { kind: 'none' }
  | { kind: 'available'; update: UpdateInfo }
  | { kind: 'failed'; message: string; network: boolean }

// A failure naming an address is about reaching the server too. libcurl's own words (the last
// three) are kept beside these.
const NETWORK_HINTS = [
  'error sending request', 'failed to send request', 'failed to download', 'timed out', 'dns', 'getaddrinfo',
  'connection refused', 'connection reset', 'network', 'http://', 'https://', 'url',
  'could not resolve', 'unreachable', 'couldn\'t connect',
]

/** Failures that are about reaching the release server rather than about the release. */
export function isNetworkLikeError(message: string): boolean {
  const m = message.toLowerCase()
  return NETWORK_HINTS.some((h) => m.includes(h))
}

export interface UpdateCheckDeps {
  now?: () => number
  storage?: Pick<Storage, 'getItem' | 'setItem'>
  check?: () => Promise<unknown>
}

function lastCheck(storage: Pick<Storage, 'getItem'>): number {
  try {
    const n = Number(storage.getItem(LAST_UPDATE_CHECK_KEY))
    return Number.isFinite(n) ? n : 0
  } catch {
    return 0
  }
}

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(UPDATE_TIMEOUT_MESSAGE)), ms)
  })
  return Promise.race([p, timeout]).finally(() => clearTimeout(timer))
}

export async function checkForUpdate(force: boolean, deps: UpdateCheckDeps = {}): Promise<UpdateCheckResult> {
  const now = deps.now ?? Date.now
  const storage = deps.storage ?? localStorage
  if (!force && now() - lastCheck(storage) < UPDATE_CHECK_INTERVAL_MS) return { kind: 'skipped' }
  const check = deps.check ?? (() => invoke('plugin:updater|check'))
  try {
    const answer = (await withTimeout(check(), UPDATE_CHECK_TIMEOUT_MS)) as UpdateInfo | null
    try {
      storage.setItem(LAST_UPDATE_CHECK_KEY, String(now()))
    } catch (e) {
      console.error('Failed to store the update check time:', e)
    }
    if (!answer || typeof answer.version !== 'string') return { kind: 'none' }
    return { kind: 'available', update: answer }
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e)
    console.error('Update check failed:', message)
    // The time-out is told as it is, though its words would read as a network failure.
    return { kind: 'failed', message, network: message !== UPDATE_TIMEOUT_MESSAGE && isNetworkLikeError(message) }
  }
}
