// The rule model of smart albums: which operators and values each field takes, when a rule is
// complete, how a stored rule reads back into the editor and how the editor's values are stored.
// The editor works on "edit values" (sizes in MB, dates as "YYYY-MM-DD" with an inclusive last
// day); the stored values are what the library query reads (bytes, Unix seconds of local
// midnights with an exclusive end). Pure code: the editor and its tests share it.

export const MAX_RULES = 20

export type FieldKind =
  | 'ref' | 'bool' | 'rating' | 'culling' | 'date' | 'text' | 'file_type' | 'media_subtype' | 'extension'
  | 'orientation' | 'measure' | 'key'

export interface FieldDef {
  field: string
  kind: FieldKind
  operators: readonly string[]
  /** The unit shown beside a measure. */
  unit?: 'MB' | 'px' | 's'
  /** A measure's default, and its default range for "between". */
  single?: number
  range?: [number, number]
}

const MEASURE_OPS = ['gt', 'gte', 'lt', 'lte', 'between', 'empty', 'not_empty'] as const
const DATE_OPS = ['is', 'before', 'after', 'between', 'in_last', 'older_than'] as const
const IS = ['is', 'is_not'] as const

/** The fields in the order the editor offers them. */
export const FIELDS: readonly FieldDef[] = [
  { field: 'folder_name', kind: 'text', operators: ['contains', 'not_contains'] },
  { field: 'name', kind: 'text', operators: ['contains', 'not_contains'] },
  { field: 'file_type', kind: 'file_type', operators: IS },
  { field: 'media_subtype', kind: 'media_subtype', operators: IS },
  { field: 'extension', kind: 'extension', operators: IS },
  { field: 'favorite', kind: 'bool', operators: ['is'] },
  { field: 'rating', kind: 'rating', operators: ['is', 'is_not', 'gt', 'gte', 'lt', 'lte', 'between', 'empty', 'not_empty'] },
  { field: 'culling', kind: 'culling', operators: IS },
  { field: 'date_taken', kind: 'date', operators: DATE_OPS },
  { field: 'date_created', kind: 'date', operators: DATE_OPS },
  { field: 'date_modified', kind: 'date', operators: DATE_OPS },
  { field: 'size', kind: 'measure', operators: MEASURE_OPS, unit: 'MB', single: 1, range: [1, 10] },
  { field: 'width', kind: 'measure', operators: MEASURE_OPS, unit: 'px', single: 1000, range: [1000, 4000] },
  { field: 'height', kind: 'measure', operators: MEASURE_OPS, unit: 'px', single: 1000, range: [1000, 4000] },
  { field: 'duration', kind: 'measure', operators: MEASURE_OPS, unit: 's', single: 60, range: [60, 600] },
  { field: 'orientation', kind: 'orientation', operators: ['is'] },
  { field: 'has_gps', kind: 'bool', operators: ['is'] },
  { field: 'tag', kind: 'ref', operators: ['has', 'not_has', 'empty', 'not_empty'] },
  { field: 'person', kind: 'ref', operators: ['has', 'not_has', 'empty', 'not_empty'] },
  { field: 'album', kind: 'ref', operators: IS },
  { field: 'collection', kind: 'ref', operators: IS },
  { field: 'camera', kind: 'key', operators: IS },
  { field: 'lens', kind: 'key', operators: IS },
  { field: 'location', kind: 'key', operators: IS },
]
const BY_FIELD = new Map(FIELDS.map((f) => [f.field, f]))
export const fieldDef = (field: string): FieldDef | undefined => BY_FIELD.get(field)

export const FILE_TYPES = [1, 4, 2] as const
export const MEDIA_SUBTYPES = ['motion_photo', 'raw_jpeg_pair'] as const
export const ORIENTATIONS = ['landscape', 'portrait', 'square'] as const
export const DATE_PERIODS = ['this_week', 'this_month', 'this_year'] as const
export const DATE_UNITS = ['day', 'month', 'year'] as const
export const CULLING_VALUES = [0, 1, 2] as const

export interface EditRule {
  id: string
  field: string
  operator: string
  value: any
}

