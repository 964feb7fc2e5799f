// Sends one command and applies its failure rule (see failures.ts).
import { invoke } from '../host'
import { COMMAND_FAILURES } from './failures'
import type { CommandName } from './commandNames.generated'

export type { CommandName }

export async function call<T = unknown>(cmd: CommandName, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args)
  } catch (err) {
    const rule = COMMAND_FAILURES[cmd]
    if (!rule || rule.kind === 'pass') throw err
    console.error(rule.log, err)
    if (rule.kind === 'rethrow') throw err
    return rule.neutral() as T
  }
}
