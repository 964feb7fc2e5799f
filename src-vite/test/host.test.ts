import { afterEach, describe, expect, it } from 'vitest'
import { createChannel, emit, invoke, listen, setBridge, windowLabel } from '../src/host'
import { createMockHost } from './mock-host'

afterEach(() => setBridge(null))

describe('host bridge', () => {
  it('passes commands, rejections, channels and events through the injected bridge', async () => {
    const mock = createMockHost({ label: 'settings', commands: { ping: (a: any) => a.n + 1 } })
    setBridge(mock.bridge)
    expect(windowLabel()).toBe('settings')
    await expect(invoke('ping', { n: 1 })).resolves.toBe(2)
    await expect(invoke('nope')).rejects.toBe('Command nope not found')

    const got: unknown[] = []
    const ch = createChannel((m) => got.push(m))
    expect(JSON.stringify({ onProgress: ch })).toBe(`{"onProgress":"${ch.id}"}`)
    mock.send(ch.id, 1)
    mock.send(ch.id, 2)
    expect(got).toEqual([1, 2])

    const seen: unknown[] = []
    const off = await listen('x', (e) => seen.push(e.payload))
    await emit('x', 5)
    off()
    await emit('x', 6)
    expect(seen).toEqual([5])
  })

  it('rejects instead of throwing when no bridge is injected', async () => {
    await expect(invoke('ping')).rejects.toThrow('not available')
  })
})
