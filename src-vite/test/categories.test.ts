// The category views' own rules: the tag tree, the places and cameras filters and what a new
// list keeps of a selection, and the people view's choices.
import { describe, expect, it } from 'vitest'
import { checkDrop, checkName, freeTagName, indexTags, isValidTagName, visibleRows } from '../src/tags/tree'
import { filterRegions, reconcileLocation, regionKey } from '../src/categories/places'
import { filterMakes, reconcileCamera } from '../src/categories/cameras'
import { faceBannerText, neighbourAfterDelete } from '../src/categories/people'
import type { ATag } from '../src/ipc/categoryAnswers'

const tag = (id: number, name: string, parent_id: number | null = null): ATag => ({ id, name, parent_id, path: name })
// Travel > Italy > Rome, Travel > France; Family; new tag (lower case) at the top.
const TAGS = [tag(1, 'Travel'), tag(2, 'Italy', 1), tag(3, 'Rome', 2), tag(4, 'France', 1), tag(5, 'Family'), tag(6, 'new tag')]
const ix = indexTags(TAGS)

describe('tag tree', () => {
  it.each([
    ['a|b', false], ['a,b', false], ['a;b', false], ['a\u0000b', false], ['x'.repeat(256), false], ['', false], ['   ', false],
    ['x'.repeat(255), true], ['  Rome  ', true], ['東京', true],
  ])('the name %j is valid: %s', (name, valid) => {
    expect(isValidTagName(name)).toBe(valid)
  })

  it('lists children by name under their parent, hides collapsed ones, and a search keeps the ancestors', () => {
    const names = (rows: ReturnType<typeof visibleRows>) => rows.map((r) => `${'-'.repeat(r.depth)}${r.tag.name}`)
    expect(names(visibleRows(ix, new Set()))).toEqual(['Family', 'new tag', 'Travel', '-France', '-Italy', '--Rome'])
    expect(names(visibleRows(ix, new Set([1])))).toEqual(['Family', 'new tag', 'Travel'])
    // A search shows through a collapsed ancestor.
    expect(names(visibleRows(ix, new Set([1, 2]), 'rom'))).toEqual(['Travel', '-Italy', '--Rome'])
    expect(names(visibleRows(ix, new Set(), 'nothing'))).toEqual([])
  })

  it('proposes "New tag", then "New tag 1" when a sibling has the name in any case', () => {
    expect(freeTagName(ix, 5, 'New tag')).toBe('New tag')
    expect(freeTagName(ix, null, 'New tag')).toBe('New tag 1')
    const more = indexTags([...TAGS, tag(7, 'NEW TAG 1')])
    expect(freeTagName(more, null, 'New tag')).toBe('New tag 2')
  })

  it.each([
    // tag, target, verdict
    [1, 3, 'invalid'], // onto its own grandchild
    [1, 1, 'invalid'], // onto itself
    [3, 2, 'ignore'], // onto its current parent
    [5, null, 'ignore'], // a top tag onto the root
    [3, null, 'move'], // a child onto the root
    [4, 5, 'move'],
    [3, 4, 'move'],
  ])('dropping tag %i on %s: %s', (id, target, verdict) => {
    expect(checkDrop(ix, id, target)).toBe(verdict)
  })

  it.each([
    [{ name: 'a|b', parentId: null, tagId: null }, 'invalid'],
    [{ name: 'travel', parentId: null, tagId: null }, 'exists'],
    [{ name: 'Rome', parentId: 2, tagId: 3 }, 'unchanged'],
    [{ name: 'FRANCE', parentId: 1, tagId: 2 }, 'exists'],
    [{ name: 'rome', parentId: 2, tagId: 3 }, 'save'], // a change of case is a rename
    [{ name: 'Rome', parentId: 1, tagId: null }, 'save'],
  ] as const)('saving %j: %s', (o, verdict) => {
    expect(checkName(ix, o)).toBe(verdict)
  })
})

