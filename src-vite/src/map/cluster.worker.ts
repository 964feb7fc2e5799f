// The map's clustering worker: one per map, answering each request from the levels it holds.
import { createClusterer, type ClusterRequest } from './cluster'

const clusterer = createClusterer()
self.onmessage = (e: MessageEvent<ClusterRequest>) => {
  ;(self as unknown as Worker).postMessage(clusterer.answer(e.data))
}
