// A client size for every element of a suite's page: happy-dom lays nothing out.
import { afterAll, beforeAll } from 'vitest'

/** Gives every element of the suite's page this client size: the grid lays out tiles only in a box of some size. */
export function withElementSize(sizes: { clientWidth: number; clientHeight: number }) {
  const saved = new Map<string, PropertyDescriptor | undefined>()
  beforeAll(() => {
    for (const [k, v] of Object.entries(sizes)) {
      saved.set(k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k))
      Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => v })
    }
  })
  afterAll(() => {
    for (const [k, d] of saved) {
      if (d) Object.defineProperty(HTMLElement.prototype, k, d)
      else delete (HTMLElement.prototype as any)[k]
    }
  })
}
