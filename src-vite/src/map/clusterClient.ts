// The map's side of the clustering worker: numbers the requests, sends a source's points only
// when their version is new to the worker, and passes on only the answer to the newest request.
// Where no worker can run (or the one started fails to load) the same clustering runs here.
import { createClusterer, type Cluster, type ClusterAnswer, type ClusterRequest, type MapPoint } from './cluster'

export type ClusterAsk = Omit<ClusterRequest, 'requestId' | 'points'> & { points: MapPoint[] }

export interface ClusterClient {
  request(r: ClusterAsk): void
  close(): void
  /** Where the clustering runs: in the worker, or here after the worker could not. */
  readonly mode: 'worker' | 'local'
}

export interface WorkerLike {
  postMessage(m: ClusterRequest): void
  terminate(): void
  onmessage: ((e: MessageEvent<ClusterAnswer>) => void) | null
  onerror: ((e: any) => void) | null
}

function startWorker(): WorkerLike | null {
  if (typeof Worker === 'undefined') return null
  try {
    return new Worker(new URL('./cluster.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike
  } catch (e) {
    console.error('Photo clustering failed:', e)
    return null
  }
}

// A worker started ahead for the next map: a module worker takes a while to load (its script is
// fetched beside the grid's thumbnails), and a map opened meanwhile waits for its first clusters.
let ahead: { worker: WorkerLike; failed: boolean } | null = null

/** Starts the clustering worker that the next map takes, unless one is waiting already. */
export function startClusterWorkerAhead(): void {
  if (ahead) return
  const worker = startWorker()
  if (!worker) return
  const started = { worker, failed: false }
  // A script that failed to load before a map took the worker: that map starts its own.
  worker.onerror = () => (started.failed = true)
  ahead = started
}

/** The worker started ahead when it is sound, else a new one. */
function takeWorker(): WorkerLike | null {
  const taken = ahead
  ahead = null
  if (taken && !taken.failed) {
    taken.worker.onerror = null
    return taken.worker
  }
  taken?.worker.terminate()
  return startWorker()
}

/** A worker stand-in that clusters on this thread, answering after the current task. */
function localWorker(): WorkerLike {
  const clusterer = createClusterer()
  const self: WorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage: (m) => void setTimeout(() => self.onmessage?.({ data: clusterer.answer(m) } as MessageEvent<ClusterAnswer>), 0),
    terminate: () => (self.onmessage = null),
  }
  return self
}

export function createClusterClient(onClusters: (c: Cluster[]) => void, makeWorker: () => WorkerLike | null = takeWorker): ClusterClient {
  let latest = 0
  let last: ClusterAsk | null = null
  const sent: Record<string, number> = {}
  let worker: WorkerLike
  let mode: ClusterClient['mode'] = 'local'
  const attach = (w: WorkerLike, where: ClusterClient['mode']) => {
    worker = w
    mode = where
    w.onmessage = (e) => {
      const a = e.data
      if (a.requestId !== latest) return
      if ('error' in a) console.error('Photo clustering failed:', a.error)
      else onClusters(a.clusters)
    }
    w.onerror = (e) => {
      // A worker that cannot load (or broke) is replaced by the clustering here, which needs the points again.
      console.error('Photo clustering failed:', e?.message ?? e)
      e?.preventDefault?.()
      w.terminate()
      for (const k of Object.keys(sent)) delete sent[k]
      attach(localWorker(), 'local')
      if (last) client.request(last)
    }
  }
  const started = makeWorker()
  attach(started ?? localWorker(), started ? 'worker' : 'local')
  const client: ClusterClient = {
    request(r) {
      last = r
      const msg: ClusterRequest = { ...r, requestId: ++latest }
      if (sent[r.source] === r.version) delete msg.points
      else sent[r.source] = r.version
      worker.postMessage(msg)
    },
    close: () => worker.terminate(),
    get mode() {
      return mode
    },
  }
  return client
}
