// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import FileInfo from '../src/components/info/FileInfo.vue'
import { i18n } from '../src/i18n'
import { useConfigStore } from '../src/stores/config'
import { freshMockHost, settle, wait } from './contentFixture'
import { tileSource } from '../src/map/tiles'

const host = freshMockHost()
const photo = (id: number, extra: Record<string, unknown> = {}) => ({
  id, name: `p${id}.jpg`, file_path: `/p/p${id}.jpg`, size: 2048, companion_size: 0, width: 6000, height: 4000, file_type: 1,
  modified_at: 100, last_scan_time: 5, album_id: 1, e_make: 'Canon', e_model: 'Canon EOS R5', gps_latitude: null, gps_longitude: null, ...extra,
})
const detail = (values: string[]) => ({ values, source: 'EXIF' })

async function mountPanel(file: Record<string, unknown> | null) {
  const w = mount(FileInfo, { props: { fileInfo: file as any, width: 360 }, global: { plugins: [i18n], stubs: { MapView: true, InfoPreview: true } } })
  await settle()
  return w
}
const text = (w: ReturnType<typeof mount>, key: string) => w.find(`[data-testid="info-field-${key}"] [data-testid="info-value"]`).text()

describe('the information panel', () => {
  it('shows the default fields and asks no details for them; Show all asks one request per open section', async () => {
    const mock = host()
    mock.on('get_album', { id: 1, name: 'Trips', path: '/p' } as any, { asIs: true })
    mock.on('get_file_metadata_details', (a: any) => (a.section === 'location' ? { direction: detail(['1798/5']) } : {}))
    const w = await mountPanel(photo(1))
    expect(text(w, 'capture.camera')).toBe('Canon EOS R5')
    expect(text(w, 'file.dimension')).toBe('6000 × 4000 · 3:2 (24.0 MP)')
    expect(mock.callsOf('get_file_metadata_details')).toHaveLength(0)
    const config = useConfigStore()
    config.infoPanel.fields = ['capture.flash', 'location.direction', 'source.credit']
    await settle()
    expect(mock.callsOf('get_file_metadata_details').map((a) => a.section).sort()).toEqual(['capture', 'location'])
    expect(text(w, 'location.direction')).toBe('N 359.6°')
    // The source section loads once it is opened.
    await w.find('[data-testid="info-section-toggle-source"]').trigger('click')
    await settle()
    expect(mock.callsOf('get_file_metadata_details').map((a) => a.section).sort()).toEqual(['capture', 'location', 'source'])
  })

  it('a failed read shows the retry, which reads again', async () => {
    const mock = host()
    let fail = true
    mock.on('get_file_metadata_details', () => {
      if (fail) throw new Error('Original is not available locally')
      return { flash: detail(['Fired']) }
    })
    useConfigStore().infoPanel.fields = ['capture.flash']
    const w = await mountPanel(photo(2))
    expect(w.find('[data-testid="info-retry"]').exists()).toBe(true)
    fail = false
    await w.find('[data-testid="info-retry"]').trigger('click')
    await settle()
    expect(w.find('[data-testid="info-retry"]').exists()).toBe(false)
    expect(text(w, 'capture.flash')).toBe('Fired')
  })

  it('a walk over files reads the details of the file it stops on only, and cancels what the first one asked', async () => {
    const mock = host()
    mock.on('get_file_metadata_details', (a: any) => new Promise((r) => setTimeout(() => r({ flash: detail([`Fired ${a.fileId}`]) }), 400)), { asIs: true })
    useConfigStore().infoPanel.fields = ['capture.flash']
    const w = mount(FileInfo, { props: { fileInfo: photo(1) as any, width: 360 }, global: { plugins: [i18n], stubs: { MapView: true, InfoPreview: true } } })
    await flushPromises()
    for (let id = 2; id <= 8; id++) {
      await w.setProps({ fileInfo: photo(id) as any })
      await wait(20)
    }
    await settle()
    const asked = mock.callsOf('get_file_metadata_details')
    expect(asked.map((a) => a.fileId)).toEqual([1, 8])
    expect(mock.callsOf('cancel_file_metadata_requests').flatMap((a) => a.requestIds)).toEqual([asked[0].requestId])
    expect(w.find('[data-testid="info-title"]').text()).toBe('p8.jpg')
    expect(text(w, 'capture.flash')).toBe('Fired 8')
  })

  it('an empty list shows the empty title', async () => {
    host()
    const w = await mountPanel(null)
    expect(w.find('[data-testid="info-empty"]').text()).toContain('No file selected')
    await flushPromises()
  })
})

describe('map tiles', () => {
  const none = null
  it.each([
    ['global', '', 0, ['https://tile.openstreetmap.org/{z}/{x}/{y}.png'], 19],
    ['global', '', 1, ['https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}'], 17],
    ['tianditu', '  ', 0, ['https://tile.openstreetmap.org/{z}/{x}/{y}.png'], 19],
  ])('%s with token %j and theme %i', (provider, token, theme, urls, max) => {
    const s = tileSource(provider, token, theme, none)
    expect(s.layers.map((l) => l.url)).toEqual(urls)
    expect(s.maxZoom).toBe(max)
    expect(s.fallback).toBeNull()
  })

  it('Tianditu with a token draws its base and labels, falling back to the global tiles of the theme', () => {
    const s = tileSource('tianditu', 'a b', 1, none)
    expect(s.layers.map((l) => /LAYER=(\w+)/.exec(l.url)?.[1])).toEqual(['img', 'cia'])
    expect(s.layers[0].url).toContain('tk=a%20b')
    expect(s.layers[0].options.subdomains).toBe('01234567')
    expect(s.fallback?.layers[0].options.attribution).toBe('Powered by Esri')
  })

  it('the stored addresses point the global tiles elsewhere', () => {
    const s = tileSource('global', '', 0, { osm: 'http://127.0.0.1:9/{z}/{x}/{y}.png' })
    expect(s.layers[0].url).toBe('http://127.0.0.1:9/{z}/{x}/{y}.png')
  })
})
