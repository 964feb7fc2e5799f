// Where thumbnails, previews and originals are loaded from. The URL prefixes come from the host
// (custom schemes in the program, HTTP paths on the loopback test host); the query keys and their
// order are what the back end's scheme handlers read.
import { mediaUrlPrefixes } from '../host'
import type { Settings } from '../settings/defaults'
import { isLinux, type Platform } from '../platform'

export interface RawDisplayOptions {
  mode: 'embedded' | 'rendered'
  autoBright: boolean
  preferPair: boolean
}

export function rawDisplayOptions(
  s: Pick<Settings, 'rawPreviewSource' | 'groupRawJpegPairs' | 'rawPairDisplaySource'>,
): RawDisplayOptions {
  return {
    mode: s.rawPreviewSource === 'embedded' ? 'embedded' : 'rendered',
    autoBright: s.rawPreviewSource === 'brightened',
    preferPair: !!s.groupRawJpegPairs && s.rawPairDisplaySource === 'jpeg',
  }
}

function rawQuery(raw: RawDisplayOptions): [string, string][] {
  return [
    ['rawPreviewMode', raw.mode],
    ['rawAutoBright', String(raw.autoBright)],
    ['rawPairDisplay', raw.preferPair ? 'jpeg' : 'raw'],
  ]
}

function withQuery(base: string, pairs: [string, string][]): string {
  if (pairs.length === 0) return base
  return base + '?' + pairs.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&')
}

export interface ThumbUrlOptions {
  raw: RawDisplayOptions
  size?: number
  /** The caller's version number of the file (changes when the file changed). */
  version?: number
  /** Forces a fresh image past every cache. */
  force?: boolean
  now?: () => number
}

/** The thumbnail URL of a file, or '' for a file id of 0 or less. */
export function thumbnailUrl(libraryId: string, fileId: number, o: ThumbUrlOptions): string {
  if (!(fileId > 0)) return ''
  const q = rawQuery(o.raw)
  if (o.size && o.size > 0) q.push(['size', String(o.size)])
  if (o.version && o.version > 0) q.push(['v', String(o.version)])
  if (o.force) q.push(['t', String((o.now ?? Date.now)())])
  return withQuery(`${mediaUrlPrefixes().thumb}${encodeURIComponent(libraryId)}/${fileId}`, q)
}

export interface PreviewUrlOptions {
  raw: RawDisplayOptions
  forEditing?: boolean
  version?: number
  /** The file's local version, raised each time the editor saved it. */
  localVersion?: number
  force?: boolean
  now?: () => number
}

export function previewUrl(libraryId: string, fileId: number, o: PreviewUrlOptions): string {
  if (!(fileId > 0)) return ''
  const q: [string, string][] = o.forEditing ? [['forEditing', 'true']] : rawQuery(o.raw)
  if (o.version && o.version > 0) q.push(['v', String(o.version)])
  if (o.localVersion && o.localVersion > 0) q.push(['u', String(o.localVersion)])
  if (o.force) q.push(['t', String((o.now ?? Date.now)())])
  return withQuery(`${mediaUrlPrefixes().preview}${encodeURIComponent(libraryId)}/${fileId}`, q)
}

/** Every byte except ASCII letters and digits percent-encoded, as the media server expects. */
export function encodePathStrict(path: string): string {
  let out = ''
  for (const b of new TextEncoder().encode(path)) {
    const c = String.fromCharCode(b)
    out += /[A-Za-z0-9]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0')
  }
  return out
}

/** An original file through the local media server; '' until its base URL is known. */
export function originalMediaUrl(
  baseUrl: string | null | undefined,
  filePath: string,
  o: { version?: number; localVersion?: number } = {},
): string {
  if (!baseUrl || !filePath) return ''
  const q: [string, string][] = []
  if (o.version && o.version > 0) q.push(['v', String(o.version)])
  if (o.localVersion && o.localVersion > 0) q.push(['u', String(o.localVersion)])
  return withQuery(baseUrl + encodePathStrict(filePath), q)
}

/** A file through the host's asset access (for files the webview may read directly). */
export function assetUrl(filePath: string): string {
  return mediaUrlPrefixes().asset + encodeURIComponent(filePath)
}

const PREVIEW_EXTENSIONS = new Set(
  ('af afphoto afdesign afpub tif tiff jxl heic heif hif exr hdr rgbe psd jp2 j2k j2c jpc jpf jpx ' +
    'dpx dds tga qoi fits fit fts').split(' '),
)
const LAYERED_EXTENSIONS = new Set(['psd', 'af', 'afphoto', 'afdesign', 'afpub'])

export const FILE_KIND_IMAGE = 1
export const FILE_KIND_VIDEO = 2
export const FILE_KIND_RAW = 3

export function fileExtension(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? ''
  const dot = base.lastIndexOf('.')
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : ''
}

/** Files the webview cannot draw from the original are shown through a preview. */
export function needsPreview(file: { file_type?: number; name?: string; file_path?: string }, platform: Platform): boolean {
  if (file.file_type === FILE_KIND_RAW) return true
  const ext = fileExtension(file.name ?? file.file_path ?? '')
  return PREVIEW_EXTENSIONS.has(ext) || (ext === 'avif' && isLinux(platform))
}

export function isLayeredDocument(name: string): boolean {
  return LAYERED_EXTENSIONS.has(fileExtension(name))
}
