// One adapter per query source, so the list code asks "count", "page", "ids" … without knowing
// which commands a source uses: an ordinary query, a smart album, a collection, or a fixed list
// of ids held here (search results).
import { call } from '../ipc/call'

export type AFile = Record<string, any> & { id: number }

export interface GroupedResult {
  rows: Record<string, any>[]
  groups: { group_id: string | number; label: string; count: number; size: number; row_index: number }[]
  total_item_count: number
  total_row_count: number
  total_size: number
}

export interface QuerySource {
  kind: 'query' | 'smart' | 'collection' | 'search'
  countAndSum(): Promise<[number, number] | null>
  timeLine(): Promise<unknown[] | null>
  files(offset: number, limit: number): Promise<AFile[] | null>
  groupedRows(offset: number, limit: number): Promise<GroupedResult | null>
  fileIds(): Promise<number[] | null>
  groupFileIds(groupId: string | number): Promise<number[] | null>
  position(fileId: number, grouped: boolean): Promise<number | null>
}

const pair = (v: unknown): [number, number] | null =>
  Array.isArray(v) && v.length >= 2 ? [Number(v[0]) || 0, Number(v[1]) || 0] : null

export function querySource(params: Record<string, unknown>): QuerySource {
  return {
    kind: 'query',
    countAndSum: async () => pair(await call('get_query_count_and_sum', { params })),
    timeLine: () => call('get_query_time_line', { params }),
    files: (offset, limit) => call('get_query_files', { params, offset, limit }),
    groupedRows: (offset, limit) => call('get_grouped_query_rows', { params, offset, limit }),
    fileIds: () => call('get_query_file_ids', { params }),
    groupFileIds: (groupId) => call('get_group_file_ids', { params, groupId }),
    position: (fileId, grouped) =>
      call(grouped ? 'get_grouped_file_position' : 'get_query_file_position', { params, fileId }),
  }
}

export function smartSource(params: Record<string, unknown>): QuerySource {
  return {
    kind: 'smart',
    countAndSum: async () => pair(await call('get_smart_query_count_and_sum', { params })),
    timeLine: () => call('get_smart_query_time_line', { params }),
    files: (offset, limit) => call('get_smart_query_files', { params, offset, limit }),
    groupedRows: (offset, limit) => call('get_smart_grouped_query_rows', { params, offset, limit }),
    fileIds: () => call('get_smart_query_file_ids', { params }),
    groupFileIds: (groupId) => call('get_smart_group_file_ids', { params, groupId }),
    position: (fileId) => call('get_smart_query_file_position', { params, fileId }),
  }
}

export function collectionSource(collectionId: number, params: Record<string, unknown>): QuerySource {
  const ids = () => call<number[] | null>('get_collection_query_file_ids', { collectionId, params })
  return {
    kind: 'collection',
    countAndSum: async () => pair(await call('get_collection_count_and_sum', { collectionId, params })),
    timeLine: async () => null,
    files: (offset, limit) => call('get_collection_files', { collectionId, params, offset, limit }),
    groupedRows: (offset, limit) => call('get_collection_grouped_query_rows', { collectionId, params, offset, limit }),
    fileIds: ids,
    groupFileIds: (groupId) => call('get_collection_group_file_ids', { collectionId, params, groupId }),
    position: async (fileId) => {
      const all = await ids()
      return all ? all.indexOf(fileId) : null
    },
  }
}

/** A list the interface already holds (search results): everything is answered locally. */
export function searchSource(files: AFile[]): QuerySource {
  const unit = (f: AFile) => (Number(f.size) || 0) + (Number(f.companion_size) || 0)
  return {
    kind: 'search',
    countAndSum: async () => [files.length, files.reduce((s, f) => s + unit(f), 0)],
    timeLine: async () => null,
    files: async (offset, limit) => files.slice(offset, offset + limit),
    groupedRows: async () => null,
    fileIds: async () => files.map((f) => f.id),
    groupFileIds: async () => files.map((f) => f.id),
    position: async (fileId) => files.findIndex((f) => f.id === fileId),
  }
}
