"""A calibration of many samples on a Dask cluster, one size a task.

    python benchmarks/calibration_cluster.py --index DIR [--samples 1000000]
        [--sizes 1,5,10] [--workers 2] [--measure lr]

Runs examples/dask_rank.py's calibrate_by_size_on_cluster on a LocalCluster
of worker processes (one thread each) and prints the wall time, the workers'
peak memory, the calibration's size, fitted tails and smallest p, as a
markdown section that also goes into benchmarks/results.md.
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

import velmora
from dask.distributed import Client, LocalCluster

from calibration import peak_mib
from diagnosis import write_section

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))
from dask_rank import calibrate_by_size_on_cluster  # noqa: E402

BEGIN, END = "<!-- calibration cluster: begin -->", "<!-- calibration cluster: end -->"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--index", type=Path, required=True)
    ap.add_argument("--measure", default=velmora.DEFAULT_MEASURE)
    ap.add_argument("--samples", type=int, default=1_000_000)
    ap.add_argument("--sizes", default="1,5,10")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--results", type=Path, default=HERE / "results.md")
    args = ap.parse_args(argv)
    sizes = [int(k) for k in args.sizes.split(",")]
    index = velmora.TermSetIndex.from_dir(args.index)
    load = os.getloadavg()[0]
    with LocalCluster(n_workers=args.workers, threads_per_worker=1,
                      processes=True, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        start = time.perf_counter()
        calibrate_by_size_on_cluster(client, index, measure=args.measure,
                                     sizes=sizes, samples=args.samples)
        seconds = time.perf_counter() - start
        peaks = client.run(peak_mib)  # each worker's own
    entry = next(c for c in index.calibrations() if c["measure"] == args.measure)
    lines = [
        "## Calibration on a cluster, one size a task (`benchmarks/calibration_cluster.py`)",
        "",
        f"`{args.index.name}` ({len(index):,} sets), measure {args.measure}, sizes "
        f"{args.sizes}, {args.samples:,} samples a size, on a LocalCluster of "
        f"{args.workers} worker processes of one thread (the machine has 2 cores); "
        f"load average {load:.1f} at start, {os.getloadavg()[0]:.1f} at end.",
        "",
        "| wall time | workers' peak memory | calibration | fitted tails | smallest p without a tail |",
        "|---:|---:|---:|---:|---:|",
        f"| {seconds:.0f} s | {max(peaks.values()):.0f} MiB | "
        f"{entry['nbytes'] / 2**20:.1f} MiB | {entry['fitted_tails']:.0%} | "
        f"{entry['smallest_p']:.1e} |",
    ]
    print("\n".join(lines))
    write_section(args.results, lines, BEGIN, END)
    return 0


if __name__ == "__main__":
    sys.exit(main())
