// ui: the transient state of one window, never stored.
import { defineStore } from 'pinia'

export interface Adjustments {
  filePath: string | null
  brightness: number
  contrast: number
  saturation: number
  hue: number
  blur: number
  filter: string | null
  resize: { width: number; height: number } | null
}

const neutralAdjustments = (): Adjustments => ({
  filePath: null, brightness: 0, contrast: 0, saturation: 100, hue: 0, blur: 0, filter: null, resize: null,
})

export const useUiStore = defineStore('ui', {
  state: () => ({
    activePane: 'content',
    startupReady: false,
    inputStack: [] as string[],
    fileVersions: {} as Record<string, number>,
    countUpdateRequest: null as Record<string, unknown> | null,
    countUpdateTick: 0,
    mapActive: false,
    activeAdjustments: neutralAdjustments(),
  }),
  actions: {
    requestCountUpdate(request: Record<string, unknown>) {
      this.countUpdateRequest = request
      this.countUpdateTick++
    },
    clearCountUpdateRequest() {
      this.countUpdateRequest = null
    },
    setActivePane(pane: string) {
      this.activePane = pane
    },
    pushInputHandler(name: string) {
      this.inputStack.push(name)
    },
    /** Pops the top handler, or the named one when it is on top. */
    popInputHandler(name?: string) {
      if (name === undefined || this.inputStack[this.inputStack.length - 1] === name) this.inputStack.pop()
    },
    removeInputHandler(name: string) {
      const i = this.inputStack.lastIndexOf(name)
      if (i >= 0) this.inputStack.splice(i, 1)
    },
    isInputActive(name: string) {
      return this.inputStack[this.inputStack.length - 1] === name
    },
    updateFileVersion(path: string) {
      this.fileVersions[path] = (this.fileVersions[path] ?? 0) + 1
    },
    getFileVersion(path: string) {
      return this.fileVersions[path] ?? 0
    },
    setMapActive(v: boolean) {
      this.mapActive = v
    },
    setActiveAdjustments(filePath: string, values: Partial<Adjustments>) {
      this.activeAdjustments = { ...neutralAdjustments(), ...values, filePath }
    },
    clearActiveAdjustments() {
      this.activeAdjustments = neutralAdjustments()
    },
    hasActiveChanges(file: { file_path?: string; width?: number; height?: number }) {
      const a = this.activeAdjustments
      if (!file.file_path || a.filePath !== file.file_path) return false
      const n = neutralAdjustments()
      if (a.brightness !== n.brightness || a.contrast !== n.contrast || a.saturation !== n.saturation ||
        a.hue !== n.hue || a.blur !== n.blur || a.filter !== n.filter) return true
      return !!a.resize && (Math.round(a.resize.width) !== file.width || Math.round(a.resize.height) !== file.height)
    },
  },
})

export type UiStore = ReturnType<typeof useUiStore>
