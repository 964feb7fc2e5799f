// External applications per kind: at most five distinct paths, and a default that names one.
import type { ExternalApp, ExternalAppGroup, ExternalAppKind } from './defaults'

export const MAX_EXTERNAL_APPS = 5
const KINDS: ExternalAppKind[] = ['image', 'video']

export function normalizeExternalAppGroup(kind: ExternalAppKind, group: unknown): ExternalAppGroup {
  const g = (group && typeof group === 'object' ? group : {}) as Partial<ExternalAppGroup>
  const apps: ExternalApp[] = []
  const seen = new Set<string>()
  for (const a of Array.isArray(g.apps) ? g.apps : []) {
    if (!a || typeof a !== 'object') continue
    const path = typeof a.path === 'string' ? a.path.trim() : ''
    if (!path || seen.has(path)) continue
    seen.add(path)
    apps.push({ id: `${kind}:${path}`, name: typeof a.name === 'string' ? a.name : path, path })
    if (apps.length === MAX_EXTERNAL_APPS) break
  }
  const defaultId = apps.some((a) => a.id === g.defaultId) ? (g.defaultId as string) : (apps[0]?.id ?? null)
  return { defaultId, apps }
}

export function normalizeExternalApps(value: unknown): Record<ExternalAppKind, ExternalAppGroup> {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  return Object.fromEntries(KINDS.map((k) => [k, normalizeExternalAppGroup(k, v[k])])) as Record<
    ExternalAppKind,
    ExternalAppGroup
  >
}

export function defaultExternalApp(group: ExternalAppGroup): ExternalApp | null {
  return group.apps.find((a) => a.id === group.defaultId) ?? group.apps[0] ?? null
}
