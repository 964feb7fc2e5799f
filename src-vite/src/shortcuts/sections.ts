// The shortcuts tab's table: six sections of actions with their labels and key caps, actions with
// no key on the platform left out, and the Shift rows of the actions that then move on.
import type { Platform } from '../platform'
import { keyCaps, shortcutLabels } from './match'

export interface ShortcutRow {
  /** Catalogue key of the action's name. */
  label: string
  /** One list of caps per binding. */
  keys: string[][]
}
export interface ShortcutSection {
  title: string
  rows: ShortcutRow[]
}

const A = 'settings.shortcuts.actions.'
type Item = [label: string, id: string] | [label: string, id: string, o: { next?: string; keys?: string; plus?: boolean }]

const SECTIONS: [string, Item[]][] = [
  ['global', [
    ['toggle_sidebar', 'app.sidebar.toggle'], ['open_settings', 'app.preferences'],
    ['font_increase', 'app.scale.increase', { plus: true }], ['font_decrease', 'app.scale.decrease'],
    ['font_reset', 'app.scale.reset'], ['search', 'app.search'],
  ]],
  ['image_browsing', [
    ['thumbnail_increase', 'view.zoomIn'], ['thumbnail_decrease', 'view.zoomOut'], ['previous_image', 'view.previous'],
    ['next_image', 'view.next'], ['first_image', 'view.first'], ['last_image', 'view.last'], ['page_up', 'view.pageUp'],
    ['page_down', 'view.pageDown'], ['quick_preview', 'view.quickPreview'], ['close_viewer', 'view.close'],
    ['open_new_window', 'file.openNewWindow'], ['open_external_app', 'file.openExternalApp'], ['edit_image', 'file.editImage'],
    ['search_similar', 'file.searchSimilar'], ['show_info', 'meta.info'],
  ]],
  ['viewing', [
    ['zoom_in', 'view.zoomIn'], ['zoom_out', 'view.zoomOut'], ['zoom_fit', 'view.zoomFit'], ['rotate', 'meta.rotate'],
    ['rotate_counterclockwise', 'meta.rotateCounterclockwise'], ['toggle_af_areas', 'view.toggleAfAreas'],
    ['toggle_playback', 'view.togglePlayback'], ['cycle_background', 'view.cycleBackground'],
    ['cycle_raw_preview', 'view.cycleRawPreview'], ['fullscreen', 'view.toggleFullscreen'],
  ]],
  ['file_actions', [
    ['rename_file', 'file.rename'], ['move_to', 'file.moveTo'], ['copy_file', 'file.copy'], ['copy_file_path', 'file.copyPath'],
    ['paste_file', 'file.paste'], ['reveal_in_file_manager', 'file.reveal'], ['move_to_trash', 'file.trash'],
    ['delete_permanently', 'file.deletePermanently'],
  ]],
  ['selection', [['select_all', 'file.selectAll'], ['select_none', 'file.selectNone'], ['invert_selection', 'file.invertSelection']]],
  ['metadata', [
    ['toggle_favorite', 'meta.favorite', { next: 'toggle_favorite_and_next' }],
    ['set_clear_rating', 'meta.rating.one', { next: 'set_clear_rating_and_next', keys: '0 ~ 5' }],
    ['mark_pick', 'meta.culling.pick', { next: 'mark_pick_and_next' }],
    ['mark_rejected', 'meta.culling.reject', { next: 'mark_rejected_and_next' }],
    ['mark_unreviewed', 'meta.culling.unreviewed', { next: 'mark_unreviewed_and_next' }],
    ['edit_tags', 'meta.tag'], ['edit_collections', 'meta.collection'], ['edit_comment', 'meta.edit'],
  ]],
]

/** The first label of an action, for the rows that show one binding. */
function primary(id: string, p: Platform): string[] {
  return shortcutLabels(id, p).filter((l) => !/^(Shift\+|⇧)/.test(l)).slice(0, 1)
}

export function shortcutSections(p: Platform): ShortcutSection[] {
  const shift = p === 'mac' ? '⇧' : 'Shift'
  return SECTIONS.map(([title, items]) => {
    const rows: ShortcutRow[] = []
    for (const [label, id, o = {}] of items) {
      let labels = primary(id, p)
      // The increase row shows the binding that contains "+" ("Ctrl++", "⌘+").
      if (o.plus) labels = shortcutLabels(id, p).filter((l) => l.endsWith('+')).slice(0, 1)
      if (labels.length === 0) continue
      const caps = o.keys ? [[o.keys]] : labels.map((l) => keyCaps(l, p))
      const name = label === 'reveal_in_file_manager' && p === 'mac' ? 'reveal_in_finder' : label
      rows.push({ label: A + name, keys: caps })
      if (o.next) rows.push({ label: A + o.next, keys: caps.map((c) => [shift, ...c]) })
    }
    return { title: `settings.shortcuts.sections.${title}`, rows }
  })
}

/** Rows split alternately into two columns. */
export function twoColumns<T>(rows: T[]): [T[], T[]] {
  return [rows.filter((_, i) => i % 2 === 0), rows.filter((_, i) => i % 2 === 1)]
}
