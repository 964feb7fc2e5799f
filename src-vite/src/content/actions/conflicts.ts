// Conflicts of a move or copy are settled per file before anything is transferred: a file whose
// name is taken in the destination asks (or takes the answer given for all), a move onto its own
// path is skipped, and "replace" is never chosen for a file that would replace itself.
import { call } from '../../ipc/call'
import { baseName, joinPath, samePath } from '../../format/paths'
import type { ActionDialogs, ConflictPolicy } from './dialogs'
import type { Unit } from './units'

export interface PlannedTransfer {
  unit: Unit
  policy: ConflictPolicy
}

export interface ConflictDeps {
  dialogs: ActionDialogs
  /** A name is taken in the destination (`check_file_exists` by default). */
  exists?: (path: string) => Promise<boolean>
}

const existsOnDisk = async (filePath: string) => (await call<boolean>('check_file_exists', { filePath })) === true

/**
 * The units that go, each with its policy; `sameFolder` counts the moves that were onto their own
 * path. Skipped units are left out.
 */
export async function planTransfers(d: ConflictDeps, units: Unit[], destination: string, move: boolean): Promise<{ planned: PlannedTransfer[]; sameFolder: number }> {
  const exists = d.exists ?? existsOnDisk
  const planned: PlannedTransfer[] = []
  let forAll: ConflictPolicy | null = null
  let sameFolder = 0
  const several = units.length > 1
  for (const unit of units) {
    const source = String(unit.file.file_path ?? '')
    const name = String(unit.file.name ?? baseName(source))
    const target = joinPath(destination, name)
    const onItself = samePath(source, target)
    if (move && onItself) {
      sameFolder++
      continue
    }
    if (!(await exists(target))) {
      planned.push({ unit, policy: 'keep_both' })
      continue
    }
    let policy: ConflictPolicy
    if (forAll && !(forAll === 'replace' && onItself)) policy = forAll
    else {
      const a = await d.dialogs.conflict({ name, destination: baseName(destination), several, samePath: onItself })
      policy = a.policy === 'replace' && onItself ? 'skip' : a.policy
      if (a.applyAll) forAll = a.policy
    }
    if (policy !== 'skip') planned.push({ unit, policy })
  }
  return { planned, sameFolder }
}
