// A pure-JS stand-in for the bridge that both hosts inject: commands answer from a table,
// events go to listeners in this page, and every call is recorded for the test to inspect.
import type { EventMessage, IpcBridge, MediaUrlPrefixes } from '../src/host'
import { ANSWERS, faults } from '../src/ipc/answers'

/**
 * Canned answers that do not fit the back end's declared answer (src/ipc/answers.ts), gathered
 * over a test and failed by test/setup.ts after it: a mock that drifts from the back end would
 * let a view pass here and fail on the real one. Fixtures may leave members out, not rename
 * them or give them another type.
 */
export const mockAnswerFaults: string[] = []
function checkAnswer(cmd: string, answer: unknown) {
  const shape = (ANSWERS as Record<string, (typeof ANSWERS)[keyof typeof ANSWERS]>)[cmd]
  if (!shape || answer instanceof Promise) return
  for (const f of faults(shape, answer, { path: `mock ${cmd}`, partial: true })) if (!mockAnswerFaults.includes(f)) mockAnswerFaults.push(f)
}

export type CommandHandler = (args: Record<string, unknown>) => unknown

export interface MockHost {
  bridge: IpcBridge
  calls: { cmd: string; args: Record<string, unknown> }[]
  emitted: { event: string; payload: unknown; target?: string }[]
  /**
   * Answers `cmd` with the handler's value; a thrown value becomes the rejection. `asIs`: the
   * answer is not held against the declared one (a case about answers the back end never gives).
   */
  on(cmd: string, handler: CommandHandler | unknown, o?: { asIs?: boolean }): void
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
  const unchecked = new Set<string>()
  const listeners = new Map<string, Set<(e: EventMessage) => void>>()
  const channels = new Map<string, (m: unknown) => void>()
  let nextChannel = 1
  const calls: MockHost['calls'] = []
  const emitted: MockHost['emitted'] = []

  const on = (cmd: string, handler: unknown, o: { asIs?: boolean } = {}) => {
    handlers.set(cmd, typeof handler === 'function' ? (handler as CommandHandler) : () => handler)
    if (o.asIs) unchecked.add(cmd)
    else unchecked.delete(cmd)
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
        const answer = h(args)
        if (!unchecked.has(cmd)) checkAnswer(cmd, answer)
        return Promise.resolve(answer)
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

/** The window commands of a page that creates windows: `open` holds the labels that exist. */
export function windowCommands(open: string[]): Record<string, unknown> {
  return {
    'plugin:window|get_all_windows': () => [...open],
    'plugin:webview|create_webview_window': (a: any) => void open.push(a.options.label),
    'plugin:window|show': null,
    'plugin:window|set_focus': null,
  }
}
