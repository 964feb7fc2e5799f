// One adapter per query source, so the list code asks "count", "page", "ids" … without knowing
// which commands a source uses: an ordinary query, a smart album, a collection, or a fixed list
// of ids held here (search results).
import { call, type CommandName } from '../ipc/call'
import type { GroupedResult } from '../ipc/answers'

export type AFile = Record<string, any> & { id: number }

export type { GroupedResult }

export interface QuerySource {
  kind: 'query' | 'smart' | 'collection' | 'search'
  countAndSum(): Promise<[number, number] | null>
  timeLine(): Promise<unknown[] | null>
  files(offset: number, limit: number): Promise<AFile[] | null>
  groupedRows(offset: number, limit: number): Promise<GroupedResult | null>
  fileIds(): Promise<number[] | null>
  groupFileIds(groupId: string): Promise<number[] | null>
  position(fileId: number, grouped: boolean): Promise<number | null>
  /** The same source narrowed by more parameters (a map area's bounds); a fixed list stays as it is. */
  withParams(extra: Record<string, unknown>): QuerySource
  /** The parameters a server-side source sends (the map asks its points with them). */
  params?: Record<string, unknown>
  collectionId?: number
}

const pair = (v: unknown): [number, number] | null =>
  Array.isArray(v) && v.length >= 2 ? [Number(v[0]) || 0, Number(v[1]) || 0] : null

/** The commands one server-side source answers with; all take the same base arguments. */
interface SourceCommands {
  count: CommandName
  timeLine: CommandName | null
  files: CommandName
  grouped: CommandName
  ids: CommandName
  groupIds: CommandName
  position: CommandName
  groupedPosition: CommandName
}

function commandSource(kind: QuerySource['kind'], c: SourceCommands, base: { params: Record<string, unknown> }): QuerySource {
  return {
    kind,
    params: base.params,
    withParams: (extra) => commandSource(kind, c, { params: { ...base.params, ...extra } }),
    countAndSum: async () => pair(await call(c.count, base)),
    timeLine: async () => (c.timeLine ? call(c.timeLine, base) : null),
    files: (offset, limit) => call(c.files, { ...base, offset, limit }),
    groupedRows: (offset, limit) => call(c.grouped, { ...base, offset, limit }),
    fileIds: () => call(c.ids, base),
    groupFileIds: (groupId) => call(c.groupIds, { ...base, groupId }),
    position: (fileId, grouped) => call(grouped ? c.groupedPosition : c.position, { ...base, fileId }),
  }
}

const QUERY_COMMANDS: SourceCommands = {
  count: 'get_query_count_and_sum', timeLine: 'get_query_time_line', files: 'get_query_files', grouped: 'get_grouped_query_rows',
  ids: 'get_query_file_ids', groupIds: 'get_group_file_ids', position: 'get_query_file_position',
  groupedPosition: 'get_grouped_file_position',
}
export const querySource = (params: Record<string, unknown>) => commandSource('query', QUERY_COMMANDS, { params })

const SMART_COMMANDS: SourceCommands = {
  count: 'get_smart_query_count_and_sum', timeLine: 'get_smart_query_time_line', files: 'get_smart_query_files',
  grouped: 'get_smart_grouped_query_rows', ids: 'get_smart_query_file_ids', groupIds: 'get_smart_group_file_ids',
  position: 'get_smart_query_file_position', groupedPosition: 'get_smart_query_file_position',
}
export const smartSource = (params: Record<string, unknown>) => commandSource('smart', SMART_COMMANDS, { params })

export function collectionSource(collectionId: number, params: Record<string, unknown>): QuerySource {
  const ids = () => call<number[] | null>('get_collection_query_file_ids', { collectionId, params })
  return {
    kind: 'collection',
    params,
    collectionId,
    withParams: (extra) => collectionSource(collectionId, { ...params, ...extra }),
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
  const self: QuerySource = {
    kind: 'search',
    withParams: () => self,
    countAndSum: async () => [files.length, files.reduce((s, f) => s + unit(f), 0)],
    timeLine: async () => null,
    files: async (offset, limit) => files.slice(offset, offset + limit),
    groupedRows: async () => null,
    fileIds: async () => files.map((f) => f.id),
    groupFileIds: async () => files.map((f) => f.id),
    position: async (fileId) => files.findIndex((f) => f.id === fileId),
  }
  return self
}