/** A rule id: a random UUID where the webview has one, else the time and a random number. */
export function newRuleId(now: () => number = Date.now, random: () => number = Math.random): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto
  if (c && typeof c.randomUUID === 'function') return c.randomUUID()
  return `${now()}-${Math.floor(random() * 1e9)}`
}

// ---- dates -----------------------------------------------------------------------------------------

const pad = (n: number) => String(n).padStart(2, '0')
/** The local calendar day of a moment, as "YYYY-MM-DD". */
export function dayText(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}
/** The parts of a valid "YYYY-MM-DD", or null. */
export function parseDay(text: unknown): [number, number, number] | null {
  const m = typeof text === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim()) : null
  if (!m) return null
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])]
  const probe = new Date(y, mo - 1, d)
  return probe.getFullYear() === y && probe.getMonth() === mo - 1 && probe.getDate() === d ? [y, mo, d] : null
}
/** Unix seconds of the local midnight that starts the day, `plusDays` days later. */
export function localMidnight(text: string, plusDays = 0): number | null {
  const p = parseDay(text)
  if (!p) return null
  return Math.floor(new Date(p[0], p[1] - 1, p[2] + plusDays).getTime() / 1000)
}
/** The local day of Unix seconds, `plusDays` days later (the day before an exclusive end: -1). */
export function dayOfSeconds(seconds: unknown, plusDays = 0): string {
  const n = Number(seconds)
  if (seconds === null || seconds === undefined || seconds === '' || !Number.isFinite(n)) return ''
  const d = new Date(n * 1000)
  return dayText(new Date(d.getFullYear(), d.getMonth(), d.getDate() + plusDays))
}

// ---- defaults --------------------------------------------------------------------------------------

/** The edit value a rule starts with for a field and operator. */
export function defaultValue(field: string, operator: string, today: Date = new Date()): any {
  const def = fieldDef(field)
  if (!def) return null
  if (operator === 'empty' || operator === 'not_empty') return null
  switch (def.kind) {
    case 'bool': return 'true'
    case 'rating': return operator === 'between' ? { min: 1, max: 5 } : 1
    case 'culling': return 0
    case 'text': case 'extension': return ''
    case 'file_type': return 1
    case 'media_subtype': return 'motion_photo'
    case 'orientation': return 'landscape'
    case 'measure': return operator === 'between' ? { min: def.range![0], max: def.range![1] } : def.single
    case 'date': {
      const day = dayText(today)
      if (operator === 'is') return 'this_month'
      if (operator === 'between') return { start: day, end: day }
      if (operator === 'in_last' || operator === 'older_than') return { amount: 7, unit: 'day' }
      return { value: day }
    }
    default: return null
  }
}

/** A new rule of a field (date_taken when none is given) with its first operator. */
export function newRule(field = 'date_taken', today?: Date): EditRule {
  const op = fieldDef(field)?.operators[0] ?? 'is'
  return { id: newRuleId(), field, operator: op, value: defaultValue(field, op, today) }
}
/** A changed field takes its first operator and that operator's default. */
export function withField(r: EditRule, field: string, today?: Date): EditRule {
  const op = fieldDef(field)?.operators[0] ?? 'is'
  return { ...r, field, operator: op, value: defaultValue(field, op, today) }
}
/** A changed operator takes its default value. */
export function withOperator(r: EditRule, operator: string, today?: Date): EditRule {
  return { ...r, operator, value: defaultValue(r.field, operator, today) }
}
/** Adds a rule unless the album holds the most it may. */
export function addRule(rules: EditRule[], today?: Date): EditRule[] {
  return rules.length >= MAX_RULES ? rules : [...rules, newRule('date_taken', today)]
}
/** Removes a rule unless it is the last one. */
export function removeRule(rules: EditRule[], id: string): EditRule[] {
  return rules.length <= 1 ? rules : rules.filter((r) => r.id !== id)
}

// ---- completeness -----------------------------------------------------------------------------------

const filled = (v: unknown) => v !== null && v !== undefined && !(typeof v === 'string' && v.trim() === '')
const isNumberText = (v: unknown) => filled(v) && Number.isFinite(Number(v))

