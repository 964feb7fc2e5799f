// The answers of the commands the map and the calendar read, as the back end writes them;
// ANSWERS (answers.ts) takes them in with the others.
import { arr, int, num, obj, str, tuple, type Infer } from './shape'

/** One 0.01° cell of `get_gps_map_points`: mean position, files, and its first file with its rank in the list. */
export const GpsMapPointShape = obj({ rank: int, lat: num, lon: num, count: int, file_id: int }, { ordered: true })

export const MAP_ANSWERS = {
  get_gps_map_points: arr(GpsMapPointShape),
  /** ["YYYY-MM-DD", files taken that day]. */
  get_taken_dates: arr(tuple(str, int)),
}

export type GpsMapPoint = Infer<typeof GpsMapPointShape>
