// Which page tile shows which list index. A tile keeps its index while the index stays in the
// page; an index that enters takes a tile left free by one that went out, so scrolling patches
// the tiles that are there rather than mounting new ones. Tiles are numbered from 0; the page
// lists them in that order, so the DOM order never changes either.
export class TilePool {
  private tileOf = new Map<number, number>()
  private free: number[] = []
  private count = 0

  /** The tile of each index in `indexes` (distinct indexes, any order). */
  assign(indexes: readonly number[]): number[] {
    const wanted = new Set(indexes)
    for (const [index, tile] of this.tileOf) {
      if (!wanted.has(index)) {
        this.tileOf.delete(index)
        this.free.push(tile)
      }
    }
    // The lowest free tiles first, so the pool stays as small as the largest page.
    this.free.sort((a, b) => b - a)
    return indexes.map((index) => {
      let tile = this.tileOf.get(index)
      if (tile === undefined) {
        tile = this.free.length > 0 ? this.free.pop()! : this.count++
        this.tileOf.set(index, tile)
      }
      return tile
    })
  }

  /** Tiles made so far: the largest page seen. */
  get size(): number {
    return this.count
  }
}
