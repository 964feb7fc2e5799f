// The answers of the commands the category views (people, places, cameras, tags) read, as the
// back end writes them; ANSWERS (answers.ts) takes them in with the others (get_tag_name and
// create_tag are declared there).
import { arr, bool, int, lit, nul, nullable, obj, opt, record, str, tuple, either, type Infer } from './shape'

/** One person of `get_persons_page`: the face crop is a standard Base64 JPEG. */
export const PersonShape = obj({ id: int, name: nullable(str), count: int, thumbnail: nullable(str) }, { ordered: true })
export const PersonsPageShape = obj(
  { persons: arr(PersonShape), has_more: bool, total: int, visible_total: nullable(int), selected_person_visible: nullable(bool) },
  { ordered: true },
)
export const FaceStatsShape = obj({ total: int, processed: int, unprocessed: int, faces: int }, { ordered: true })
/** `face_index_progress`, and the second half of `is_face_indexing`'s answer. */
export const FaceIndexProgressShape = obj(
  { current: int, total: int, faces_found: int, phase: either(lit('indexing'), lit('clustering')) },
  { ordered: true },
)
/** One region of `get_location_info`, its places and their counts index for index. */
export const LocationRegionShape = obj({ cc: str, admin1: str, names: arr(str), counts: arr(int) }, { ordered: true })
/** One make of `get_camera_info` and `get_lens_info`, its models and their counts. */
export const MakeModelsShape = obj({ make: str, models: arr(str), counts: arr(int) }, { ordered: true })
/** A tag; its path is the names from the root joined with "|". */
export const ATagShape = obj(
  { id: int, name: str, count: opt(nullable(int)), parent_id: opt(nullable(int)), path: str, source: opt(nullable(str)) },
  { ordered: true },
)
export const TagSubtreeInfoShape = obj({ tag_count: int, file_count: int }, { ordered: true })

export const CATEGORY_ANSWERS = {
  get_persons_page: PersonsPageShape,
  get_persons: arr(PersonShape),
  /** The extensions the library takes in, by kind, and the (value, label) list the smart album editor offers. */
  get_supported_format_extensions: obj(
    { image: arr(str), raw: arr(str), video: arr(str), options: arr(obj({ value: str, label: str }, { ordered: true })) },
    { ordered: true },
  ),
  get_face_stats: FaceStatsShape,
  is_face_indexing: tuple(bool, nullable(FaceIndexProgressShape)),
  rename_person: nul,
  delete_person: nul,
  reset_faces: nul,
  get_location_info: arr(LocationRegionShape),
  get_camera_info: arr(MakeModelsShape),
  get_lens_info: arr(MakeModelsShape),
  get_all_tags: arr(ATagShape),
  /** Tag id (as a key) → visible files in its subtree. */
  get_tag_counts: record(int),
  rename_tag: int,
  move_tag: nul,
  delete_tag: int,
  get_tag_subtree_info: TagSubtreeInfoShape,
  // A job that reports through events; it answers once the run ends.
  index_faces: nul,
}

export type Person = Infer<typeof PersonShape>
export type PersonsPage = Infer<typeof PersonsPageShape>
export type FaceStats = Infer<typeof FaceStatsShape>
export type FaceIndexProgress = Infer<typeof FaceIndexProgressShape>
export type FaceIndexingState = [boolean, FaceIndexProgress | null]
export type LocationRegion = Infer<typeof LocationRegionShape>
export type MakeModels = Infer<typeof MakeModelsShape>
export type ATag = Infer<typeof ATagShape>
export type TagCounts = Record<string, number>
export type TagSubtreeInfo = Infer<typeof TagSubtreeInfoShape>

/** `cluster_progress`. */
export interface ClusterProgress {
  phase: 'graph' | 'iterate' | 'converged' | 'assign' | 'thumbnail'
  current: number
  total: number
}
