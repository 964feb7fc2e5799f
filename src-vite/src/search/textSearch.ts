// The search view's list: file names and image content searched at once. The name matches come
// as ids with their count and size, and their records are read a page at a time; the visual
// matches (already records) follow as a second section, less those the names found. Both are one
// local source, sections or a flat list.
import type { AFile, GroupedResult, QuerySource } from '../content/sources'

export const TEXT_GROUP = 'search-text'
export const VISUAL_GROUP = 'search-visual'
export const GROUP_LABEL_KEYS: Record<string, string> = { [TEXT_GROUP]: 'search.text_matches', [VISUAL_GROUP]: 'search.semantic_matches' }
/** `get_files_by_ids` takes at most this many ids a call. */
export const FILES_BY_IDS_MAX = 500

const NON_LATIN_LETTER = /(?![\p{Script=Latin}])\p{L}/u
/** Whether the text holds a letter of a script other than Latin. */
export const hasNonLatinLetter = (text: string) => NON_LATIN_LETTER.test(text)

/** The default model reads Latin text only: other scripts search by name alone. */
export const visualSearchRuns = (text: string, model: number) => !(Number(model) === 0 && hasNonLatinLetter(text))

const unitSize = (f: AFile) => (Number(f.size) || 0) + (Number(f.companion_size) || 0)

/** The visual matches a section shows: visible albums only, favourites when asked, none the names found. */
export function visualSection(visual: AFile[], textIds: ReadonlySet<number>, favoritesOnly: boolean): AFile[] {
  const seen = new Set<number>()
  return visual.filter((f) => {
    if (!f || textIds.has(f.id) || seen.has(f.id) || f.album_visible === false || (favoritesOnly && !f.is_favorite)) return false
    seen.add(f.id)
    return true
  })
}

export interface TextMatches {
  ids: number[]
  count: number
  size: number
}

/** Count and size of both sections: the union by id, sizes summed. */
export function unionTotals(text: TextMatches, visual: AFile[]): [number, number] {
  return [text.ids.length + visual.length, text.size + visual.reduce((s, f) => s + unitSize(f), 0)]
}

interface Section {
  groupId: string
  /** Row of the header in the grouped rows. */
  headerRow: number
  /** Index of the first item in the flat list. */
  first: number
  ids: number[]
  size: number
}

export type SearchSource = QuerySource & { sections: true; cached: (id: number) => AFile | undefined }

/**
 * The two sections as one source. `fetch` reads records by ids (at most 500 a call); records once
 * read are kept, so the source made again when the visual half arrives asks for none twice.
 */
export function searchSectionsSource(
  text: TextMatches, visual: AFile[], fetch: (ids: number[]) => Promise<AFile[] | null>, cache = new Map<number, AFile>(),
): SearchSource {
  for (const f of visual) cache.set(f.id, f)
  const visualSize = visual.reduce((s, f) => s + unitSize(f), 0)
  const sections: Section[] = []
  let row = 0
  let first = 0
  for (const [groupId, ids, size] of [[TEXT_GROUP, text.ids, text.size], [VISUAL_GROUP, visual.map((f) => f.id), visualSize]] as const) {
    if (ids.length === 0) continue
    sections.push({ groupId, headerRow: row, first, ids: ids as number[], size })
    row += ids.length + 1
    first += ids.length
  }
  const allIds = sections.flatMap((s) => s.ids)
  const totalRows = row
  const [total, totalSize] = unionTotals(text, visual)

  async function records(ids: number[]): Promise<(AFile | undefined)[] | null> {
    const missing = ids.filter((id) => !cache.has(id))
    for (let i = 0; i < missing.length; i += FILES_BY_IDS_MAX) {
      const got = await fetch(missing.slice(i, i + FILES_BY_IDS_MAX))
      if (!Array.isArray(got)) return null
      for (const f of got) if (f && typeof f.id === 'number') cache.set(f.id, f)
    }
    return ids.map((id) => cache.get(id))
  }

  const groups = () => sections.map((s) => ({ groupId: s.groupId, label: s.groupId, count: s.ids.length, size: s.size, rowIndex: s.headerRow }))
  const sectionOfRow = (r: number) => sections.find((s) => r >= s.headerRow && r <= s.headerRow + s.ids.length)

  const self: SearchSource = {
    kind: 'search',
    sections: true,
    cached: (id) => cache.get(id),
    withParams: () => self,
    countAndSum: async () => [total, totalSize],
    timeLine: async () => null,
    async files(offset, limit) {
      const ids = allIds.slice(offset, offset + limit)
      const got = await records(ids)
      if (!got) return null
      // A record gone meanwhile leaves its slot a placeholder (a hole the pager passes over).
      const out: AFile[] = new Array(got.length)
      got.forEach((f, k) => f && (out[k] = f))
      return out
    },
    async groupedRows(offset, limit) {
      const end = Math.min(totalRows, offset + limit)
      const wanted: { row: number; s: Section; k: number }[] = []
      for (let r = Math.max(0, offset); r < end; r++) {
        const s = sectionOfRow(r)
        if (s && r > s.headerRow) wanted.push({ row: r, s, k: r - s.headerRow - 1 })
      }
      const got = await records(wanted.map((w) => w.s.ids[w.k]))
      if (!got) return null
      const rows: Record<string, any>[] = new Array(Math.max(0, end - offset))
      for (let r = Math.max(0, offset); r < end; r++) {
        const s = sectionOfRow(r)
        if (s && r === s.headerRow) rows[r - offset] = { type: 'group', rowId: `row-${r}`, groupId: s.groupId, label: s.groupId, count: s.ids.length, size: s.size }
      }
      wanted.forEach((w, j) => {
        const f = got[j]
        if (f) rows[w.row - offset] = { type: 'item', rowId: `row-${w.row}`, groupId: w.s.groupId, fileIndex: w.s.first + w.k, file: f }
      })
      return { rows, groups: groups(), totalItemCount: total, totalRowCount: totalRows, totalSize } as GroupedResult
    },
    fileIds: async () => allIds,
    groupFileIds: async (groupId) => sections.find((s) => s.groupId === groupId)?.ids ?? [],
    async position(fileId, grouped) {
      for (const s of sections) {
        const k = s.ids.indexOf(fileId)
        if (k >= 0) return grouped ? s.headerRow + 1 + k : s.first + k
      }
      return -1
    },
  }
  return self
}
