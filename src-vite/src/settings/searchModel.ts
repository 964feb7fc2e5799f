// Choosing the image-search model in the settings window: the default model is activated at
// once; the multilingual one when it is installed, and otherwise only after the user agreed to
// download it and the download succeeded. A cancelled download puts the previous model back
// without a word; a failed one says why.
import { reactive } from 'vue'
import { errorText } from './maintenance'

export const DOWNLOAD_CANCELED = 'Download canceled'

export interface SearchModelDeps {
  call: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>
  /** The stored model (the configuration's setter). */
  store: (model: number) => void
  askDownload: () => Promise<boolean>
  toast: (message: string, kind: 'success' | 'error') => void
  /** The failure's text for the user. */
  failedText: (message: string) => string
}

export interface DownloadProgressMessage {
  progress?: number
  downloadedBytes?: number
  totalBytes?: number
}

export function createSearchModel(initial: number, deps: SearchModelDeps) {
  const state = reactive({
    /** The model the selector shows. */
    model: initial === 1 ? 1 : 0,
    multilingualAvailable: false,
    downloading: false,
    cancelled: false,
    progress: 0,
    downloadedBytes: 0,
    totalBytes: 0,
  })

  async function activate(model: number): Promise<boolean> {
    try {
      await deps.call('set_image_search_model', { model })
      state.model = model
      deps.store(model)
      return true
    } catch (e) {
      deps.toast(errorText(e), 'error')
      return false
    }
  }

  function onProgress(p: DownloadProgressMessage) {
    if (!state.downloading || !p) return
    state.progress = Math.min(100, Math.max(0, Number(p.progress) || 0))
    state.downloadedBytes = Number(p.downloadedBytes) || 0
    state.totalBytes = Number(p.totalBytes) || 0
  }

  async function download(previous: number) {
    Object.assign(state, { downloading: true, cancelled: false, progress: 0, downloadedBytes: 0, totalBytes: 0 })
    try {
      await deps.call('download_multilingual_image_search_model')
      state.downloading = false
      if (state.cancelled) {
        state.model = previous
        return
      }
      state.multilingualAvailable = true
      if (!(await activate(1))) state.model = previous
    } catch (e) {
      state.downloading = false
      state.model = previous
      const text = errorText(e)
      if (state.cancelled || text.includes(DOWNLOAD_CANCELED)) return
      deps.toast(deps.failedText(text), 'error')
    }
  }

  /** The selector changed to `model`. */
  async function choose(model: number) {
    const previous = state.model
    if (model === previous || state.downloading) return
    if (model === 0 || state.multilingualAvailable) {
      state.model = model
      if (!(await activate(model))) state.model = previous
      return
    }
    // Not installed: the selector stays on the previous model until the download brought it.
    if (await deps.askDownload()) await download(previous)
  }

  async function cancel() {
    if (!state.downloading) return
    state.cancelled = true
    await deps.call('cancel_multilingual_image_search_model_download').catch(() => undefined)
  }

  /** At opening: the status, and the configured model activated when it can be used. */
  async function load() {
    try {
      const st = (await deps.call('get_image_search_model_status')) as { multilingualAvailable?: boolean } | null
      state.multilingualAvailable = !!st?.multilingualAvailable
      if (state.model === 0 || state.multilingualAvailable) {
        await deps.call('set_image_search_model', { model: state.model }).catch((e) =>
          console.error('Failed to activate image search model:', e),
        )
      }
    } catch (e) {
      console.error('Failed to read the image search model status:', e)
    }
  }

  return { state, choose, cancel, load, onProgress }
}
