// Where thumbnails go: justified rows, a strip, masonry columns or a list. Sizes are in the
// caller's units; a file's ratio is width / height (100 for a missing side), turned for 90/270.
export interface Box {
  x: number
  y: number
  width: number
  height: number
}
export interface Layout {
  boxes: Box[]
  width: number
  height: number
}

export function aspectOf(f: { width?: number | null; height?: number | null; rotate?: number | null }): number {
  const w = f.width && f.width > 0 ? f.width : 100
  const h = f.height && f.height > 0 ? f.height : 100
  const turned = f.rotate === 90 || f.rotate === 270
  return turned ? h / w : w / h
}

export function justifiedLayout(ratios: number[], W: number, H: number, g: number): Layout {
  const boxes: Box[] = []
  let y = 0
  let row: number[] = [] // indexes
  let sum = 0

  const place = (items: number[], height: number) => {
    let x = 0
    for (const i of items) {
      const width = ratios[i] * height
      boxes[i] = { x, y, width, height }
      x += width + g
    }
    y += height + g
  }

  for (let i = 0; i < ratios.length; i++) {
    const r = ratios[i]
    const widthWith = (sum + r) * H + row.length * g
    if (widthWith <= W) {
      row.push(i)
      sum += r
      continue
    }
    const hWith = (W - row.length * g) / (sum + r)
    if (row.length === 0) {
      place([i], hWith)
      continue
    }
    const hWithout = (W - (row.length - 1) * g) / sum
    if (Math.abs(hWithout - H) <= Math.abs(hWith - H)) {
      place(row, hWithout)
      row = [i]
      sum = r
    } else {
      place([...row, i], hWith)
      row = []
      sum = 0
    }
  }
  if (row.length) place(row, H)
  return { boxes, width: W, height: Math.max(0, y - g) }
}

export function stripLayout(ratios: number[], H: number, g: number): Layout {
  let x = 0
  const boxes = ratios.map((r) => {
    const b = { x, y: 0, width: H * r, height: H }
    x += b.width + g
    return b
  })
  return { boxes, width: Math.max(0, x - g), height: ratios.length ? H : 0 }
}

export function masonryLayout(ratios: number[], W: number, w: number, g: number): Layout {
  const count = Math.max(1, Math.floor(W / w))
  const colWidth = (W - (count - 1) * g) / count
  const heights = new Array<number>(count).fill(0)
  const boxes = ratios.map((r) => {
    let c = 0
    for (let k = 1; k < count; k++) if (heights[k] < heights[c]) c = k
    const b = { x: c * (colWidth + g), y: heights[c], width: colWidth, height: colWidth / r }
    heights[c] += b.height + g
    return b
  })
  return { boxes, width: W, height: Math.max(0, Math.max(...heights) - g) }
}

export function listLayout(ratios: number[], W: number, g: number): Layout {
  let y = 0
  const boxes = ratios.map((r) => {
    const b = { x: 0, y, width: W, height: W / r }
    y += b.height + g
    return b
  })
  return { boxes, width: W, height: Math.max(0, y - g) }
}
