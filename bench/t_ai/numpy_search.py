#!/usr/bin/python3
"""The reference side of bench_t_ai_search: numpy over the same float32 matrix in RAM, rows
already scaled to length 1: one matrix-vector product, the scores above the threshold, a stable
argsort of the kept scores. Prints the BLAS library's kernel and thread count, then
"numpy_median_ms <ms> kept <n>" over the warm runs.

    numpy_search.py MATRIX QUERY ROWS DIMENSION THRESHOLD RUNS
"""
import ctypes
import statistics
import sys
import time

import numpy as np


def blas_kernel():
    with open("/proc/self/maps") as maps:
        libs = sorted({line.split()[-1] for line in maps if "blas" in line.lower() and ".so" in line})
    for lib in libs:
        try:
            so = ctypes.CDLL(lib)
            so.openblas_get_corename.restype = ctypes.c_char_p
            return f"{lib}: {so.openblas_get_corename().decode()}, {so.openblas_get_num_threads()} threads"
        except (OSError, AttributeError):
            continue
    return ", ".join(libs) or "unknown"


def main(matrix, query, rows, dim, threshold, runs):
    m = np.fromfile(matrix, dtype=np.float32).reshape(int(rows), int(dim))
    q = np.fromfile(query, dtype=np.float32)
    t = np.float32(float(threshold))
    print(f"numpy {np.__version__}, BLAS {blas_kernel()}")
    times = []
    kept = 0
    for _ in range(int(runs) + 1):
        start = time.perf_counter()
        s = m @ q
        idx = np.flatnonzero(s > t)
        order = idx[np.argsort(-s[idx], kind="stable")]
        times.append(time.perf_counter() - start)
        kept = len(order)
    print(f"numpy_median_ms {statistics.median(times[1:]) * 1000:.3f} kept {kept}")


if __name__ == "__main__":
    main(*sys.argv[1:7])
