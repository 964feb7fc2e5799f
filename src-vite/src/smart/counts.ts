// The smart album list's counts: one run asks the count of every album with a rule, all at once,
// and writes every answer in one go, so the list does not flicker album by album. A newer run,
// or a switch to another library, drops what an older run brings; a failed count is 0.
import { smartBaseParams, type ListSettings } from './albumQuery'

export interface CountDeps {
  /** The count and size of a smart query, or null (a failure). */
  count(params: Record<string, unknown>): Promise<unknown>
  libraryId(): string | null
  albums(): Record<string, any>[]
  settings(): ListSettings
}

export interface SmartCounts {
  /** Counts now; an older run still out is superseded. */
  run(): Promise<void>
  /** Counts after `delay` ms, once however often it is asked meanwhile. */
  schedule(delay?: number): void
  cancel(): void
}

const countOf = (answer: unknown) => {
  const n = Array.isArray(answer) ? Number(answer[0]) : NaN
  return Number.isInteger(n) && n >= 0 ? n : 0
}

export function createSmartCounts(d: CountDeps): SmartCounts {
  let seq = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  async function run() {
    const mine = ++seq
    const lib = d.libraryId()
    const asked = d.albums().map((a) => ({ id: a.id, params: smartBaseParams(a, d.settings()) }))
    const answers = await Promise.all(
      asked.map(async (x) => {
        if (!x.params) return [x.id, 0] as const
        try {
          return [x.id, countOf(await d.count(x.params))] as const
        } catch {
          return [x.id, 0] as const
        }
      }),
    )
    if (mine !== seq || lib !== d.libraryId()) return
    const byId = new Map<unknown, number>(answers)
    for (const a of d.albums()) {
      const n = byId.get(a.id) ?? 0
      if (a.count !== n) a.count = n
    }
  }
  return {
    run,
    schedule(delay = 50) {
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        void run()
      }, delay)
    },
    cancel() {
      if (timer) clearTimeout(timer)
      timer = null
      seq++
    },
  }
}

/** What the counts depend on in the definitions: which albums there are and when they changed. */
export const countKey = (albums: Record<string, any>[]) => albums.map((a) => `${a.id}@${a.updatedAt ?? ''}`).join('\n')
