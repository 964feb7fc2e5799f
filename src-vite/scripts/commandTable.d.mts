export const COMMAND_TABLE_SOURCE: string
export const COMMAND_NAMES_MODULE: string
export function parseCommandTable(text: string): string[]
export function commandNamesModule(names: string[]): string
export function writeCommandNames(): string[]
export function commandNamesUsed(text: string): string[]
export function commandNamesSent(dir?: string): string[]
