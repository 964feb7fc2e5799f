// Raised whenever a file's metadata changed in a way the information panel must read again
// (a refresh, a mark from another window); the panel watches it.
import { ref } from 'vue'

export const fileInfoRefresh = ref(0)

export function bumpFileInfoRefresh(): void {
  fileInfoRefresh.value++
}
