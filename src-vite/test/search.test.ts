// The search's own rules: the history, the state the back end requires, and the two halves of a
// search (names and image content) as one list of sections.
import { describe, expect, it } from 'vitest'
import { chooseEntry, countLabel, deleteEntry, submitSearch, type SearchHistoryState } from '../src/search/history'
import { hasNonLatinLetter, searchSectionsSource, unionTotals, visualSearchRuns, visualSection } from '../src/search/textSearch'
import { restoreSavedState, defaultLibraryState, buildSavedState } from '../src/stores/library'

describe('search history', () => {
  const empty: SearchHistoryState = { searchText: '', searchHistory: [], searchHistoryIndex: -1 }

  it('the same text twice keeps one entry and chooses it; blanks do nothing', () => {
    const once = submitSearch(empty, '  beach ', 20)!
    const other = submitSearch(once, 'rome', 20)!
    const again = submitSearch(other, 'beach', 20)!
    expect(again.searchHistory.map((e: any) => e.text)).toEqual(['rome', 'beach'])
    expect(again.searchHistoryIndex).toBe(1)
    expect(again.searchText).toBe('beach')
    expect(submitSearch(again, '   ', 20)).toBeNull()
    // Plain texts of older versions are found too.
    expect(submitSearch({ ...empty, searchHistory: ['old'] }, 'old', 20)!.searchHistoryIndex).toBe(0)
  })

  it('the 21st text pushes out the oldest', () => {
    let s = empty
    for (let i = 1; i <= 21; i++) s = submitSearch(s, `q${i}`, 20)!
    expect(s.searchHistory).toHaveLength(20)
    expect((s.searchHistory[0] as any).text).toBe('q21')
    expect((s.searchHistory[19] as any).text).toBe('q2')
  })

  it('deleting the chosen entry clears the text and the index; a later chosen index moves down', () => {
    const s: SearchHistoryState = { searchText: 'b', searchHistory: ['a', 'b', 'c'], searchHistoryIndex: 1 }
    expect(deleteEntry(s, 1)).toEqual({ searchText: '', searchHistory: ['a', 'c'], searchHistoryIndex: -1 })
    expect(deleteEntry(s, 0)).toEqual({ searchText: 'b', searchHistory: ['b', 'c'], searchHistoryIndex: 0 })
    expect(deleteEntry(s, 2).searchHistoryIndex).toBe(1)
    expect(chooseEntry(s, 2)).toEqual({ ...s, searchText: 'c', searchHistoryIndex: 2 })
  })

  it('counts show above 0 in the locale grouping', () => {
    expect(countLabel({ text: 'a', count: 12345 }, 'de')).toBe('12.345')
    expect(countLabel({ text: 'a', count: 0 }, 'en')).toBe('')
    expect(countLabel('a', 'en')).toBe('')
  })

  it('a saved state always carries the fields the back end requires, and index 0 over no history chooses none', () => {
    const restored = restoreSavedState({ search: { searchText: '', searchHistory: [], searchHistoryIndex: 0 } }) as any
    expect(restored.search.searchHistoryIndex).toBe(-1)
    const saved = buildSavedState(defaultLibraryState()) as any
    expect(saved.search).toMatchObject({ similarImageHistory: [], similarImageHistoryIndex: 0, fileName: '' })
  })
})

describe('search halves', () => {
  it.each([
    ['東京', 0, false], ['東京', 1, true], ['Café', 0, true], ['beach 2024', 0, true], ['Москва', 0, false], ['2024', 0, true],
  ])('%j with model %i asks for the visual search: %s', (text, model, runs) => {
    expect(hasNonLatinLetter(text)).toBe(model === 0 ? !runs : /[東京]/.test(text))
    expect(visualSearchRuns(text, model)).toBe(runs)
  })

  const file = (id: number, o: Record<string, unknown> = {}) => ({ id, name: `f${id}`, size: 10, companion_size: 1, album_visible: true, ...o })
  it('the visual section leaves out name matches, hidden albums, repeats and (when asked) non-favourites', () => {
    const visual = [file(1), file(2), file(3, { album_visible: false }), file(4, { is_favorite: true }), file(2)]
    expect(visualSection(visual, new Set([1]), false).map((f) => f.id)).toEqual([2, 4])
    expect(visualSection(visual, new Set([1]), true).map((f) => f.id)).toEqual([4])
    expect(unionTotals({ ids: [1, 5], count: 2, size: 100 }, [file(2), file(4)])).toEqual([4, 122])
  })

  it('lists the name matches, then the visual ones, as sections; records are read once, per page', async () => {
    const asked: number[][] = []
    const fetch = async (ids: number[]) => {
      asked.push(ids)
      return ids.map((id) => file(id))
    }
    const ids = Array.from({ length: 1200 }, (_, i) => i + 1)
    const cache = new Map()
    const names = searchSectionsSource({ ids, count: ids.length, size: 5000 }, [], fetch, cache)
    expect(await names.countAndSum()).toEqual([1200, 5000])
    const first = await names.groupedRows(0, 200)
    expect(first!.totalRowCount).toBe(1201)
    expect(first!.rows[0]).toMatchObject({ type: 'group', groupId: 'search-text', count: 1200 })
    expect(first!.rows[1]).toMatchObject({ type: 'item', fileIndex: 0, file: { id: 1 } })
    expect(asked).toEqual([ids.slice(0, 199)])
    const both = searchSectionsSource({ ids, count: ids.length, size: 5000 }, [file(5000)], fetch, cache)
    const tail = await both.groupedRows(1195, 10)
    expect(tail!.rows.map((r) => (r.type === 'group' ? r.groupId : r.file.id))).toEqual([1195, 1196, 1197, 1198, 1199, 1200, 'search-visual', 5000])
    expect(tail!.groups.map((g) => [g.groupId, g.rowIndex, g.count])).toEqual([['search-text', 0, 1200], ['search-visual', 1201, 1]])
    // Rows 1195-1200 (ids 1195-1200) were never read before; the first page was not read again.
    expect(asked.slice(1)).toEqual([[1195, 1196, 1197, 1198, 1199, 1200]])
    expect(await both.position(5000, true)).toBe(1202)
    expect(await both.position(5000, false)).toBe(1200)
    expect((await both.files(1199, 5))!.map((f) => f.id)).toEqual([1200, 5000])
    // A page over 500 ids goes in calls of at most 500.
    asked.length = 0
    const fresh = searchSectionsSource({ ids, count: ids.length, size: 0 }, [], fetch)
    await fresh.files(0, 1200)
    expect(asked.map((a) => a.length)).toEqual([500, 500, 200])
  })
})
