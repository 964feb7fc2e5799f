// The badges of the grid: each file of a duplicate set is "keep" or "dup"; the Live Photo and
// RAW pair members whose content another pair shares count as "dup" too.
import { shallowRef } from 'vue'
import type { DedupSet } from './ticks'

export type DedupBadge = 'keep' | 'dup'
export const DEDUP_STATUS_EVENT = 'dedup-status-updated'

export function dedupStatusMap(sets: DedupSet[], pairMatchIds: number[]): Record<number, DedupBadge> {
  const out: Record<number, DedupBadge> = {}
  for (const id of pairMatchIds) out[id] = 'dup'
  for (const s of sets) for (const i of s.items) out[i.file_id] = i.is_keep ? 'keep' : 'dup'
  return out
}

/** The badges the grid of this window draws, while the duplicates pane shows its sets. */
export const dedupBadges = shallowRef<Record<number, DedupBadge>>({})
export const badgeText = (b: DedupBadge | undefined) => (b === 'keep' ? 'KEEP' : b === 'dup' ? 'DUP' : '')
