// What the settings window's tabs share: the storage locations read at opening, the cache move
// (which the window's keys and its close button must know about), the open dialogs and whether a
// maintenance action runs. The window makes one and provides it to its tabs.
import { inject, provide, reactive, type InjectionKey } from 'vue'
import { createChannel } from '../host'
import { call } from '../ipc/call'
import { t } from '../i18n'
import { useToastStore } from '../stores/toast'
import { createCacheMove, type CacheLocation } from './cacheMove'

const CACHE_TEXTS: Record<string, string> = {
  success: 'settings.advanced.thumbnail_cache.success',
  cancelled: 'settings.advanced.thumbnail_cache.cancelled',
  cleanup_warnings: 'settings.advanced.thumbnail_cache.cleanup_warning',
}

export interface Question {
  title?: string
  message: string
  ok: string
  resolve: (yes: boolean) => void
}

export function createSettingsContext() {
  const toast = useToastStore()
  const state = reactive({
    cacheLocation: null as CacheLocation | null,
    dbDir: '',
    customDb: false,
    libraryCount: 0,
    /** A maintenance action (clean-up, backup, restore, data move) runs. */
    busy: false,
    cleanupOpen: false,
    cleanupRunning: false,
    /** Dialogs and confirmations of the tabs, by name, that Escape closes. */
    dialogs: [] as string[],
    /** The open question of the window's own message box. */
    question: null as Question | null,
  })
  /** Asks in the window's message box; Escape or Cancel answer false. */
  function ask(message: string, ok: string, title?: string): Promise<boolean> {
    state.question?.resolve(false)
    return new Promise((resolve) => {
      state.question = {
        message, ok, title,
        resolve: (yes) => {
          state.question = null
          closeDialog('question')
          resolve(yes)
        },
      }
      openDialog('question', () => state.question?.resolve(false))
    })
  }
  const askRegenerate = () =>
    ask(t('settings.advanced.thumbnail_cache.rebuild_message'), t('settings.advanced.thumbnail_cache.rebuild_confirm'))
  const cacheMove = createCacheMove({
    call: (cmd, args) => call(cmd as never, args),
    channel: (onmessage) => createChannel(onmessage),
    uuid: () => crypto.randomUUID(),
    askRegenerate,
    toast: (message, kind, duration) => void toast.show(message, kind, { duration, placement: 'center' }),
    text: (k) => t(CACHE_TEXTS[k]),
    onMoved: (loc) => (state.cacheLocation = { ...(state.cacheLocation ?? {}), ...loc, available: true }),
  })
  // How each open dialog closes (Escape closes the newest).
  const closers = new Map<string, () => void>()
  const openDialog = (name: string, close: () => void) => {
    closers.set(name, close)
    if (!state.dialogs.includes(name)) state.dialogs.push(name)
  }
  const closeDialog = (name: string) => {
    closers.delete(name)
    const i = state.dialogs.indexOf(name)
    if (i >= 0) state.dialogs.splice(i, 1)
  }
  const closeNamed = (name: string) => closers.get(name)?.()
  const closeNewestDialog = () => {
    const name = state.dialogs[state.dialogs.length - 1]
    if (name) closeNamed(name)
  }
  return { state, cacheMove, openDialog, closeDialog, closeNamed, closeNewestDialog, ask }
}

export type SettingsContext = ReturnType<typeof createSettingsContext>
const KEY: InjectionKey<SettingsContext> = Symbol('settings-window')

export const provideSettingsContext = (c: SettingsContext) => provide(KEY, c)
export function useSettingsContext(): SettingsContext {
  const c = inject(KEY)
  if (!c) throw new Error('The settings tabs need the settings window')
  return c
}