/** Whether a rule can be sent: its field, operator and a value its operator needs. */
export function isComplete(r: EditRule): boolean {
  const def = fieldDef(r.field)
  if (!def || !def.operators.includes(r.operator)) return false
  if (def.kind === 'text') return true
  if (r.operator === 'empty' || r.operator === 'not_empty') return true
  const v = r.value
  if (def.kind === 'date') {
    if (r.operator === 'is') return (DATE_PERIODS as readonly string[]).includes(v)
    if (r.operator === 'between') return !!parseDay(v?.start) && !!parseDay(v?.end)
    if (r.operator === 'in_last' || r.operator === 'older_than') {
      const n = Number(v?.amount)
      return isNumberText(v?.amount) && Number.isInteger(n) && n > 0 && (DATE_UNITS as readonly string[]).includes(v?.unit)
    }
    return !!parseDay(v?.value)
  }
  if (r.operator === 'between') return isNumberText(v?.min) && isNumberText(v?.max)
  switch (def.kind) {
    case 'orientation': return (ORIENTATIONS as readonly string[]).includes(v)
    case 'file_type': return Number(v) > 0
    case 'media_subtype': return (MEDIA_SUBTYPES as readonly string[]).includes(v)
    case 'measure': case 'rating': return isNumberText(v)
    default: return filled(v)
  }
}
/** Whether the rule holds something the user entered (an incomplete one with a value is a mistake to show). */
export function hasValue(r: EditRule): boolean {
  const v = r.value
  if (v && typeof v === 'object') return Object.values(v).some(filled)
  return filled(v)
}

// ---- stored rules -----------------------------------------------------------------------------------

export const normaliseExtension = (v: unknown) => String(v ?? '').trim().replace(/^\.+/, '').toLowerCase()
const mb = (bytes: unknown) => (filled(bytes) && Number.isFinite(Number(bytes)) ? Number(bytes) / 1_000_000 : '')
const bytes = (megabytes: unknown) => (isNumberText(megabytes) ? Math.round(Number(megabytes) * 1_000_000) : null)
const num = (v: unknown) => (isNumberText(v) ? Number(v) : null)

/**
 * Camera, lens and place keys: the parts joined by "|", which is where the library query splits
 * them (an empty part matches anything). Keys written with "||" between the parts read back as
 * single bars.
 */
export const joinKey = (...parts: string[]) => parts.join('|')
export const readKey = (v: unknown) => (typeof v === 'string' ? v.split('||').join('|') : v)

/** A stored rule as the editor edits it. */
export function readRule(stored: Record<string, any> | null | undefined): EditRule {
  const s = stored ?? {}
  const field = fieldDef(String(s.field ?? '')) ? String(s.field) : 'file_type'
  const def = fieldDef(field)!
  const operator = def.operators.includes(String(s.operator)) ? String(s.operator) : def.operators[0]
  const id = typeof s.id === 'string' && s.id ? s.id : s.id != null && s.id !== '' ? String(s.id) : newRuleId()
  let v: any = s.value
  if (operator === 'empty' || operator === 'not_empty') v = null
  else if (def.kind === 'media_subtype') v = v === 'live_photo' ? 'motion_photo' : v
  else if (def.kind === 'extension') v = normaliseExtension(v)
  else if (def.kind === 'bool') v = v === false || v === 'false' ? 'false' : 'true'
  else if (def.kind === 'key') v = readKey(v)
  else if (def.kind === 'measure' && field === 'size') v = operator === 'between' ? { min: mb(v?.min), max: mb(v?.max) } : mb(v)
  else if (def.kind === 'date' && v && typeof v === 'object') {
    if (operator === 'between') v = { start: dayOfSeconds(v.start), end: dayOfSeconds(v.end, -1) }
    else if (operator === 'before' || operator === 'after') v = { value: dayOfSeconds(v.value) }
    else v = { amount: v.amount, unit: v.unit }
  }
  return { id, field, operator, value: v }
}
/** At most the first 20 stored rules, read back. */
export function readRules(stored: unknown): EditRule[] {
  return (Array.isArray(stored) ? stored : []).slice(0, MAX_RULES).map(readRule)
}

