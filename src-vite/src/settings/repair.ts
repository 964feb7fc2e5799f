// Repair of a stored configuration before it is merged over the defaults: values written by
// older versions of the program, or by hand, become valid ones; obsolete keys go away.
import { defaultConfig, type ConfigState } from './defaults'
import { normalizeInfoPanelFields } from './infoPanelFields'
import { normalizeStatusBarFields } from './statusBar'
import { normalizeExternalApps } from './externalApps'
import { repairMapTiles } from '../map/tiles'

type Json = Record<string, any>

const isObject = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v)

export function repairStoredSettings(settings: Json): Json {
  const s = { ...settings }
  if (typeof s.languageInitialized !== 'boolean' && typeof s.language === 'string' && s.language !== '') {
    s.languageInitialized = true
  }
  if (s.rawPreviewSource !== 'rendered' && s.rawPreviewSource !== 'brightened') s.rawPreviewSource = 'embedded'
  if (s.rawPairDisplaySource !== 'raw') s.rawPairDisplaySource = 'jpeg'
  delete s.rawPairClipboardMode
  if (s.fileDeleteBehavior !== 'trash' && s.fileDeleteBehavior !== 'permanent') {
    s.fileDeleteBehavior = s.deletePermanently === true ? 'permanent' : 'trash'
  }
  delete s.deletePermanently
  return s
}

/** Deep merge of stored values over defaults: objects merge key by key, anything else replaces. */
export function mergeOver<T>(defaults: T, stored: unknown): T {
  if (!isObject(defaults) || !isObject(stored)) return (stored === undefined ? defaults : stored) as T
  const out: Json = { ...defaults }
  for (const [k, v] of Object.entries(stored)) {
    const d = (defaults as Json)[k]
    out[k] = isObject(d) && isObject(v) ? mergeOver(d, v) : v === undefined ? d : v
  }
  return out as T
}

/** The configuration as the stores use it, from the text under "configStore" (or nothing). */
export function loadConfig(text: string | null): ConfigState {
  const defaults = defaultConfig()
  let stored: unknown = null
  if (text) {
    try {
      stored = JSON.parse(text)
    } catch {
      stored = null
    }
  }
  if (!isObject(stored)) return defaults
  const repaired: Json = { ...stored }
  if (isObject(repaired.settings)) repaired.settings = repairStoredSettings(repaired.settings)
  else delete repaired.settings
  const cfg = mergeOver(defaults, repaired)
  const s = cfg.settings
  if (s.statusBarFields !== null) s.statusBarFields = normalizeStatusBarFields(s.statusBarFields)
  s.externalApps = normalizeExternalApps(s.externalApps)
  s.mapTiles = repairMapTiles(s.mapTiles)
  cfg.infoPanel.fields = normalizeInfoPanelFields(cfg.infoPanel.fields)
  return cfg
}
