"""`velmora calibrate`: the null distribution of every set's score against
random profiles, saved beside the index for `velmora rank --pvalues`."""
from __future__ import annotations

import argparse
import re
import sys
import time
from pathlib import Path

from velmora._atomic import AtomicFiles
from velmora._errors import USAGE_ERROR, InputError
from velmora_cli.commands.options import add_measure_options, measure_of
from velmora_cli.inputs.index import calibration_file, open_index


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare")
    add_measure_options(parser)
    parser.add_argument("--sizes", default="1-10", metavar="SIZES",
                        help="profile sizes: a range like 1-10, or sizes "
                             "separated by commas (default 1-10; a larger "
                             "profile is tested by its first terms of the "
                             "largest size below its own)")
    parser.add_argument("--samples", type=int, default=10000, metavar="N",
                        help="random profiles per size (default 10000: "
                             "p-values counted down to about 0.0001, below "
                             "that from fitted tails)")
    parser.add_argument("--seed", type=int, default=0,
                        help="seed of the random profiles (default 0)")
    parser.add_argument("--threads", type=int, default=None, metavar="N",
                        help="native threads (default: every core)")


def parse_sizes(text: str, most: int) -> list[int]:
    """The sizes of --sizes; a size above `most` (the index's term count:
    random profiles have distinct terms) is refused before any range is
    expanded."""
    sizes: list[int] = []
    for part in filter(None, re.split(r"[,\s]+", text)):
        low, dash, high = part.partition("-")
        try:
            bounds = (int(low), int(high)) if dash else (int(low), int(low))
        except ValueError:
            raise InputError(f"not a size or a range of sizes: {part!r}",
                           "--sizes", status=USAGE_ERROR) from None
        if bounds[0] > bounds[1]:
            raise InputError(f"{part} holds no size: write the smaller first "
                           f"({high}-{low})", "--sizes", status=USAGE_ERROR)
        if bounds[0] < 1:
            raise InputError(f"a profile size must be at least 1, not "
                           f"{bounds[0]}", "--sizes", status=USAGE_ERROR)
        if bounds[1] > most:
            raise InputError(f"profile size {bounds[1]} is larger than the "
                           f"index's {most} terms", "--sizes",
                           status=USAGE_ERROR)
        sizes += range(bounds[0], bounds[1] + 1)
    if not sizes:
        raise InputError("no sizes: give sizes such as 1-10", "--sizes",
                       status=USAGE_ERROR)
    return sizes


# The most samples a calibration holds (a count of 32 bits).
MAX_SAMPLES = 2**32 - 1


def _write_atomically(path: Path, data: bytes) -> None:
    with AtomicFiles(path.parent) as outputs, outputs.open_binary(path.name) as handle:
        handle.write(data)


def run(args: argparse.Namespace) -> int:
    from tqdm import tqdm

    directory = Path(args.index)
    if args.samples < 1:
        raise InputError(f"--samples must be at least 1, not {args.samples}",
                       "--samples", status=USAGE_ERROR)
    if args.samples > MAX_SAMPLES:
        raise InputError(f"--samples must be at most {MAX_SAMPLES}, not "
                       f"{args.samples}", "--samples", status=USAGE_ERROR)
    index = open_index(directory)
    sizes = parse_sizes(args.sizes, len(index.terms()))
    how = measure_of(args)
    total = args.samples * len(sizes)
    bar = tqdm(total=total, desc="samples", unit="sample", file=sys.stderr,
               disable=not sys.stderr.isatty())

    def progress(done: int, _: int) -> None:
        bar.update(done - bar.n)

    start = time.perf_counter()
    with bar:
        try:
            index.calibrate(**how, sizes=sizes, samples=args.samples,
                            seed=args.seed, threads=args.threads,
                            progress=progress)
        except ValueError as error:
            raise InputError(str(error), status=USAGE_ERROR) from None
        except MemoryError:
            need = args.samples * len(index) * len(sizes) * 4 / 2**30
            raise InputError(f"not enough memory for {args.samples} samples x "
                           f"{len(index)} sets x {len(sizes)} sizes of scores "
                           f"({need:,.1f} GiB): lower --samples or --sizes",
                           status=USAGE_ERROR) from None
    seconds = time.perf_counter() - start
    path = calibration_file(directory, how)
    _write_atomically(path, index.calibration(**how))
    [entry] = index.calibrations()
    print(f"velmora calibrate: wrote {path}: {len(index)} sets x "
          f"{len(entry['sizes'])} sizes x {args.samples} samples in "
          f"{seconds:.1f} s ({total / seconds:.0f} samples/s), "
          f"{entry['nbytes'] / 2**20:.1f} MiB; p-values count down to "
          f"{entry['smallest_p']:.2g}, and below that from a fitted tail for "
          f"{entry['fitted_tails']:.0%} of sets x sizes (the others stop there)",
          file=sys.stderr)
    return 0
