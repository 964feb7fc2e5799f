// The search history of the search view, kept pure: entries are plain texts (older versions) or
// {text, count}; the chosen entry's index is -1 when none is chosen. Each change answers the new
// search state.

export type HistoryEntry = string | { text: string; count?: number | null; [k: string]: unknown }

export interface SearchHistoryState {
  searchText: string
  searchHistory: HistoryEntry[]
  searchHistoryIndex: number
}

export const entryText = (e: HistoryEntry | undefined): string => (typeof e === 'string' ? e : String(e?.text ?? ''))
export const entryCount = (e: HistoryEntry | undefined): number | null =>
  e && typeof e === 'object' && typeof e.count === 'number' ? e.count : null

/** Enter on a text: the entry with that text is chosen, or a new one goes in front (the oldest beyond `max` leaves). */
export function submitSearch(s: SearchHistoryState, text: string, max: number): SearchHistoryState | null {
  const trimmed = text.trim()
  if (!trimmed) return null
  const found = s.searchHistory.findIndex((e) => entryText(e) === trimmed)
  if (found >= 0) return { searchText: trimmed, searchHistory: s.searchHistory, searchHistoryIndex: found }
  const limit = Math.max(1, Math.floor(Number(max) || 20))
  const searchHistory = [{ text: trimmed, count: null }, ...s.searchHistory].slice(0, limit)
  return { searchText: trimmed, searchHistory, searchHistoryIndex: 0 }
}

/** Choosing an entry: its text becomes the search. */
export function chooseEntry(s: SearchHistoryState, index: number): SearchHistoryState {
  if (index < 0 || index >= s.searchHistory.length) return s
  return { ...s, searchText: entryText(s.searchHistory[index]), searchHistoryIndex: index }
}

/** Deleting an entry: the chosen one takes the search with it; a later chosen index moves down. */
export function deleteEntry(s: SearchHistoryState, index: number): SearchHistoryState {
  if (index < 0 || index >= s.searchHistory.length) return s
  const searchHistory = s.searchHistory.filter((_, i) => i !== index)
  if (index === s.searchHistoryIndex) return { searchText: '', searchHistory, searchHistoryIndex: -1 }
  return { ...s, searchHistory, searchHistoryIndex: s.searchHistoryIndex > index ? s.searchHistoryIndex - 1 : s.searchHistoryIndex }
}

export const clearedHistory = (): SearchHistoryState => ({ searchText: '', searchHistory: [], searchHistoryIndex: -1 })

/** The history with the count of every entry of `text` set. */
export function withCount(history: HistoryEntry[], text: string, count: number): HistoryEntry[] {
  return history.map((e) => (entryText(e) === text ? { ...(typeof e === 'string' ? { text: e } : e), count } : e))
}

/** The count an entry shows: above 0, in the locale's grouping; else nothing. */
export function countLabel(e: HistoryEntry, locale: string | undefined): string {
  const n = entryCount(e)
  return n && n > 0 ? n.toLocaleString(locale) : ''
}
