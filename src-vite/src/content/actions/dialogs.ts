// The questions the file actions ask. The actions await an answer and never touch a component;
// the content view's dialog host (components/dialogs/FileActionDialogs.vue) shows the one asked
// through `createDialogQueue`, and tests answer with plain functions.
import { shallowRef } from 'vue'
import type { AFile } from '../sources'

export type ConflictPolicy = 'skip' | 'keep_both' | 'replace'
export type RawPairScope = 'both' | 'raw' | 'companion'

export interface DeleteQuestion {
  permanent: boolean
  /** The first five targets, for their thumbnails. */
  shown: AFile[]
  /** The number of files that go with the scope "both"; with a scope it is `countFor(scope)`. */
  countFor: (scope: RawPairScope) => number
  /** RAW pairs are among the targets: the scope is offered. */
  rawPairs: boolean
  /** Every pair's partner has this format ("JPEG", "HEIC"), else null. */
  companionFormat: string | null
  /** Files other than RAW pairs are selected too. */
  mixed: boolean
}

export interface ConflictQuestion {
  name: string
  destination: string
  /** Several files are handled: "Apply to all" is offered. */
  several: boolean
  /** Source and target are one path: Replace is not offered. */
  samePath: boolean
  /** A folder cannot take a second name: Keep both is not offered. */
  noKeepBoth?: boolean
}
export interface ConflictAnswer {
  policy: ConflictPolicy
  applyAll: boolean
}

export interface Question {
  title: string
  message: string
  ok: string
  /** Deletes for good, replaces or leaves the library: focus starts on Cancel (see safeKeys.ts). */
  safe?: boolean
  warning?: boolean
  /** Where the dialog's place is remembered, when not the message box's own. */
  positionKey?: string
}

export interface RenameQuestion {
  file: AFile
  base: string
  extension: string
}

export interface BatchRenameQuestion {
  libraryId: string
  files: AFile[]
}
export interface BatchRenameAnswer {
  items: { id: number; oldName: string; newName: string; companions: number }[]
  errors: string[]
}

export interface MoveToQuestion {
  source: string
}
export interface MoveToAnswer {
  albumId: number
  folderId: number | null
  folderPath: string
}

export interface ActionDialogs {
  confirmDelete(q: DeleteQuestion): Promise<RawPairScope | null>
  conflict(q: ConflictQuestion): Promise<ConflictAnswer>
  question(q: Question): Promise<boolean>
  /** The new base name, or null when cancelled. */
  rename(q: RenameQuestion, submit: (base: string) => Promise<string | null>): Promise<void>
  batchRename(q: BatchRenameQuestion): Promise<BatchRenameAnswer | null>
  moveTo(q: MoveToQuestion): Promise<MoveToAnswer | null>
}

export type DialogRequest =
  | { kind: 'delete'; q: DeleteQuestion; answer: (a: RawPairScope | null) => void }
  | { kind: 'conflict'; q: ConflictQuestion; answer: (a: ConflictAnswer) => void }
  | { kind: 'question'; q: Question; answer: (a: boolean) => void }
  | { kind: 'rename'; q: RenameQuestion; submit: (base: string) => Promise<string | null>; answer: () => void }
  | { kind: 'batchRename'; q: BatchRenameQuestion; answer: (a: BatchRenameAnswer | null) => void }
  | { kind: 'moveTo'; q: MoveToQuestion; answer: (a: MoveToAnswer | null) => void }

/** One dialog at a time; a question asked while another is open waits for it. */
export function createDialogQueue() {
  const current = shallowRef<(DialogRequest & { id: number }) | null>(null)
  let chain: Promise<unknown> = Promise.resolve()
  let nextId = 1
  function ask<A>(make: (answer: (a: A) => void) => DialogRequest): Promise<A> {
    const turn = chain.then(
      () =>
        new Promise<A>((resolve) => {
          current.value = {
            ...make((a: A) => {
              current.value = null
              resolve(a)
            }),
            id: nextId++,
          }
        }),
    )
    chain = turn.catch(() => undefined)
    return turn
  }
  const dialogs: ActionDialogs = {
    confirmDelete: (q) => ask((answer) => ({ kind: 'delete', q, answer })),
    conflict: (q) => ask((answer) => ({ kind: 'conflict', q, answer })),
    question: (q) => ask((answer) => ({ kind: 'question', q, answer })),
    rename: (q, submit) => ask<void>((answer) => ({ kind: 'rename', q, submit, answer })),
    batchRename: (q) => ask((answer) => ({ kind: 'batchRename', q, answer })),
    moveTo: (q) => ask((answer) => ({ kind: 'moveTo', q, answer })),
  }
  return { current, dialogs }
}
export type DialogQueue = ReturnType<typeof createDialogQueue>
