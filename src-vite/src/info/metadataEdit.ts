// The metadata dialog's rules, kept pure: which fields it edits, what a field shows for several
// files, and which typed values are worth sending.

/** The organisation fields, in the order the dialog shows them. */
export const EDITABLE_FIELDS = ['e_title', 'e_headline', 'comments', 'e_artist', 'e_copyright'] as const
export type EditableField = (typeof EDITABLE_FIELDS)[number]

type Record_ = Partial<Record<EditableField, unknown>>
const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v))

/** The value every file has, or empty when they differ. */
export function commonValue(files: Record_[], field: EditableField): string {
  if (files.length === 0) return ''
  const first = text(files[0][field])
  return files.every((f) => text(f[field]) === first) ? first : ''
}

/**
 * The fields to send: those typed in, trimmed, where at least one file differs from the new value.
 * A box left as it was sends nothing, even when it shows empty over differing values.
 */
export function metadataChanges(files: Record_[], values: Record<string, string>, typed: EditableField[]): Record<string, string> {
  const out: Record<string, string> = {}
  for (const f of typed) {
    const v = (values[f] ?? '').trim()
    if (files.some((file) => text(file[f]).trim() !== v)) out[f] = v
  }
  return out
}
