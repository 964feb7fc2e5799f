// Toast notifications: at most three per placement, each gone after its duration.
import { defineStore } from 'pinia'

export type ToastType = 'info' | 'success' | 'warning' | 'error'
export type ToastPlacement = 'center' | 'bottom-right'

export interface Toast {
  id: number
  message: string
  type: ToastType
  placement: ToastPlacement
  duration: number
}

export const TOAST_DURATIONS: Record<ToastType, number> = { info: 1200, success: 1600, warning: 2400, error: 3000 }
export const TOASTS_PER_PLACEMENT = 3

export const useToastStore = defineStore('toast', {
  state: () => ({ toasts: [] as Toast[], nextId: 1 }),
  actions: {
    show(message: string, type: ToastType = 'info', o: { placement?: ToastPlacement; duration?: number } = {}) {
      if (!message || !message.trim()) return null
      const placement = o.placement ?? 'bottom-right'
      const same = this.toasts.filter((t) => t.placement === placement)
      if (same.length >= TOASTS_PER_PLACEMENT) this.remove(same[0].id)
      const toast: Toast = { id: this.nextId++, message, type, placement, duration: o.duration ?? TOAST_DURATIONS[type] }
      this.toasts.push(toast)
      setTimeout(() => this.remove(toast.id), toast.duration)
      return toast.id
    },
    remove(id: number) {
      const i = this.toasts.findIndex((t) => t.id === id)
      if (i >= 0) this.toasts.splice(i, 1)
    },
  },
})
