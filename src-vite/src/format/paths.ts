// Paths as the platform writes them: "\" on Windows, "/" elsewhere; Windows paths compare
// without case.
import { currentPlatform, type Platform } from '../platform'

export const separator = (p: Platform = currentPlatform()) => (p === 'windows' ? '\\' : '/')

export function normalizePath(path: string, p: Platform = currentPlatform()): string {
  let s = path.replace(/[\\/]+/g, '/')
  if (s.length > 1) s = s.replace(/\/+$/, '')
  return p === 'windows' ? s.toLowerCase() : s
}

export const samePath = (a: string, b: string, p: Platform = currentPlatform()) =>
  normalizePath(a, p) === normalizePath(b, p)

export function isPathInside(path: string, folder: string, p: Platform = currentPlatform()): boolean {
  const a = normalizePath(path, p)
  const f = normalizePath(folder, p)
  return a === f || a.startsWith(f.endsWith('/') ? f : f + '/')
}

export function joinPath(folder: string, name: string, p: Platform = currentPlatform()): string {
  const sep = separator(p)
  return folder.endsWith('/') || folder.endsWith('\\') ? folder + name : folder + sep + name
}

export function baseName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? ''
}

/** The album's name, then one entry per folder below the album's root. */
export function breadcrumb(albumName: string, albumPath: string, folderPath: string, p: Platform = currentPlatform()): string[] {
  if (!isPathInside(folderPath, albumPath, p)) return [albumName]
  const rel = folderPath.replace(/[\\/]+/g, '/').slice(albumPath.replace(/[\\/]+/g, '/').replace(/\/+$/, '').length)
  return [albumName, ...rel.split('/').filter(Boolean)]
}

export const breadcrumbText = (parts: string[]) => parts.join(' > ')
