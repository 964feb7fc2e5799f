// Persistence of configStore and its synchronisation between windows. The main window publishes
// its settings after every change; every other window applies what it publishes, so all copies
// (and the last one written to local storage) stay equal.
import { watch } from 'vue'
import { emit, listen, windowLabel, type UnlistenFn } from '../host'
import { CONFIG_STORAGE_KEY, SETTING_CHANGE_APPLIERS, type ConfigStore } from './config'

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v))

export function persistConfig(store: ConfigStore): void {
  store.$subscribe(
    (_mutation, state) => {
      try {
        localStorage.setItem(CONFIG_STORAGE_KEY, JSON.stringify(state))
      } catch (e) {
        console.error('Failed to save settings:', e)
      }
    },
    { detached: true },
  )
}

/** Main window: every settings change goes out whole; keep-rule changes go out with their group. */
export function publishSettings(store: ConfigStore): void {
  watch(
    () => store.settings,
    (s) => void emit('config-settings-synced', clone(s)).catch((e) => console.error('Failed to sync settings:', e)),
    { deep: true },
  )
  watch(
    () => store.dedup.keepRules,
    () => void emit('dedup-config-changed', clone(store.dedup)).catch((e) => console.error('Failed to sync dedup config:', e)),
    { deep: true },
  )
}

/**
 * Other windows: apply the main window's settings. The language switches first; the rest is copied
 * only when no newer payload arrived while the language loaded. The settings window edits the
 * settings itself, so it takes only the language and the delete behaviour: an echo of its own
 * earlier change must not overwrite a later one.
 */
export async function followSettings(store: ConfigStore, label = windowLabel()): Promise<UnlistenFn> {
  let seq = 0
  return listen<Record<string, any>>('config-settings-synced', async ({ payload }) => {
    if (!payload || typeof payload !== 'object') return
    const mine = ++seq
    if (typeof payload.language === 'string' && payload.language !== store.settings.language) {
      await store.setLanguage(payload.language, false)
    }
    if (mine !== seq) return
    const { language: _language, ...rest } = payload
    if (label === 'settings') {
      const v = rest.fileDeleteBehavior
      if (v === 'trash' || v === 'permanent') store.settings.fileDeleteBehavior = v
      return
    }
    store.$patch((state) => {
      for (const [k, v] of Object.entries(rest)) {
        if (k === 'fileDeleteBehavior' && v !== 'trash' && v !== 'permanent') continue
        ;(state.settings as Record<string, unknown>)[k] = clone(v)
      }
    })
  })
}

/** Main window: the settings-<key>-changed events of the other windows, and libraries-changed. */
export async function followSettingChanges(store: ConfigStore): Promise<UnlistenFn[]> {
  const offs: UnlistenFn[] = []
  for (const [key, apply] of Object.entries(SETTING_CHANGE_APPLIERS)) {
    try {
      offs.push(await listen(`settings-${key}-changed`, ({ payload }) => apply(store, payload)))
    } catch (e) {
      console.error(`Failed to listen for settings-${key}-changed:`, e)
    }
  }
  try {
    offs.push(await listen('libraries-changed', () => store.libraryChangedVersion++))
  } catch (e) {
    console.error('Failed to listen for library changes:', e)
  }
  return offs
}
