// The answer shapes: what a check of an answer reports, on small records and on the grouped
// window, whose keys the list once read in another case.
import { describe, expect, it } from 'vitest'
import { arr, either, faults, int, lit, nullable, obj, opt, record, str, tagged, tuple } from '../src/ipc/shape'
import { GroupedResultShape } from '../src/ipc/answers'

const Point = obj({ id: int, name: nullable(str), note: opt(str) }, { ordered: true })

describe('answer shapes', () => {
  it.each([
    ['a fitting record', { id: 1, name: 'a', note: 'n' }, []],
    ['null where null is allowed, a missing optional key', { id: 1, name: null }, []],
    ['a renamed key', { id: 1, Name: 'a' }, ['answer.name: missing', 'answer.Name: not declared']],
    ['a wrong type', { id: '1', name: 'a' }, ['answer.id: expected integer, got string "1"']],
    ['a fraction for an integer', { id: 1.5, name: 'a' }, ['answer.id: expected integer, got number 1.5']],
    ['null where no null is allowed', { id: null, name: 'a' }, ['answer.id: expected integer, got null null']],
    ['keys out of order', { name: 'a', id: 1 }, ['answer: keys in the order name, id, declared id, name']],
    ['no object at all', [1], ['answer: expected object, got array [1]']],
  ])('%s', (_name, value, expected) => {
    expect(faults(Point, value)).toEqual(expected)
  })

  it('names the element of an array, a tuple and a map that does not fit', () => {
    expect(faults(arr(Point), [{ id: 1, name: 'a' }, { id: 2 }])).toEqual(['answer[1].name: missing'])
    expect(faults(tuple(int, int), [1])).toEqual(['answer: expected [integer, integer], got [1]'])
    expect(faults(tuple(int, int), [1, 'x'])).toEqual(['answer[1]: expected integer, got string "x"'])
    expect(faults(record(int), { a: 1, b: true })).toEqual(['answer.b: expected integer, got boolean true'])
  })

  it('tells variants apart by their tag and takes the closer of two shapes', () => {
    const row = tagged('type', { a: obj({ type: lit('a'), x: int }), b: obj({ type: lit('b'), y: str }) })
    expect(faults(row, { type: 'b', y: 's' })).toEqual([])
    expect(faults(row, { type: 'b', x: 1 })).toEqual(['answer.y: missing', 'answer.x: not declared'])
    expect(faults(row, { type: 'c' })).toEqual(['answer.type: expected one of a, b, got "c"'])
    expect(faults(either(int, Point), { id: 1, name: 'a' })).toEqual([])
    expect(faults(either(int, Point), { id: 1 })).toEqual(['answer.name: missing'])
  })

  it('lets a partial fixture leave keys out, but not rename them', () => {
    expect(faults(Point, { id: 1 }, { partial: true })).toEqual([])
    expect(faults(Point, { id: 1, Name: 'a' }, { partial: true })).toEqual(['answer.Name: not declared'])
  })

  it('holds the grouped window to its camelCase record', () => {
    const window = {
      rows: [{ type: 'group', rowId: 'group-row-x', groupId: 'x', label: 'x', count: 1, size: 5 }],
      groups: [{ groupId: 'x', label: 'x', count: 1, size: 5, rowIndex: 0 }],
      totalItemCount: 1, totalRowCount: 2, totalSize: 5,
    }
    expect(faults(GroupedResultShape, window)).toEqual([])
    const snake = { rows: [], groups: [{ group_id: 'x', label: 'x', count: 1, size: 5, row_index: 0 }], total_item_count: 1, total_row_count: 2, total_size: 5 }
    expect(faults(GroupedResultShape, snake)).toEqual([
      'answer.groups[0].groupId: missing', 'answer.groups[0].rowIndex: missing', 'answer.groups[0].group_id: not declared',
      'answer.groups[0].row_index: not declared', 'answer.totalItemCount: missing', 'answer.totalRowCount: missing',
      'answer.totalSize: missing', 'answer.total_item_count: not declared', 'answer.total_row_count: not declared',
      'answer.total_size: not declared',
    ])
  })
})
