// Shapes of JSON answers: each shape is a value that checks an answer at run time and a type the
// interface is compiled against (`Infer<typeof shape>`), so the two cannot drift apart.
//
// An object shape lists its members; a member is required unless wrapped in `opt` (the key may
// be missing), and a value that may be null says so with `nullable`. Keys the shape does not list
// are faults: a renamed key shows as one key missing and one unknown. `ordered` objects also
// check that their keys come in the declared order.

export interface Shape<T = unknown> {
  readonly describe: string
  /**
   * Appends one line per fault found in `v` to `out`, each starting with its path. `partial`
   * lets object members be missing and come in any order (test fixtures that fill only what a
   * case reads).
   */
  check(v: unknown, path: string, out: string[], partial?: boolean): void
  /** Only for the type: never set. */
  readonly _type?: T
  readonly optional?: boolean
}

export type Infer<S> = S extends Shape<infer T> ? T : never

const typeName = (v: unknown) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v)

function leaf<T>(describe: string, ok: (v: unknown) => boolean): Shape<T> {
  return {
    describe,
    check(v, path, out) {
      if (!ok(v)) out.push(`${path}: expected ${describe}, got ${typeName(v)} ${short(v)}`)
    },
  }
}

function short(v: unknown): string {
  const s = JSON.stringify(v)
  return s === undefined ? '' : s.length > 60 ? s.slice(0, 57) + '...' : s
}

export const int = leaf<number>('integer', (v) => typeof v === 'number' && Number.isInteger(v))
export const num = leaf<number>('number', (v) => typeof v === 'number' && Number.isFinite(v))
export const str = leaf<string>('string', (v) => typeof v === 'string')
export const bool = leaf<boolean>('boolean', (v) => typeof v === 'boolean')
export const nul = leaf<null>('null', (v) => v === null)
/** Anything at all: for values the interface passes on without reading them. */
export const anything = leaf<unknown>('anything', () => true)

export function lit<const L extends string | number | boolean>(value: L): Shape<L> {
  return leaf<L>(JSON.stringify(value), (v) => v === value)
}

export function nullable<T>(s: Shape<T>): Shape<T | null> {
  return {
    describe: `${s.describe} or null`,
    check(v, path, out, partial) {
      if (v !== null) s.check(v, path, out, partial)
    },
  }
}

/** A member whose key may be missing. */
export function opt<T>(s: Shape<T>): Shape<T> & { optional: true } {
  return { describe: `optional ${s.describe}`, check: s.check, optional: true }
}

export function arr<T>(s: Shape<T>): Shape<T[]> {
  return {
    describe: `array of ${s.describe}`,
    check(v, path, out, partial) {
      if (!Array.isArray(v)) return void out.push(`${path}: expected array of ${s.describe}, got ${typeName(v)} ${short(v)}`)
      v.forEach((e, i) => s.check(e, `${path}[${i}]`, out, partial))
    },
  }
}

type Members = Record<string, Shape<any>>
type Required<M extends Members> = { [K in keyof M as M[K] extends { optional: true } ? never : K]: Infer<M[K]> }
type Optional<M extends Members> = { [K in keyof M as M[K] extends { optional: true } ? K : never]?: Infer<M[K]> }
type Flat<T> = { [K in keyof T]: T[K] }
export type ObjectOf<M extends Members> = Flat<Required<M> & Optional<M>>

export interface ObjectShape<M extends Members> extends Shape<ObjectOf<M>> {
  readonly members: M
}

export function obj<M extends Members>(members: M, options: { ordered?: boolean } = {}): ObjectShape<M> {
  const keys = Object.keys(members)
  return {
    members,
    describe: 'object',
    check(v, path, out, partial) {
      if (typeName(v) !== 'object') return void out.push(`${path}: expected object, got ${typeName(v)} ${short(v)}`)
      const o = v as Record<string, unknown>
      for (const k of keys) {
        if (!(k in o)) {
          if (!members[k].optional && !partial) out.push(`${path}.${k}: missing`)
        } else members[k].check(o[k], `${path}.${k}`, out, partial)
      }
      for (const k of Object.keys(o)) if (!(k in members)) out.push(`${path}.${k}: not declared`)
      if (options.ordered && !partial) {
        const seen = Object.keys(o).filter((k) => k in members)
        const want = keys.filter((k) => k in o)
        if (seen.join(',') !== want.join(',')) out.push(`${path}: keys in the order ${seen.join(', ')}, declared ${want.join(', ')}`)
      }
    },
  }
}

/** An object with any keys, every value of one shape. */
export function record<T>(s: Shape<T>): Shape<Record<string, T>> {
  return {
    describe: `object of ${s.describe}`,
    check(v, path, out, partial) {
      if (typeName(v) !== 'object') return void out.push(`${path}: expected object of ${s.describe}, got ${typeName(v)} ${short(v)}`)
      for (const [k, e] of Object.entries(v as object)) s.check(e, `${path}.${k}`, out, partial)
    },
  }
}

export function tuple<const S extends readonly Shape<any>[]>(...items: S): Shape<{ [K in keyof S]: Infer<S[K]> }> {
  return {
    describe: `[${items.map((s) => s.describe).join(', ')}]`,
    check(v, path, out, partial) {
      if (!Array.isArray(v) || v.length !== items.length) return void out.push(`${path}: expected [${items.map((s) => s.describe).join(', ')}], got ${short(v)}`)
      items.forEach((s, i) => s.check(v[i], `${path}[${i}]`, out, partial))
    },
  }
}

/** One of several objects, told apart by the text of the member `tag`. */
export function tagged<const K extends string, const V extends Record<string, ObjectShape<any>>>(
  tag: K,
  variants: V,
): Shape<{ [T in keyof V]: Infer<V[T]> }[keyof V]> {
  return {
    describe: `object by ${tag}`,
    check(v, path, out, partial) {
      const t = typeName(v) === 'object' ? (v as Record<string, unknown>)[tag] : undefined
      const s = typeof t === 'string' ? variants[t] : undefined
      if (!s) return void out.push(`${path}.${tag}: expected one of ${Object.keys(variants).join(', ')}, got ${short(t)}`)
      s.check(v, path, out, partial)
    },
  }
}

/** Either shape; the faults reported are those of the shape the value came closer to. */
export function either<A, B>(a: Shape<A>, b: Shape<B>): Shape<A | B> {
  return {
    describe: `${a.describe} or ${b.describe}`,
    check(v, path, out, partial) {
      const fa: string[] = []
      a.check(v, path, fa, partial)
      if (fa.length === 0) return
      const fb: string[] = []
      b.check(v, path, fb, partial)
      if (fb.length === 0) return
      // A shape of another kind altogether fails at the value itself; one that fails only below
      // it is the one the value was meant to be.
      const atTop = (f: string[]) => f.some((x) => x.startsWith(`${path}: expected`))
      const closer = atTop(fa) !== atTop(fb) ? (atTop(fa) ? fb : fa) : fa.length <= fb.length ? fa : fb
      out.push(...closer)
    },
  }
}

/** The faults of `v` against `s`, none when it fits. */
export function faults(s: Shape<any>, v: unknown, options: { path?: string; partial?: boolean } = {}): string[] {
  const out: string[] = []
  s.check(v, options.path ?? 'answer', out, options.partial)
  return out
}
