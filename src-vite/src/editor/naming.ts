// The name of a picture saved as a new file: the source's name, "_" and the first number from 1
// that no file in its folder holds yet. The back end refuses to put a new file over one that is
// there, so a check that failed, or a file that appeared after the check, costs one more try and
// never a file.

export const MAX_NAME_TRIES = 100

/** Folder, name without extension; "/photos/IMG_1.jpg" → ["/photos", "IMG_1"]. */
export function splitPath(path: string): { folder: string; stem: string; separator: string } {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  const folder = cut >= 0 ? path.slice(0, cut) : ''
  const separator = cut >= 0 ? path[cut] : '/'
  const name = path.slice(cut + 1)
  const dot = name.lastIndexOf('.')
  return { folder, stem: dot > 0 ? name.slice(0, dot) : name, separator }
}

export function numberedPath(source: string, n: number, extension: string): string {
  const { folder, stem, separator } = splitPath(source)
  return `${folder}${folder || separator === '/' ? separator : ''}${stem}_${n}.${extension}`
}

export interface SaveAsNewDeps {
  /** Whether a file of that path exists; a rejection counts as "taken". */
  exists: (path: string) => Promise<boolean>
  /** Writes the edit to the path; false when it failed (also when the name was taken meanwhile). */
  save: (path: string) => Promise<boolean>
}

/**
 * Saves under the first free number. A false answer whose destination now exists means the name
 * was taken between check and save: the next number is tried. Another false ends the attempt.
 * Answers the path written, or null.
 */
export async function saveAsNew(source: string, extension: string, d: SaveAsNewDeps): Promise<string | null> {
  for (let n = 1; n <= MAX_NAME_TRIES; n++) {
    const path = numberedPath(source, n, extension)
    const taken = await d.exists(path).catch(() => true)
    if (taken) continue
    if (await d.save(path)) return path
    const nowTaken = await d.exists(path).catch(() => false)
    if (!nowTaken) return null
  }
  return null
}
