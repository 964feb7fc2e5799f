// Which tile shows which index while a page moves over the list.
import { describe, expect, it } from 'vitest'
import { TilePool } from '../src/content/tilePool'

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, k) => a + k)

describe('tile pool', () => {
  it.each([
    // [pages in turn, tiles of the last page, pool size]
    { name: 'a page moving down gives the leaving tiles to the entering indexes', pages: [range(0, 9), range(3, 12)], last: [3, 4, 5, 6, 7, 8, 9, 0, 1, 2], size: 10 },
    { name: 'a page moving up does the same', pages: [range(10, 19), range(7, 16)], last: [7, 8, 9, 0, 1, 2, 3, 4, 5, 6], size: 10 },
    { name: 'a jump far away reuses every tile', pages: [range(0, 4), range(500, 504)], last: [0, 1, 2, 3, 4], size: 5 },
    { name: 'a shorter page leaves tiles free and a longer one takes them again first', pages: [range(0, 5), range(2, 4), range(2, 7)], last: [2, 3, 4, 0, 1, 5], size: 6 },
    { name: 'a page that outgrows the pool adds tiles', pages: [range(0, 2), range(0, 4)], last: [0, 1, 2, 3, 4], size: 5 },
  ])('$name', ({ pages, last, size }) => {
    const pool = new TilePool()
    let tiles: number[] = []
    for (const p of pages) tiles = pool.assign(p)
    expect(tiles).toEqual(last)
    expect(pool.size).toBe(size)
    expect(new Set(tiles).size).toBe(tiles.length)
  })
})
