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

from velmora_cli.errors import USAGE_ERROR, CliError
from velmora_cli.files import AtomicFiles
from velmora_cli.npy import NpyStream

# Entries computed per call: enough to keep every core busy and the
# per-call set-up small, few enough for the progress bar to move.
_BLOCK_ENTRIES = 4_000_000


def add_arguments(parser: argparse.ArgumentParser) -> None:
    from velmora_cli.rank import add_measure_options

    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare")
    parser.add_argument("--out", required=True, metavar="FILE.npy",
                        help="where to write the condensed triangle; the set "
                             "ids go to FILE.sets.txt beside it")
    # Sets against sets: a symmetric measure, the best of those on patients.
    add_measure_options(parser, default="rel")
    add_table_options(parser)


def add_table_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--dtype", choices=("float64", "float32"),
                        default="float64",
                        help="the entries' type (default float64; float32 "
                             "halves the file)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="native threads (default: every usable core)")


def sidecar(out: Path, what: str) -> Path:
    """FILE.npy's companion FILE.<what>.txt."""
    stem = out.name[:-4] if out.name.endswith(".npy") else out.name
    return out.with_name(f"{stem}.{what}.txt")


def write_table(out: Path, shape: tuple[int, ...], dtype: str,
                blocks: Iterator[tuple[Any, int]], total: int, unit: str,
                labels: dict[str, list[str]]) -> None:
    """Writes the .npy file `out` from `blocks` (array, units done) and a
    FILE.<name>.txt of one label a line per `labels` entry, all renamed into
    place together once complete, so that an interruption leaves nothing."""
    from tqdm import tqdm

    if out.suffix != ".npy":
        raise CliError("the output must be an .npy file", out,
                       status=USAGE_ERROR)
    with AtomicFiles(out.parent) as outputs:
        for name, lines in labels.items():
            with outputs.open(sidecar(out, name).name) as handle:
                handle.writelines(f"{line}\n" for line in lines)
        table = NpyStream(outputs.open_binary(out.name), shape, dtype)
        with tqdm(total=total, unit=unit, unit_scale=True, file=sys.stderr,
                  disable=not sys.stderr.isatty()) as progress:
            for block, done in blocks:
                table.write(block)
                progress.update(done)
        table.close()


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


def threads_option(value: int | None) -> int | None:
    if value is not None and value < 1:
        raise CliError(f"--threads must be at least 1, not {value}",
                       "--threads", status=USAGE_ERROR)
    return value


def run(args: argparse.Namespace) -> int:
    from velmora_cli.rank import measure_of, open_index

    threads = threads_option(args.threads)
    out = Path(args.out)
    index = open_index(Path(args.index))
    n = len(index)
    if n < 2:
        raise CliError(f"the index holds {n} set(s): no pairs to score",
                       args.index)
    how = measure_of(args)
    try:  # a measure that does not fit the index, before any work
        index.pairwise(rows=slice(0, 0), **how)
    except ValueError as error:
        raise CliError(str(error), status=USAGE_ERROR) from None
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
