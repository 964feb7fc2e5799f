#!/usr/bin/python3
"""The graph step of face clustering in numpy, for bench_t_cluster.

    numpy_graph.py VECTORS FILES N DIM EPSILON OUT

VECTORS holds N x DIM float32 unit vectors, FILES N int64 file ids. In blocks of 2,048 rows:
block x F^T in float32, the same-file and epsilon masks, weights (1 - d)^2, and the 80 heaviest
per row by np.argpartition, ordered with ties to the smaller index. OUT gets, per row, the count and then
(index, weight) pairs as int32/float32. Prints the seconds the step took.
"""
import sys
import time

import numpy as np


def main(vectors, files, n, dim, epsilon, out):
    n, dim, epsilon = int(n), int(dim), np.float32(epsilon)
    f = np.fromfile(vectors, dtype=np.float32).reshape(n, dim)
    ids = np.fromfile(files, dtype=np.int64)
    started = time.perf_counter()
    rows = []
    k = min(80, n)
    for b0 in range(0, n, 2048):
        b1 = min(n, b0 + 2048)
        dots = np.clip(f[b0:b1] @ f.T, -1, 1)
        d = np.float32(1) - dots
        w = (np.float32(1) - d) ** 2
        linked = (epsilon > d) & (ids[b0:b1, None] != ids[None, :])
        linked[np.arange(b1 - b0), np.arange(b0, b1)] = False
        w = np.where(linked, w, np.float32(-1))
        # The k heaviest of each row, then ordered by (-weight, index): ties to the smaller index
        # (argpartition may cut a run of equal weights anywhere; such rows show as differing).
        part = np.argpartition(-w, k - 1, axis=1)[:, :k]
        pw = np.take_along_axis(w, part, 1)
        order = np.lexsort((part, -pw), axis=1)
        part, pw = np.take_along_axis(part, order, 1), np.take_along_axis(pw, order, 1)
        rows.append((part, pw))
    seconds = time.perf_counter() - started
    flat = []
    for part, pw in rows:
        for r in range(part.shape[0]):
            keep = pw[r] >= 0
            flat.append((part[r][keep].astype(np.int32), pw[r][keep].astype(np.float32)))
    rows = flat
    with open(out, "wb") as o:
        for idx, wt in rows:
            o.write(np.int32(len(idx)).tobytes())
            o.write(np.stack([idx.view(np.float32), wt], axis=1).tobytes())
    print(f"{seconds:.3f}")


if __name__ == "__main__":
    main(*sys.argv[1:7])
