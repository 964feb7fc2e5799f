// A grouped list's rows hold its group headers among its files; the viewer window counts files
// only, so that → never lands on a header and its count is the number of files. These map a
// file's place among the files to its row and back, given the header rows in ascending order
// (none for a flat list, whose rows are its files).

/** The row of the k-th file: every header at or before it pushes it one row down. */
export function rowOfFile(headers: readonly number[] | null, k: number): number {
  if (!headers || k < 0) return k
  let row = k
  for (const h of headers) {
    if (h > row) break
    row++
  }
  return row
}

/** The file's place of a row: the row less the headers at or before it (a header gives the file after it). */
export function fileOfRow(headers: readonly number[] | null, row: number): number {
  if (!headers || row < 0) return row
  let lo = 0
  let hi = headers.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (headers[mid] <= row) lo = mid + 1
    else hi = mid
  }
  return row - lo
}
