// The people view's rules, kept pure: the page request, the person chosen after a delete, and
// the banner text of a running face job.
import type { ClusterProgress, FaceIndexProgress, Person } from '../ipc/categoryAnswers'

export const PERSONS_PAGE = 100
export const PERSON_SEARCH_DELAY_MS = 200
/** Scrolling this close to the bottom asks for the next page. */
export const LOAD_MORE_WITHIN_PX = 24

export function personsPageRequest(o: { sort: number; offset: number; search: string; selectedPersonId?: number | null; summary: boolean }) {
  return {
    request: {
      sort: o.sort, offset: o.offset, limit: PERSONS_PAGE, search: o.search.trim(),
      refreshSummary: o.summary ? { selectedPersonId: o.selectedPersonId ?? null } : null,
    },
  }
}

/** After deleting `id`: the person before it in the list, else the first one left. */
export function neighbourAfterDelete(persons: Person[], id: number): Person | null {
  const at = persons.findIndex((p) => p.id === id)
  const rest = persons.filter((p) => p.id !== id)
  if (rest.length === 0) return null
  return at > 0 ? rest[at - 1] : rest[0]
}

// The third argument picks the plural form ("1 face found" against "12 faces found").
type Translate = (key: string, named?: Record<string, unknown>, plural?: number) => string

/** What the banner of a running face job says. */
export function faceBannerText(p: FaceIndexProgress | null, cluster: ClusterProgress | null, t: Translate): string {
  if (!p) return ''
  if (p.phase !== 'clustering') {
    return t('face_index.indexing', { current: p.current.toLocaleString(), processed: p.current.toLocaleString(), total: p.total.toLocaleString() })
  }
  const head = t('face_index.clustering')
  if (!cluster) return p.faces_found > 0 ? `${head} ${t('face_index.faces_found', { count: p.faces_found.toLocaleString() }, p.faces_found)}` : head
  const step = {
    graph: () => t('face_index.cluster_graph', { percent: cluster.current }),
    iterate: () => t('face_index.cluster_iterate', { current: cluster.current, total: cluster.total }),
    converged: () => t('face_index.cluster_converged', { current: cluster.current }),
    assign: () => t('face_index.cluster_assign', { current: cluster.current, total: cluster.total }),
    thumbnail: () => t('face_index.cluster_thumbnail'),
  }[cluster.phase]
  return step ? `${head} ${step()}` : head
}

/** A person's face crop as an image URL. */
export const personThumbnailUrl = (p: Person) => (p.thumbnail ? `data:image/jpeg;base64,${p.thumbnail}` : '')
