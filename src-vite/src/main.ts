// Start-up of the page; every window runs it, the steps marked "main" only the main window.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import './style.css'
import { hasBridge, invoke, listen, os, dialogs, windowLabel } from './host'
import { i18n, t } from './i18n'
import { languageFromLocale } from './i18n/languages'
import { call } from './ipc/call'
import { fetchOriginalMediaBaseUrl } from './ipc/commands'
import { createAppRouter } from './router'
import { mark, reportStage } from './startup'
import { useConfigStore, type ConfigStore } from './stores/config'
import { followSettingChanges, followSettings, persistConfig, publishSettings } from './stores/sync'
import { normalizeStatusBarFields, sameStatusBarFields } from './settings/statusBar'
import { followTheme } from './theme'

async function follow(event: string, handler: (payload: any) => void) {
  try {
    await listen(event, (e) => handler(e.payload))
  } catch (e) {
    console.error(`Failed to listen for ${event}:`, e)
  }
}

async function followCrossWindowEvents(config: ConfigStore, label: string) {
  await follow('status-bar-fields-changed', (p) => {
    const fields = normalizeStatusBarFields(p)
    if (!sameStatusBarFields(fields, config.settings.statusBarFields)) config.settings.statusBarFields = fields
  })
  if (label !== 'montage') await follow('montage-config-changed', (p) => p && Object.assign(config.montage, p))
  if (label !== 'imageeditor') await follow('image-editor-config-changed', (p) => p && Object.assign(config.imageEditor, p))
  if (label !== 'main') await follow('dedup-config-changed', (p) => p && Object.assign(config.dedup, p))
  await follow('af-area-display-changed', (p) => (config.mediaViewer.showAfAreas = p === true))
}

let osLocaleAsked: Promise<string | null> | null = null
/** The system's locale, asked once however many steps want it. */
function osLocale(): Promise<string | null> {
  osLocaleAsked ??= os.locale().then((l) => l, () => null)
  return osLocaleAsked
}

async function followRegion(config: ConfigStore) {
  try {
    const region = await call<string | null>('get_system_region_locale')
    config.setSystemLocale(region || (await osLocale()) || '')
  } catch {
    /* the regional locale only refines date formats */
  }
}

async function chooseLanguage(config: ConfigStore, regionKnown: Promise<void>) {
  if (!config.settings.languageInitialized) {
    const locale = (await osLocale()) ?? (await regionKnown, config.systemLocale) ?? navigator.language
    config.settings.language = languageFromLocale(locale)
  }
  const wanted = config.settings.language
  try {
    await config.setLanguage(wanted, false)
    if (config.settings.language !== wanted) throw new Error(`Unsupported language: ${wanted}`)
  } catch (e) {
    console.error('Failed to load language:', e)
    config.settings.language = 'en'
  }
  if (config.settings.language === wanted || config.settings.language === 'en') config.settings.languageInitialized = true
}

/** Starts loading the code of the view that the page's address opens (views are loaded lazily). */
function preloadView(router: ReturnType<typeof createAppRouter>) {
  try {
    for (const r of router.resolve(router.options.history.location).matched) {
      const view = r.components?.default
      if (typeof view === 'function') void (view as () => Promise<unknown>)().catch(() => undefined)
    }
  } catch {
    /* the router loads it on its own when it navigates */
  }
}

async function boot() {
  mark('frontend-started')
  // The window's own view is fetched and compiled while the stores, the settings and the language
  // load, instead of after the mount asks for it: first of all, as its request waits for nothing.
  const router = createAppRouter()
  preloadView(router)
  const label = windowLabel()
  const isMain = label === 'main'
  const app = createApp(App)
  const pinia = createPinia()
  app.use(pinia)
  const config = useConfigStore()
  persistConfig(config)

  const mediaUrl = fetchOriginalMediaBaseUrl()

  // The steps below wait for nothing of each other: their requests go out together, and the page
  // mounts once the slowest is answered instead of after the sum of them.
  const region = followRegion(config)
  await followCrossWindowEvents(config, label)
  if (isMain) publishSettings(config)
  else await followSettings(config)

  await Promise.all([region, chooseLanguage(config, region)])
  reportStage('language-ready')

  followTheme(config)
  app.use(router)
  app.use(i18n)
  app.config.globalProperties.$invoke = invoke
  const base = await mediaUrl
  app.mount('#app')
  if (isMain && base === null) {
    dialogs
      .message(t('image_viewer.media_server_unavailable'), { title: 'Vyx', kind: 'error' })
      .catch((e) => console.error('Failed to show message:', e))
  }
  reportStage('app-mounted')

  if (isMain) await followSettingChanges(config)
}

if (hasBridge()) void boot()
else console.error('Vyx: the back-end bridge is missing; the page cannot start.')
