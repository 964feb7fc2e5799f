// The name typed into the information panel: what rename it asks for, if any. The old
// extension is always kept; blank and invalid names ask for nothing.
import { isValidFileName } from '../format/numbers'

/** The new full name, or null when nothing is to be renamed. */
export function renameTarget(oldName: string, typed: string): string | null {
  const stem = typed.trim()
  if (!stem || !isValidFileName(stem)) return null
  const dot = oldName.lastIndexOf('.')
  const ext = dot > 0 ? oldName.slice(dot) : ''
  const name = ext && stem.toLowerCase().endsWith(ext.toLowerCase()) ? stem.slice(0, stem.length - ext.length) + ext : stem + ext
  if (!name.slice(0, name.length - ext.length).trim()) return null
  return name === oldName ? null : name
}

/** The part of a name the box offers for editing: the name without its extension. */
export function editableStem(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}
