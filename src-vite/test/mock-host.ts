// A pure-JS stand-in for the bridge that both hosts inject: commands answer from a table,
// events go to listeners in this page, and every call is recorded for the test to inspect.
import type { EventMessage, IpcBridge, MediaUrlPrefixes } from '../src/host'

export type CommandHandler = (args: Record<string, unknown>) => unknown

export interface MockHost {
  bridge: IpcBridge
  calls: { cmd: string; args: Record<string, unknown> }[]
  emitted: { event: string; payload: unknown; target?: string }[]
  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: CommandHandler | unknown): void
  /** Delivers an event to this page's listeners, as the back end or another window would. */
  fire(event: string, payload?: unknown): void
  /** Sends a message on a channel created by the page. */
  send(channelId: string, message: unknown): void
  callsOf(cmd: string): Record<string, unknown>[]
}

export function createMockHost(
  options: { label?: string; urls?: Partial<MediaUrlPrefixes>; commands?: Record<string, unknown> } = {},
): MockHost {
  const handlers = new Map<string, CommandHandler>()
  const listeners = new Map<string, Set<(e: EventMessage) => void>>()
  const channels = new Map<string, (m: unknown) => void>()
  let nextChannel = 1
  const calls: MockHost['calls'] = []
  const emitted: MockHost['emitted'] = []

  const on = (cmd: string, handler: unknown) => {
    handlers.set(cmd, typeof handler === 'function' ? (handler as CommandHandler) : () => handler)
  }
  for (const [cmd, h] of Object.entries(options.commands ?? {})) on(cmd, h)

  const fire = (event: string, payload?: unknown) => {
    for (const l of [...(listeners.get(event) ?? [])]) l({ event, payload })
  }

  const bridge: IpcBridge = {
    label: options.label ?? 'main',
    urls: {
      thumb: 'thumb://localhost/',
      preview: 'preview://localhost/',
      asset: 'asset://localhost/',
      app: 'vyx://localhost/',
      ...options.urls,
    },
    invoke(cmd, args = {}) {
      calls.push({ cmd, args })
      const h = handlers.get(cmd)
      if (!h) return Promise.reject(`Command ${cmd} not found`)
      try {
        return Promise.resolve(h(args))
      } catch (e) {
        return Promise.reject(e)
      }
    },
    channel(onmessage) {
      const id = `__CHANNEL__:${nextChannel++}`
      channels.set(id, onmessage)
      return id
    },
    listen(event, handler) {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(handler)
      return () => set!.delete(handler)
    },
    emit(event, payload, target) {
      emitted.push({ event, payload, target })
      if (!target || target === bridge.label) fire(event, payload)
      return Promise.resolve()
    },
  }

  return {
    bridge,
    calls,
    emitted,
    on,
    fire,
    send: (id, m) => channels.get(id)?.(m),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  }
}