/** The value the library query reads for an edited rule. */
export function storedValue(r: EditRule): any {
  const def = fieldDef(r.field)
  const v = r.value
  if (!def || r.operator === 'empty' || r.operator === 'not_empty') return null
  switch (def.kind) {
    case 'text': return String(v ?? '')
    case 'extension': return normaliseExtension(v)
    case 'rating': case 'culling': case 'file_type': case 'ref':
      if (r.operator === 'between') return { min: num(v?.min), max: num(v?.max) }
      return def.kind === 'ref' ? num(v) : num(v) ?? 0
    case 'measure': {
      const conv = r.field === 'size' ? bytes : num
      return r.operator === 'between' ? { min: conv(v?.min), max: conv(v?.max) } : conv(v)
    }
    case 'date':
      if (r.operator === 'is') return v
      if (r.operator === 'between') return { start: localMidnight(v?.start), end: localMidnight(v?.end, 1) }
      if (r.operator === 'in_last' || r.operator === 'older_than') return { amount: Math.trunc(Number(v?.amount)), unit: v?.unit }
      return { value: localMidnight(v?.value) }
    default: return v
  }
}
export const storedRules = (rules: EditRule[]) =>
  rules.map((r) => ({ id: String(r.id), field: r.field, operator: r.operator, value: storedValue(r) }))

// ---- definitions ------------------------------------------------------------------------------------

export interface SmartAlbumForm {
  name: string
  description: string
  match: 'all' | 'any'
  sortType: number
  sortOrder: number
  groupType: number
  rules: EditRule[]
}
export const RANDOM_SORT = 7
/** The group the editor shows: none while the sort is random (the stored group stays). */
export const shownGroup = (f: Pick<SmartAlbumForm, 'sortType' | 'groupType'>) => (f.sortType === RANDOM_SORT ? 0 : f.groupType)

const int = (v: unknown, fallback: number) => (Number.isInteger(Number(v)) && v !== null && v !== '' && v !== undefined ? Number(v) : fallback)

/** What a stored definition asks of the library: its rule set, sort and group, with their defaults. */
export function smartDefinition(a: Record<string, any> | null | undefined) {
  const q = a?.query && typeof a.query === 'object' ? a.query : {}
  return {
    version: int(q.version, 1),
    match: q.match === 'any' ? ('any' as const) : ('all' as const),
    rules: Array.isArray(q.rules) ? (q.rules as Record<string, any>[]) : [],
    sortType: int(a?.sort?.type, 0),
    sortOrder: int(a?.sort?.order, 1),
    groupType: int(a?.group?.type, 0),
  }
}

/** The editor's start: a stored album read back, or a new one with the global sort and group. */
export function formOf(a: Record<string, any> | null | undefined, search: { sortType?: number; sortOrder?: number; groupBy?: number }, today?: Date): SmartAlbumForm {
  if (!a) {
    return {
      name: '', description: '', match: 'all', sortType: int(search.sortType, 0), sortOrder: int(search.sortOrder, 1),
      groupType: int(search.groupBy, 0), rules: [newRule('date_taken', today)],
    }
  }
  const d = smartDefinition(a)
  return {
    name: String(a.name ?? ''), description: String(a.description ?? ''), match: d.match, sortType: d.sortType,
    sortOrder: d.sortOrder, groupType: d.groupType, rules: readRules(d.rules),
  }
}

export const formValid = (f: SmartAlbumForm) => f.name.trim() !== '' && f.rules.length > 0 && f.rules.every(isComplete)
/** The rule warning shows with no rule, or with an incomplete rule that holds a value. */
export const showRuleWarning = (f: SmartAlbumForm) => f.rules.length === 0 || f.rules.some((r) => !isComplete(r) && hasValue(r))

/** The definition the editor answers, its keys in the order they are saved. */
export function definitionOf(f: SmartAlbumForm, old: Record<string, any> | null | undefined, id: string, nowSeconds: number) {
  return {
    id: String(old?.id ?? id),
    name: f.name.trim().slice(0, 255),
    description: f.description.trim().slice(0, 1024),
    source: 'rules',
    query: { version: 1, match: f.match, rules: storedRules(f.rules) },
    group: { type: int(f.groupType, 0) },
    sort: { type: int(f.sortType, 0), order: int(f.sortOrder, 1) },
    coverFileId: Number.isInteger(old?.coverFileId) ? old!.coverFileId : null,
    count: null,
    createdAt: Number.isInteger(old?.createdAt) && old!.createdAt > 0 ? old!.createdAt : nowSeconds,
    updatedAt: nowSeconds,
  }
}
