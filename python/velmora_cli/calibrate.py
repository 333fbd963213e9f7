"""`velmora calibrate`: the null distribution of every set's score against
random profiles, saved beside the index for `velmora rank --pvalues`."""
from __future__ import annotations

import argparse
import re
import sys
import time
from pathlib import Path
from typing import Any

from velmora_cli.errors import DATA_ERROR, USAGE_ERROR, CliError, unreadable
from velmora_cli.outputs import AtomicFiles


def add_arguments(parser: argparse.ArgumentParser) -> None:
    from velmora_cli.rank import add_measure_options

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


_TERM_PAIR = ("resnik", "lin", "jc", "rel")


def calibration_file(directory: Path, how: dict[str, str | None]) -> Path:
    """calibration-MEASURE[-COMBINE][-SOURCE].bin, one name for one measure
    however it is spelled (phenomizer is resnik-funSimAvg)."""
    measure, combine = how["measure"], how["combine"]
    if measure == "phenomizer":
        measure, combine = "resnik", "funSimAvg"
    elif measure in _TERM_PAIR and combine is None:
        combine = "funSimAvg"
    parts = [measure, combine, how["ic_source"] or None]
    # prepare.CALIBRATIONS matches these names.
    return directory / ("calibration-" + "-".join(p for p in parts if p) + ".bin")


def _options(how: dict[str, str | None]) -> str:
    return " ".join(f"--{key.replace('_', '-')} {value}"
                    for key, value in how.items() if value)


def load_calibration(index: Any, directory: Path,
                     how: dict[str, str | None]) -> None:
    """Adds the directory's calibration for `how` (rank's measure, combine
    and ic_source) to `index`."""
    path = calibration_file(directory, how)
    if not path.is_file():
        raise CliError(f"no calibration for this measure: run velmora "
                       f"calibrate --index {directory} {_options(how)}",
                       path, status=USAGE_ERROR)
    try:
        data = path.read_bytes()
    except OSError as error:
        raise unreadable(path, error) from None
    try:
        index.add_calibration(data)
    except ValueError as error:
        raise CliError(f"{error}: run velmora calibrate --index {directory} "
                       f"{_options(how)} again", path, status=DATA_ERROR) from None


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
            raise CliError(f"not a size or a range of sizes: {part!r}",
                           "--sizes", status=USAGE_ERROR) from None
        if bounds[1] > most:
            raise CliError(f"profile size {bounds[1]} is larger than the "
                           f"index's {most} terms", "--sizes",
                           status=USAGE_ERROR)
        sizes += range(bounds[0], bounds[1] + 1)
    return sizes


# The most samples a calibration holds (a count of 32 bits).
MAX_SAMPLES = 2**32 - 1


def _write_atomically(path: Path, data: bytes) -> None:
    with AtomicFiles(path.parent) as outputs, outputs.open_binary(path.name) as handle:
        handle.write(data)


def run(args: argparse.Namespace) -> int:
    from tqdm import tqdm

    from velmora_cli.rank import measure_of, open_index

    directory = Path(args.index)
    if args.samples > MAX_SAMPLES:
        raise CliError(f"--samples must be at most {MAX_SAMPLES}, not "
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
            raise CliError(str(error), status=USAGE_ERROR) from None
        except MemoryError:
            need = args.samples * len(index) * len(sizes) * 4 / 2**30
            raise CliError(f"not enough memory for {args.samples} samples x "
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
