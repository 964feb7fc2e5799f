// Runs the album scan queue for as long as the content view lives: it follows the scan events,
// starts the next album when the rules say so, and asks about an interrupted scan.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { emit } from '../host'
import { t } from '../i18n'
import { rawDisplayOptions } from '../media/urls'
import { useConfigStore } from '../stores/config'
import { useLibraryStore } from '../stores/library'
import { useToastStore } from '../stores/toast'
import { useEventListeners } from '../composables/useEventListeners'
import { createIndexQueue, type IndexQueue } from './indexQueue'

let current: IndexQueue | null = null
/** The running queue, for the album list's scan and pause actions. */
export const currentIndexQueue = () => current

export function useIndexQueueRunner() {
  const library = useLibraryStore()
  const config = useConfigStore()
  const toast = useToastStore()
  const follow = useEventListeners()
  /** The recovery question while it is open. */
  const recovery = ref<{ filePath: string; resolve: (a: { go: boolean; skip: boolean }) => void } | null>(null)

  const queue = createIndexQueue({
    index: library.index,
    libraryId: () => library._libraryId,
    jobOptions: () => ({
      thumbnailSize: config.settings.thumbnailSize || 512,
      rawDisplayOptions: rawDisplayOptions(config.settings),
      groupRawJpegPairs: !!config.settings.groupRawJpegPairs,
    }),
    emit: (event, payload) => void emit(event, payload).catch((e) => console.error(`Failed to emit ${event}:`, e)),
    toast: (message, type) => toast.show(message, type),
    t: (key, named) => t(key, named),
    askRecovery: (filePath) => new Promise((resolve) => (recovery.value = { filePath, resolve })),
  })
  current = queue

  function answerRecovery(go: boolean, skip: boolean) {
    recovery.value?.resolve({ go, skip })
    recovery.value = null
  }

  watch(() => library.index.status, (s) => queue.onStatus(s))
  // A queue that fills while idle is scanning.
  watch(
    () => library.index.albumQueue.length,
    (n) => {
      if (n > 0 && library.index.status === 0) library.index.status = 1
    },
  )
  onMounted(async () => {
    await Promise.all([
      follow<Record<string, any>>('index_progress', (p) => p && queue.onProgress(p)),
      follow<Record<string, any>>('index_finished', (p) => p && queue.onFinished(p)),
      follow('trigger-next-album', () => void queue.startNext()),
    ])
    if (library.index.albumQueue.length > 0 && library.index.status === 1) void queue.startNext()
  })
  onBeforeUnmount(() => {
    queue.dispose()
    if (current === queue) current = null
  })
  return { queue, recovery, answerRecovery }
}
