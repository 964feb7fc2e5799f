// The one way from the interface to the back end. Both hosts (the desktop program and the
// loopback test host) inject `window.__VYX_IPC__` before any page script runs; everything else
// in the front end talks to this module only, so tests swap the bridge for a pure-JS mock.

export interface EventMessage<T = unknown> {
  event: string
  payload: T
}

export interface MediaUrlPrefixes {
  thumb: string
  preview: string
  asset: string
  app: string
}

export interface IpcBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  channel(onmessage: (message: unknown) => void): string
  listen(event: string, handler: (e: EventMessage) => void): () => void
  emit(event: string, payload?: unknown, target?: string): Promise<void>
  label: string
  urls: MediaUrlPrefixes
}

declare global {
  interface Window {
    __VYX_IPC__?: IpcBridge
  }
}

let override: IpcBridge | null = null

/** Replaces the injected bridge (tests); null goes back to `window.__VYX_IPC__`. */
export function setBridge(bridge: IpcBridge | null): void {
  override = bridge
}

function bridge(): IpcBridge {
  const b = override ?? (typeof window !== 'undefined' ? window.__VYX_IPC__ : undefined)
  if (!b) throw new Error('The back-end bridge is not available')
  return b
}

export function hasBridge(): boolean {
  return !!(override ?? (typeof window !== 'undefined' ? window.__VYX_IPC__ : undefined))
}

// ---- commands, channels, events -------------------------------------------------------------

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>
  } catch (e) {
    return Promise.reject(e)
  }
}

/** A progress channel: pass `channel.id` as the `onProgress`/`onEvent` argument. */
export interface Channel<T = unknown> {
  id: string
  onmessage: (message: T) => void
  toJSON(): string
}

export function createChannel<T = unknown>(onmessage: (message: T) => void): Channel<T> {
  const ch: Channel<T> = {
    id: '',
    onmessage,
    toJSON() {
      return this.id
    },
  }
  // Messages are forwarded through the object so a caller may replace `onmessage` later.
  ch.id = bridge().channel((m) => ch.onmessage(m as T))
  return ch
}

export type UnlistenFn = () => void

/** Subscribes to an event of the back end or another window. Rejects when it cannot register. */
export async function listen<T = unknown>(
  event: string,
  handler: (e: EventMessage<T>) => void,
): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (e: EventMessage) => void)
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return bridge().emit(event, payload)
  } catch (e) {
    return Promise.reject(e)
  }
}

/** Sends an event to the window with this label only. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  try {
    return bridge().emit(event, payload, target)
  } catch (e) {
    return Promise.reject(e)
  }
}

export function windowLabel(): string {
  return hasBridge() ? bridge().label : 'main'
}

export function mediaUrlPrefixes(): MediaUrlPrefixes {
  return bridge().urls
}

/** The page's own base path ("/" in the program; the test host may serve it below a prefix). */
export function appBasePath(): string {
  try {
    return hasBridge() ? new URL(bridge().urls.app).pathname || '/' : '/'
  } catch {
    return '/'
  }
}



// ---- windows ------------------------------------------------------------------------------------

/** Options of a window the interface creates at run time (sizes in logical pixels). */
export interface WindowOptions {
  url: string
  title: string
  width: number
  height: number
  minWidth?: number
  minHeight?: number
  x?: number
  y?: number
  resizable?: boolean
  maximizable?: boolean
  zoomHotkeysEnabled?: boolean
  visible?: boolean
  transparent?: boolean
  decorations?: boolean
}

export interface Size {
  width: number
  height: number
}
export interface Position {
  x: number
  y: number
}

/** The event a window receives when the user asks to close it (the page decides). */
export const CLOSE_REQUESTED_EVENT = 'vyx://close-requested'

function win(cmd: string, label: string, extra?: Record<string, unknown>) {
  return invoke(`plugin:window|${cmd}`, { label, ...extra })
}

export const windows = {
  /** Creates a hidden window; `options.url` is a route of the page ("/settings"). */
  create(label: string, options: WindowOptions): Promise<void> {
    return invoke<void>('plugin:webview|create_webview_window', {
      options: { label, visible: false, transparent: true, decorations: false, ...options },
    })
  },
  /** Labels of the windows that exist now. */
  async labels(): Promise<string[]> {
    const all = await invoke<string[] | null>('plugin:window|get_all_windows')
    return Array.isArray(all) ? all : []
  },
  async exists(label: string): Promise<boolean> {
    return (await windows.labels()).includes(label)
  },
  show: (label: string) => win('show', label),
  hide: (label: string) => win('hide', label),
  setFocus: (label: string) => win('set_focus', label),
  close: (label: string) => win('close', label),
  destroy: (label: string) => win('destroy', label),
  minimize: (label: string) => win('minimize', label),
  unminimize: (label: string) => win('unminimize', label),
  maximize: (label: string) => win('maximize', label),
  unmaximize: (label: string) => win('unmaximize', label),
  isMaximized: (label: string) => win('is_maximized', label) as Promise<boolean>,
  startDragging: (label: string) => win('start_dragging', label),
  innerSize: (label: string) => win('inner_size', label) as Promise<Size>,
  outerPosition: (label: string) => win('outer_position', label) as Promise<Position>,
  scaleFactor: (label: string) => win('scale_factor', label) as Promise<number>,
  setFullscreen: (label: string, fullscreen: boolean) => win('set_fullscreen', label, { fullscreen }) as Promise<void>,
  isFullscreen: (label: string) => win('is_fullscreen', label) as Promise<boolean>,
  setResizable: (label: string, resizable: boolean) => win('set_resizable', label, { resizable }) as Promise<void>,
  /** Calls `handler` when the user asks to close this window; the window stays open. */
  onCloseRequested(handler: () => void | Promise<void>): Promise<UnlistenFn> {
    return listen(CLOSE_REQUESTED_EVENT, () => void handler())
  },
}

// ---- dialogs, operating system, process ---------------------------------------------------------

export interface OpenDialogOptions {
  title?: string
  directory?: boolean
  multiple?: boolean
  defaultPath?: string
  filters?: { name: string; extensions: string[] }[]
}

export type MessageKind = 'info' | 'warning' | 'error'

export const dialogs = {
  /** A chosen path, a list of paths (multiple), or null when cancelled. */
  open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    return invoke('plugin:dialog|open', { options })
  },
  save(options: OpenDialogOptions = {}): Promise<string | null> {
    return invoke('plugin:dialog|save', { options })
  },
  message(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<void> {
    return invoke('plugin:dialog|message', { message, title: options.title, kind: options.kind })
  },
  ask(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
    return invoke('plugin:dialog|ask', { message, title: options.title, kind: options.kind })
  },
  confirm(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
    return invoke('plugin:dialog|confirm', { message, title: options.title, kind: options.kind })
  },
}

export const os = {
  /** The operating system's locale as it reports it (for example "de_DE.UTF-8"), or null. */
  locale: () => invoke<string | null>('plugin:os|locale'),
  platform: () => invoke<string>('plugin:os|platform'),
}

export const processControl = {
  restart: () => invoke<void>('plugin:process|restart'),
  exit: (code = 0) => invoke<void>('plugin:process|exit', { code }),
}

export const shell = {
  open: (path: string) => invoke<void>('plugin:shell|open', { path }),
}
