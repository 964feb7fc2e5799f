import { describe, expect, it } from 'vitest'
import { findShortcut, keyCaps, matchesShortcut, shortcutLabel, shortcutLabels, type KeyLike } from '../src/shortcuts/match'
import { SHORTCUT_ACTIONS } from '../src/shortcuts/table'
import { detectPlatform } from '../src/platform'

const ev = (key: string, code: string, mods: string = ''): KeyLike => ({
  key,
  code,
  ctrlKey: mods.includes('c'),
  metaKey: mods.includes('m'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
})

describe('shortcut matcher', () => {
  it.each([
    // action, event, platform, matches
    ['view.zoomFit', ev('z', 'KeyY'), 'windows', true], // German layout: the key labelled Z
    ['view.zoomFit', ev('y', 'KeyZ'), 'windows', false],
    ['file.copyPath', ev('C', 'KeyC', 'cs'), 'windows', true],
    ['file.copy', ev('C', 'KeyC', 'cs'), 'windows', false],
    ['file.copy', ev('c', 'KeyC', 'c'), 'linux', true],
    ['file.copy', ev('c', 'KeyC', 'ms'), 'mac', true],
    ['file.copyPath', ev('ç', 'KeyC', 'ma'), 'mac', true], // Option changes the character: the code decides
    ['meta.favorite', ev('F', 'KeyF', 's'), 'windows', true],
    ['meta.rating.clear', ev(')', 'Digit0', 's'), 'windows', true], // Shift+digit by the physical key
    ['meta.rating.three', ev('3', 'Numpad3'), 'windows', true],
    ['meta.rating.three', ev('#', 'Digit3', 's'), 'mac', true],
    ['meta.rating.three', ev('3', 'Digit3', 'c'), 'windows', false],
    ['meta.rotate', ev('R', 'KeyR', 's'), 'windows', false],
    ['meta.rotateCounterclockwise', ev('R', 'KeyR', 's'), 'windows', true],
    ['view.cycleRawPreview', ev('®', 'KeyR', 'a'), 'mac', true],
    ['app.sidebar.toggle', ev('B', 'KeyB', 'cs'), 'linux', true],
    ['app.sidebar.toggle', ev('b', 'KeyB', 'm'), 'linux', false],
    ['app.sidebar.toggle', ev('b', 'KeyB', 'm'), 'mac', true],
    ['app.scale.increase', ev('+', 'Equal', 'cs'), 'windows', true],
    ['app.scale.increase', ev('+', 'NumpadAdd', 'c'), 'linux', true],
    ['app.scale.decrease', ev('_', 'Minus', 'cs'), 'windows', true],
    ['app.scale.decrease', ev('_', 'Minus', 'ms'), 'mac', false],
    ['app.preferences', ev(',', 'Comma', 'c'), 'windows', true],
    ['view.quickPreview', ev('Enter', 'Enter'), 'mac', false],
    ['view.quickPreview', ev('Enter', 'Enter'), 'windows', true],
    ['file.rename', ev('Enter', 'Enter'), 'mac', true],
    ['file.trash', ev('Delete', 'Delete'), 'windows', true],
    ['file.trash', ev('Delete', 'Delete', 's'), 'windows', false],
    ['file.deletePermanently', ev('Delete', 'Delete', 's'), 'windows', true],
    ['view.first', ev('ArrowUp', 'ArrowUp', 'm'), 'mac', true],
    ['view.first', ev('Home', 'Home'), 'mac', false],
  ] as const)('%s ← %o on %s: %s', (id, e, p, expected) => {
    expect(matchesShortcut(id, e, p)).toBe(expected)
  })

  it('fails for an unknown action', () => {
    expect(() => matchesShortcut('no.such', ev('a', 'KeyA'))).toThrow('Unknown shortcut action: no.such')
  })

  it('has 62 actions, six of them without a binding', () => {
    expect(SHORTCUT_ACTIONS).toHaveLength(62)
    expect(SHORTCUT_ACTIONS.filter((a) => a.bindings.length === 0)).toHaveLength(6)
  })

  it('finds the action of a context', () => {
    expect(findShortcut(ev('ArrowRight', 'ArrowRight'), 'album-list', 'windows')).toBe('view.next')
    expect(findShortcut(ev('Tab', 'Tab'), 'content', 'windows')).toBeNull()
  })

  it('labels by platform, in table order', () => {
    expect(shortcutLabels('app.scale.increase', 'windows')).toEqual(['Ctrl+=', 'Ctrl++', 'Ctrl+Num+'])
    expect(shortcutLabels('app.scale.increase', 'mac')).toEqual(['⌘=', '⌘+'])
    expect(shortcutLabel('file.copyPath', 'mac')).toBe('⌥⌘C')
    expect(shortcutLabel('file.searchSimilar', 'linux')).toBe('S')
    expect(shortcutLabel('view.backgroundBlack', 'linux')).toBe('')
    expect(keyCaps('Ctrl++', 'windows')).toEqual(['Ctrl', '+'])
    expect(keyCaps('Shift+Del', 'linux')).toEqual(['Shift', 'Delete'])
    expect(keyCaps('←', 'windows')).toEqual(['Left'])
  })

  it.each([
    ['MacIntel', 'Mozilla/5.0 (Macintosh)', 'mac'],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['', 'Mozilla/5.0 (X11; FreeBSD)', 'linux'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0)', 'windows'],
  ] as const)('detects %s / %s as %s', (platform, ua, expected) => {
    expect(detectPlatform(platform, ua)).toBe(expected)
  })
})
