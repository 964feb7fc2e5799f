// Persistence of configStore and its synchronisation between windows. The main window publishes
// its settings after every change; every other window applies what it publishes, so all copies
// stay equal; each window writes to local storage only what it changed itself.
import { watch } from 'vue'
import { emit, listen, windowLabel, type UnlistenFn } from '../host'
import { CONFIG_STORAGE_KEY, SETTING_CHANGE_APPLIERS, type ConfigStore } from './config'

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v))

type Json = Record<string, any>
const isObject = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v)

/**
 * The leaves of `now` that differ from `before`, written into `target`: objects are walked key
 * by key, anything else (arrays included) is one value. A key `now` no longer has is removed.
 */
export function writeChanges(target: Json, before: Json, now: Json): boolean {
  let changed = false
  for (const k of new Set([...Object.keys(before), ...Object.keys(now)])) {
    const b = before[k]
    const n = now[k]
    if (isObject(b) && isObject(n)) {
      if (!isObject(target[k])) target[k] = {}
      changed = writeChanges(target[k], b, n) || changed
    } else if (JSON.stringify(b) !== JSON.stringify(n)) {
      if (n === undefined) delete target[k]
      else target[k] = n
      changed = true
    }
  }
  return changed
}

/**
 * Every window keeps the stored configuration up to date with what it changed, and only that:
 * the stored text is read again and the keys that differ from this window's last state are
 * written over it. A window's copy of a setting it does not follow (the settings window's copy
 * of the main window's layout, say) is older than the stored one, and writing the whole copy
 * would put the old value back.
 */
export function persistConfig(store: ConfigStore): void {
  let last: Json = clone(store.$state)
  store.$subscribe(
    (_mutation, state) => {
      const now = clone(state) as Json
      try {
        let stored: unknown = null
        try {
          stored = JSON.parse(localStorage.getItem(CONFIG_STORAGE_KEY) ?? 'null')
        } catch {
          stored = null
        }
        const target = isObject(stored) ? stored : clone(last)
        if (writeChanges(target, last, now) || !isObject(stored)) localStorage.setItem(CONFIG_STORAGE_KEY, JSON.stringify(target))
      } catch (e) {
        console.error('Failed to save settings:', e)
      }
      last = now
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
