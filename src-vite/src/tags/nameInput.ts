// Text limits by code points, as names are counted: an emoji is one character, not two.

/** `text` cut after `max` code points (never inside a surrogate pair). */
export function clampCodePoints(text: string, max: number): string {
  let n = 0
  let i = 0
  while (i < text.length) {
    if (n === max) return text.slice(0, i)
    const c = text.codePointAt(i)!
    i += c > 0xffff ? 2 : 1
    n++
  }
  return text
}
