// The searchable value picker of the smart album editor: its options (tags, persons, albums,
// collections, cameras, lenses, places, extensions), how a typed text ranks them, and the parts
// of a label to highlight. Pure code, so that ten thousand tags rank without the page.
import { joinKey, normaliseExtension } from './rules'

export interface PickOption {
  value: string | number
  label: string
}

export const MAX_SHOWN = 100
export const SEGMENT = ' › '

/** The last segment of a label: the text after the last " › " or "|". */
export function lastSegment(label: string): string {
  const a = label.lastIndexOf(SEGMENT)
  const b = label.lastIndexOf('|')
  if (a < 0 && b < 0) return label
  return a + SEGMENT.length > b + 1 ? label.slice(a + SEGMENT.length) : label.slice(b + 1)
}

/**
 * The rank of a label for a lower-case text, or -1 when it does not hold it: 0 the last segment is
 * the text, 1 it starts with it, 2 the label is the text, 3 the label starts with it, 4 the last
 * segment holds it, 5 anywhere else.
 */
export function rankOf(label: string, text: string): number {
  const l = label.toLowerCase()
  return rankPrepared(l, lastSegment(l), text)
}
function rankPrepared(l: string, seg: string, text: string): number {
  const at = l.indexOf(text)
  if (at < 0) return -1
  if (seg === text) return 0
  if (seg.startsWith(text)) return 1
  if (l === text) return 2
  if (at === 0) return 3
  if (seg.includes(text)) return 4
  return 5
}

// Each list's labels in lower case with their last segments, made once per list: a keystroke
// over ten thousand tags then only compares.
const prepared = new WeakMap<readonly PickOption[], { l: string; seg: string }[]>()
function prepare(options: readonly PickOption[]) {
  let p = prepared.get(options)
  if (!p) {
    p = options.map((o) => {
      const l = o.label.toLowerCase()
      return { l, seg: lastSegment(l) }
    })
    prepared.set(options, p)
  }
  return p
}

/** The options to show for a text: ranked, ties in option order, at most 100; no text: the first 100. */
export function filterOptions(options: readonly PickOption[], text: string, max = MAX_SHOWN): PickOption[] {
  const q = text.trim().toLowerCase()
  if (!q) return options.slice(0, max)
  const labels = prepare(options)
  // Buckets keep the option order within a rank and spare a sort of ten thousand labels; once the
  // best rank alone fills the list, nothing later can enter it.
  const buckets: PickOption[][] = [[], [], [], [], [], []]
  for (let i = 0; i < options.length && buckets[0].length < max; i++) {
    const r = rankPrepared(labels[i].l, labels[i].seg, q)
    if (r >= 0) buckets[r].push(options[i])
  }
  const out: PickOption[] = []
  for (const b of buckets) {
    for (const o of b) {
      if (out.length >= max) return out
      out.push(o)
    }
  }
  return out
}

/** The label cut around the first match of the text, for highlighting. */
export function highlightParts(label: string, text: string): { text: string; hit: boolean }[] {
  const q = text.trim().toLowerCase()
  const at = q ? label.toLowerCase().indexOf(q) : -1
  if (at < 0) return [{ text: label, hit: false }]
  return [
    { text: label.slice(0, at), hit: false },
    { text: label.slice(at, at + q.length), hit: true },
    { text: label.slice(at + q.length), hit: false },
  ].filter((p) => p.text !== '')
}

/** A highlight index moved by an arrow key, kept within the list. */
export const moveHighlight = (at: number, by: number, length: number) => (length === 0 ? -1 : Math.min(length - 1, Math.max(0, at + by)))

// ---- option lists from the back end's answers ---------------------------------------------------------

const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v))

/** Cameras or lenses: each make, then its models as "make › model". */
export function makeModelOptions(list: unknown): PickOption[] {
  const out: PickOption[] = []
  for (const m of Array.isArray(list) ? list : []) {
    const make = text(m?.make)
    if (!make) continue
    out.push({ value: joinKey(make, ''), label: make })
    for (const model of Array.isArray(m?.models) ? m.models : []) {
      const name = text(model)
      if (name) out.push({ value: joinKey(make, name), label: `${make}${SEGMENT}${name}` })
    }
  }
  return out
}

/** Places: each region, then its places as "region › place". */
export function placeOptions(list: unknown): PickOption[] {
  const out: PickOption[] = []
  for (const r of Array.isArray(list) ? list : []) {
    const cc = text(r?.cc)
    const admin1 = text(r?.admin1)
    if (!admin1 && !cc) continue
    const region = admin1 || cc
    out.push({ value: joinKey(cc, admin1, ''), label: region })
    for (const n of Array.isArray(r?.names) ? r.names : []) {
      const name = text(n)
      if (name) out.push({ value: joinKey(cc, admin1, name), label: `${region}${SEGMENT}${name}` })
    }
  }
  return out
}

/** Tags by their path (the path's parts joined by " › "). */
export function tagOptions(list: unknown): PickOption[] {
  const out: PickOption[] = []
  for (const t of Array.isArray(list) ? list : []) {
    if (!Number.isInteger(t?.id)) continue
    const path = text(t.path) || text(t.name)
    out.push({ value: t.id, label: path.split('|').join(SEGMENT) })
  }
  return out
}

/** Persons by name; an unnamed one by the text `unnamed` gives for its id. */
export function personOptions(list: unknown, unnamed: (id: number) => string): PickOption[] {
  const out: PickOption[] = []
  for (const p of Array.isArray(list) ? list : []) {
    if (!Number.isInteger(p?.id)) continue
    out.push({ value: p.id, label: text(p.name).trim() || unnamed(p.id) })
  }
  return out
}

/** Albums and collections by name. */
export function namedOptions(list: unknown): PickOption[] {
  const out: PickOption[] = []
  for (const x of Array.isArray(list) ? list : []) if (Number.isInteger(x?.id)) out.push({ value: x.id, label: text(x.name) || String(x.id) })
  return out
}

/** Extensions from `get_supported_format_extensions` options, lower case, each once. */
export function extensionOptions(answer: unknown): PickOption[] {
  const list = (answer as { options?: unknown } | null)?.options
  const seen = new Set<string>()
  const out: PickOption[] = []
  for (const o of Array.isArray(list) ? list : []) {
    const v = normaliseExtension(o?.value)
    if (!v || seen.has(v)) continue
    seen.add(v)
    out.push({ value: v, label: text(o?.label) || v })
  }
  return out
}

/** An extension typed that the list lacks: offered as a custom entry (the label from `custom`). */
export function customExtension(options: readonly PickOption[], typed: string, custom: (ext: string) => string): PickOption | null {
  const v = normaliseExtension(typed)
  if (!v || !/^[a-z0-9_+-]+$/.test(v) || options.some((o) => o.value === v)) return null
  return { value: v, label: custom(v.toUpperCase()) }
}