describe('places and cameras', () => {
  const regions = [
    { cc: 'DE', admin1: 'Bavaria', names: ['Munich', 'Nuremberg'], counts: [3, 1] },
    { cc: 'AT', admin1: 'Bavaria', names: ['Braunau'], counts: [2] },
    { cc: 'IT', admin1: 'Lazio', names: ['Rome'], counts: [5] },
  ]

  it('"Bavaria" in DE and in AT are two regions, kept apart by the country code', () => {
    expect(regionKey(regions[0])).not.toBe(regionKey(regions[1]))
    const r = reconcileLocation({ cc: 'AT', admin1: 'Bavaria', name: 'Munich' }, regions)
    expect(r.selection).toEqual({ cc: 'AT', admin1: 'Bavaria', name: null })
    expect(r.expand).toBe(regionKey(regions[1]))
    expect(reconcileLocation({ cc: 'FR', admin1: 'Bavaria', name: null }, regions).selection.admin1).toBeNull()
    expect(reconcileLocation({ cc: 'DE', admin1: 'Bavaria', name: 'Munich' }, []).selection).toEqual({ cc: null, admin1: null, name: null })
  })

  it.each([
    ['Deutschland', 'de', ['DE:Munich,Nuremberg']],
    ['germany', 'en', ['DE:Munich,Nuremberg']],
    ['ital', 'en', ['IT:Rome']],
    ['laz', 'en', ['IT:Rome']],
    ['brau', 'en', ['AT:Braunau']],
    ['mun', 'en', ['DE:Munich']],
  ])('the filter %j (%s) keeps %j', (text, locale, expected) => {
    expect(filterRegions(regions, text, locale).map((r) => `${r.cc}:${r.names.join(',')}`)).toEqual(expected)
  })

  const cameras = [{ make: 'Canon', models: ['EOS R5', 'EOS 90D'], counts: [2, 1] }, { make: 'Nikon', models: ['Z 6'], counts: [4] }]
  it('a make matches whole, else only its matching models stay', () => {
    expect(filterMakes(cameras, 'nik').map((m) => m.models)).toEqual([['Z 6']])
    expect(filterMakes(cameras, 'r5')).toEqual([{ make: 'Canon', models: ['EOS R5'], counts: [2] }])
  })

  it('without lenses the lens selection is cleared and the cameras tab shown; a gone model clears the model', () => {
    const r = reconcileCamera({ make: 'Canon', model: 'EOS 5D', lensMake: 'Sigma', lensModel: '35mm' }, cameras, [], false)
    expect(r.selection).toEqual({ make: 'Canon', model: null, lensMake: null, lensModel: null })
    expect(r.isCamera).toBe(true)
    expect(r.expandCamera).toBe('Canon')
    const gone = reconcileCamera({ make: 'Sony', model: 'A7', lensMake: null, lensModel: null }, cameras, [{ make: 'Sigma', models: ['35mm'], counts: [1] }], false)
    expect(gone.selection.make).toBeNull()
    expect(gone.isCamera).toBe(false)
  })
})

describe('people', () => {
  const persons = [1, 2, 3].map((id) => ({ id, name: `P${id}`, count: 1, thumbnail: null }))
  it.each([[2, 1], [1, 2], [3, 2]])('deleting person %i selects %i', (id, next) => {
    expect(neighbourAfterDelete(persons, id)?.id).toBe(next)
  })

  it('the banner names the phase and the clustering step', () => {
    const t = (k: string, n?: Record<string, unknown>) => `${k}${n ? JSON.stringify(n) : ''}`
    expect(faceBannerText({ current: 3, total: 9, faces_found: 0, phase: 'indexing' }, null, t)).toContain('face_index.indexing')
    const step = faceBannerText({ current: 9, total: 9, faces_found: 12, phase: 'clustering' }, { phase: 'iterate', current: 2, total: 5 }, t)
    expect(step).toBe('face_index.clustering face_index.cluster_iterate{"current":2,"total":5}')
    expect(faceBannerText({ current: 9, total: 9, faces_found: 12, phase: 'clustering' }, null, t)).toContain('face_index.faces_found')
  })
})
