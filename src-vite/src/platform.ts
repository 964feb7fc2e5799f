// Which desktop the page runs on, from the navigator's texts (the page has no other way to ask).
export type Platform = 'mac' | 'windows' | 'linux'

export function detectPlatform(platformText = '', userAgent = ''): Platform {
  const all = `${platformText} ${userAgent}`.toLowerCase()
  if (all.includes('mac')) return 'mac'
  if (all.includes('linux') || all.includes('x11')) return 'linux'
  return 'windows'
}

let cached: Platform | null = null
export function currentPlatform(): Platform {
  if (!cached) {
    const nav = typeof navigator !== 'undefined' ? navigator : undefined
    cached = detectPlatform(nav?.platform ?? '', nav?.userAgent ?? '')
  }
  return cached
}

export const isMac = (p: Platform = currentPlatform()) => p === 'mac'
export const isLinux = (p: Platform = currentPlatform()) => p === 'linux'
