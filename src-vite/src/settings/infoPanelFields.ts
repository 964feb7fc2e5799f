// The fields the information panel can show, by section, in catalogue order.
export const INFO_PANEL_SECTIONS: Record<string, string[]> = {
  organization: ['e_title', 'e_headline', 'comments', 'e_artist', 'e_copyright'],
  file: ['name', 'folder', 'album_name', 'size', 'dimension', 'iccProfile', 'colorSpace', 'bitDepth', 'created_at',
    'modified_at', 'last_scan_time'],
  capture: ['taken_at', 'camera', 'lens', 'capture_settings', 'flash', 'whiteBalance', 'exposureMode',
    'exposureProgram', 'meteringMode', 'focalLength35mm', 'timeZone'],
  location: ['geo_location', 'gps', 'direction', 'directionRef', 'map'],
  source: ['software', 'credit', 'source', 'usageTerms', 'rightsUrl'],
}

export const INFO_PANEL_FIELD_KEYS: string[] = Object.entries(INFO_PANEL_SECTIONS).flatMap(([s, fs]) =>
  fs.map((f) => `${s}.${f}`),
)

export const DEFAULT_INFO_PANEL_FIELDS = [
  'organization.e_title', 'organization.comments', 'file.name', 'file.folder', 'file.size', 'file.dimension',
  'capture.taken_at', 'capture.camera', 'capture.lens', 'capture.capture_settings', 'location.geo_location',
  'location.gps', 'location.map',
]

/** A stored selection: unknown keys dropped, the rest in catalogue order. */
export function normalizeInfoPanelFields(stored: unknown): string[] {
  if (!Array.isArray(stored)) return [...DEFAULT_INFO_PANEL_FIELDS]
  const chosen = new Set(stored.filter((k): k is string => typeof k === 'string'))
  return INFO_PANEL_FIELD_KEYS.filter((k) => chosen.has(k))
}
