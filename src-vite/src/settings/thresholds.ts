// Fixed tables that turn the strictness settings into command arguments.
export const imageSearchThresholds = [0.32, 0.29, 0.26, 0.255]
export const similarImageSearchThreshold = 0.7
export const smartTagSearchThreshold = 0.25
export const similarPhotoGroupingThresholds = [0.97, 0.93, 0.9, 0.85]
export const faceClusterThresholds = [0.35, 0.45, 0.55, 0.65]

const pick = (table: number[], index: unknown, fallback: number) =>
  Number.isInteger(index) && (index as number) >= 0 && (index as number) < table.length
    ? table[index as number]
    : fallback

export const imageSearchThreshold = (i: unknown) => pick(imageSearchThresholds, i, imageSearchThresholds[2])
export const similarPhotoGroupingThreshold = (i: unknown) => pick(similarPhotoGroupingThresholds, i, 0.93)
export const faceClusterThreshold = (i: unknown) => pick(faceClusterThresholds, i, 0.55)

/** Grid cell sizes: a position 0..1 within the range that belongs to the thumbnail size. */
const CELL_RANGES: Record<number, [number, number]> = { 256: [60, 180], 512: [120, 360], 1024: [240, 720] }
const cellRange = (thumbnailSize: number) => CELL_RANGES[thumbnailSize] ?? CELL_RANGES[512]
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

export function gridCellSize(thumbnailSize: number, position: number): number {
  const [min, max] = cellRange(thumbnailSize)
  return Math.round(min + clamp(Number(position) || 0, 0, 1) * (max - min))
}

export function gridCellPosition(thumbnailSize: number, cellSize: number): number {
  const [min, max] = cellRange(thumbnailSize)
  return (clamp(cellSize, min, max) - min) / (max - min)
}
