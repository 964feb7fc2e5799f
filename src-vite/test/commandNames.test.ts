// The interface sends only commands that the back end registers: every literal name passed to
// call() or invoke() in the sources, and every row of the failure table, is in the command table.
import { describe, expect, it } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { COMMAND_TABLE_SOURCE, commandNamesUsed, parseCommandTable } from '../scripts/commandTable.mjs'
import { COMMAND_FAILURES } from '../src/ipc/failures'

const registered = new Set(parseCommandTable(readFileSync(COMMAND_TABLE_SOURCE, 'utf8')))

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name)
    if (statSync(p).isDirectory()) return sources(p)
    return /\.(ts|vue)$/.test(name) && !name.endsWith('.generated.ts') ? [p] : []
  })
}

describe('command names', () => {
  it('reads the whole back-end table', () => {
    expect(registered.size).toBe(228)
    expect(registered.has('get_query_files')).toBe(true)
  })

  it('finds literal names of call and invoke, typed or not, and skips plug-in commands', () => {
    const text = `call('get_album', { albumId }); await call<AFile[]>("get_query_files", p)
      invoke('plugin:window|show', {}); invoke<number>(\`no_such_command\`); call(name)`
    expect(commandNamesUsed(text).sort()).toEqual(['get_album', 'get_query_files', 'no_such_command'])
    expect(commandNamesUsed(text).filter((n: string) => !registered.has(n))).toEqual(['no_such_command'])
  })

  it('has no name in the sources or the failure table that the back end does not register', () => {
    const unknown: string[] = []
    for (const file of sources(join(__dirname, '../src'))) {
      for (const n of commandNamesUsed(readFileSync(file, 'utf8'))) if (!registered.has(n)) unknown.push(`${file}: ${n}`)
    }
    for (const n of Object.keys(COMMAND_FAILURES)) if (!registered.has(n)) unknown.push(`failures.ts: ${n}`)
    expect(unknown).toEqual([])
  })
})
