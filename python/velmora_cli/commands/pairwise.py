"""`velmora pairwise`: every set of an index directory against every other
set, as the condensed upper triangle of the similarity matrix in an .npy
file, with the set ids beside it."""
from __future__ import annotations

import argparse
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from velmora._errors import USAGE_ERROR, InputError
from velmora_cli.commands.options import (add_measure_options,
                                          add_table_options, measure_of,
                                          threads_option)
from velmora_cli.inputs.index import open_index
from velmora_cli.outputs.matrix import sidecar, write_table

# Entries computed per call: enough to keep every core busy and the
# per-call set-up small, few enough for the progress bar to move.
_BLOCK_ENTRIES = 4_000_000


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare")
    parser.add_argument("--out", required=True, metavar="FILE.npy",
                        help="where to write the condensed triangle; the set "
                             "ids go to FILE.sets.txt beside it")
    # Sets against sets: a symmetric measure, the best of those on patients.
    add_measure_options(parser, default="rel")
    add_table_options(parser)


def row_cuts(n: int, block_entries: int) -> list[int]:
    """Row bounds 0 = a0 < a1 < ... = n whose triangle blocks hold about
    `block_entries` pairs each (rows near the top are the longest)."""
    cuts, row = [0], 0
    while row < n:
        pairs = 0
        while row < n and (pairs == 0 or pairs + n - row - 1 <= block_entries):
            pairs += n - row - 1
            row += 1
        cuts.append(row)
    return cuts


def run(args: argparse.Namespace) -> int:
    threads = threads_option(args.threads)
    out = Path(args.out)
    index = open_index(Path(args.index))
    n = len(index)
    if n < 2:
        raise InputError(f"the index holds {n} set(s): no pairs to score",
                       args.index)
    how = measure_of(args)
    try:  # a measure that does not fit the index, before any work
        index.pairwise(rows=slice(0, 0), **how)
    except ValueError as error:
        raise InputError(str(error), status=USAGE_ERROR) from None
    started = time.monotonic()

    def blocks() -> Iterator[tuple[Any, int]]:
        cuts = row_cuts(n, _BLOCK_ENTRIES)
        for a, b in zip(cuts, cuts[1:]):
            block = index.pairwise(threads=threads, dtype=args.dtype,
                                   rows=slice(a, b), **how)
            yield block, len(block)

    pairs = n * (n - 1) // 2
    write_table(out, (pairs,), args.dtype, blocks(), pairs, "pair",
                {"sets": index.set_ids()})
    seconds = time.monotonic() - started
    measure = "/".join(v for v in how.values() if v)
    print(f"velmora pairwise: {pairs:,} pairs of {n:,} sets ({measure}) "
          f"in {seconds:.1f} s: {out}, set ids in {sidecar(out, 'sets')}",
          file=sys.stderr)
    return 0
