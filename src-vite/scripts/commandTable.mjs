// The back end's command names, read from its command table (src/t_cmds/command_table.cpp), and
// the typed list the interface is built against. The vite config writes the list before every
// build, dev server and test run, so a renamed or removed command shows up as an unknown name.
import { readFileSync, readdirSync, statSync, writeFileSync, existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
export const COMMAND_TABLE_SOURCE = join(here, '../../src/t_cmds/command_table.cpp')
export const COMMAND_NAMES_MODULE = join(here, '../src/ipc/commandNames.generated.ts')

/** Every name of a table row `{"name", Kind, {...}}`, in table order. */
export function parseCommandTable(text) {
  const names = []
  for (const m of text.matchAll(/^\s*\{"([a-z0-9_]+)",\s*[ATJ]\b/gm)) names.push(m[1])
  if (names.length === 0) throw new Error('no commands found in the command table')
  const dup = names.find((n, i) => names.indexOf(n) !== i)
  if (dup) throw new Error(`command ${dup} is listed twice in the command table`)
  return names
}

export function commandNamesModule(names) {
  return [
    '// Made from the back end\'s command table (src/t_cmds/command_table.cpp) by',
    '// scripts/commandTable.mjs before every build and test run; edits here are overwritten.',
    'export const COMMAND_NAMES = [',
    ...names.map((n) => `  '${n}',`),
    '] as const',
    '',
    'export type CommandName = (typeof COMMAND_NAMES)[number]',
    '',
  ].join('\n')
}

/** Writes the list when it changed (an unchanged file keeps the watcher and the caches quiet). */
export function writeCommandNames() {
  const names = parseCommandTable(readFileSync(COMMAND_TABLE_SOURCE, 'utf8'))
  const text = commandNamesModule(names)
  if (!existsSync(COMMAND_NAMES_MODULE) || readFileSync(COMMAND_NAMES_MODULE, 'utf8') !== text) {
    writeFileSync(COMMAND_NAMES_MODULE, text)
  }
  return names
}

/**
 * Command names that a source text sends: the first argument of call() / invoke() when it is a
 * string literal (plug-in commands of the framework, "plugin:<module>|<command>", left out).
 */
export function commandNamesUsed(text) {
  const used = new Set()
  for (const m of text.matchAll(/\b(?:call|invoke)\s*(?:<[^>()]*>)?\(\s*(['"`])([^'"`$]+)\1/g)) {
    if (!m[2].startsWith('plugin:')) used.add(m[2])
  }
  return [...used]
}

const SOURCES = join(here, '../src')
// Files whose quoted command names are not commands sent: the generated list itself, the failure
// table (a row for every command) and the answer declarations.
const NOT_SENDERS = new Set(['commandNames.generated.ts', 'failures.ts', 'answers.ts'])

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name)
    if (statSync(p).isDirectory()) return sourceFiles(p)
    return /\.(ts|vue)$/.test(name) && !NOT_SENDERS.has(name) ? [p] : []
  })
}

/**
 * The commands the interface sends: every quoted text in its sources that names a registered
 * command, so that names kept in tables (a query source's commands) count as well as the literal
 * first argument of call().
 */
export function commandNamesSent(dir = SOURCES) {
  const registered = new Set(parseCommandTable(readFileSync(COMMAND_TABLE_SOURCE, 'utf8')))
  const sent = new Set()
  for (const file of sourceFiles(dir)) {
    for (const m of readFileSync(file, 'utf8').matchAll(/['"`]([a-z0-9_]+)['"`]/g)) if (registered.has(m[1])) sent.add(m[1])
  }
  return [...sent].sort()
}
