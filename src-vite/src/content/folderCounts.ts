// File counts of album folders (folder path → count), filled by the content view's count
// requests and shown by the folder tree beside each folder.
import { reactive } from 'vue'

export const folderCounts = reactive(new Map<string, number>())

export function clearFolderCounts(): void {
  folderCounts.clear()
}
