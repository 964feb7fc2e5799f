// The state of the header's update badge: checking, an update to install, its download, the
// restart it waits for, and the release notes of the update that was installed.
import { defineStore } from 'pinia'
import { createChannel, processControl } from '../host'
import { invoke } from '../host'
import { call } from '../ipc/call'
import { t } from '../i18n'
import { useToastStore } from '../stores/toast'
import { checkForUpdate, RELEASE_NOTE_VERSION_KEY, RELEASE_PAGE_URL, type UpdateCheckDeps } from './updateCheck'

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'restart' | 'release_note'

function storedReleaseNoteVersion(): string | null {
  try {
    return localStorage.getItem(RELEASE_NOTE_VERSION_KEY)
  } catch {
    return null
  }
}

/** The download's progress events of the framework's updater. */
type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished' }

export const useUpdateStore = defineStore('update', {
  state: () => {
    const noted = storedReleaseNoteVersion()
    return {
      status: (noted ? 'release_note' : 'idle') as UpdateStatus,
      /** The status before a check started, shown again when the check finds nothing new. */
      before: 'idle' as UpdateStatus,
      forced: false,
      version: noted ?? '',
      downloaded: 0,
      contentLength: 0,
    }
  },
  getters: {
    visible: (s) => s.status !== 'idle' && (s.status !== 'checking' || s.forced),
    percent: (s) => (s.contentLength > 0 ? Math.min(100, Math.round((s.downloaded / s.contentLength) * 100)) : 0),
  },
  actions: {
    async check(force: boolean, deps?: UpdateCheckDeps) {
      if (this.status === 'checking' || this.status === 'downloading' || this.status === 'installing') return
      const toast = useToastStore()
      this.before = this.status
      this.forced = force
      this.status = 'checking'
      const result = await checkForUpdate(force, deps)
      this.status = this.before
      if (result.kind === 'available') {
        this.version = result.update.version
        this.status = 'available'
        toast.show(t('settings.about.auto_update.new_version_available', { version: result.update.version }), 'info')
      } else if (result.kind === 'none') {
        if (force) toast.show(t('settings.about.auto_update.latest_version'), 'success')
      } else if (result.kind === 'failed' && force) {
        toast.show(result.network ? t('settings.about.auto_update.failed_check') : result.message, 'error')
      }
      return result
    },

    async install() {
      if (this.status !== 'available') return
      const toast = useToastStore()
      this.status = 'downloading'
      this.downloaded = 0
      this.contentLength = 0
      const channel = createChannel<DownloadEvent>((m) => {
        if (m.event === 'Started') this.contentLength = Number(m.data?.contentLength) || 0
        else if (m.event === 'Progress') this.downloaded += Number(m.data?.chunkLength) || 0
        else if (m.event === 'Finished') this.status = 'installing'
      })
      try {
        await invoke('plugin:updater|download_and_install', { onEvent: channel })
        try {
          localStorage.setItem(RELEASE_NOTE_VERSION_KEY, this.version)
        } catch (e) {
          console.error('Failed to remember the installed version:', e)
        }
        this.status = 'restart'
        toast.show(t('settings.about.auto_update.update_installed_waiting_restart'), 'success')
      } catch (e) {
        console.error('Failed to install update:', e)
        this.status = 'available'
        toast.show(`${t('settings.about.auto_update.failed_install')}: ${e instanceof Error ? e.message : String(e)}`, 'error')
      }
    },

    /** What a click on the badge does in the current state. */
    async activate() {
      if (this.status === 'available') return this.install()
      if (this.status === 'restart') {
        return processControl.restart().catch((e) => console.error('Failed to restart:', e))
      }
      if (this.status === 'release_note') {
        const version = this.version
        try {
          localStorage.removeItem(RELEASE_NOTE_VERSION_KEY)
        } catch {
          /* nothing more to forget */
        }
        this.status = 'idle'
        if (RELEASE_PAGE_URL && version) {
          await call('open_external_url', { url: `${RELEASE_PAGE_URL}${encodeURIComponent(version)}` }).catch(() => undefined)
        }
      }
    },
  },
})
