// Quick edits of the focused file (brightness, contrast … in the info panel) are not lost when the
// focus moves: the user is asked to save, discard or stay. The info panel registers how its
// edits are saved; until it does, Save keeps the focus where it is.

type Saver = () => Promise<boolean>
let saver: Saver | null = null

/** The info panel's save of its pending edits; answers whether they were saved. */
export function registerEditSaver(fn: Saver | null): void {
  saver = fn
}

export type GuardAnswer = 'save' | 'discard' | 'cancel'

/**
 * Whether the focus may leave `file`: without pending edits at once; else after the question,
 * Save saving them first, Discard clearing them, Cancel staying.
 */
export async function mayLeaveFocus(
  file: { file_path?: string; width?: number; height?: number } | null,
  ui: { hasActiveChanges: (f: { file_path?: string; width?: number; height?: number }) => boolean; clearActiveAdjustments: () => void },
  ask: () => Promise<GuardAnswer>,
): Promise<boolean> {
  if (!file || !ui.hasActiveChanges(file)) return true
  const answer = await ask()
  if (answer === 'cancel') return false
  if (answer === 'discard') {
    ui.clearActiveAdjustments()
    return true
  }
  if (!saver) return false
  const saved = await saver()
  if (saved) ui.clearActiveAdjustments()
  return saved
}
