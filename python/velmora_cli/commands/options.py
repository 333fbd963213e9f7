"""Options more than one command takes: the measure (--measure, --combine,
--ic-source) and the score tables' (--dtype, --threads)."""
from __future__ import annotations

import argparse

import velmora
from velmora._errors import USAGE_ERROR, InputError


def add_measure_options(parser: argparse.ArgumentParser,
                        default: str | None = None) -> None:
    """--measure, --combine and --ic-source, as measure_of() reads them;
    `default`: the measure without --measure (DEFAULT_MEASURE)."""
    default = default or DEFAULT_MEASURE
    measures = MEASURES if default == DEFAULT_MEASURE else SYMMETRIC_MEASURES
    parser.set_defaults(default_measure=default)
    parser.add_argument("--measure", choices=measures, default=None,
                        help=("lr: likelihood ratios of observed and excluded "
                              "terms, weighed by the sets' frequencies; "
                              if default == DEFAULT_MEASURE else "")
                        + "jaccard or simgic: set-level, over the closure "
                          "expansions; resnik, lin, jc, rel: term "
                          "similarities combined by --combine; phenomizer: "
                          f"resnik combined by funSimAvg (default {default}"
                        + (", the most first places on published patients: "
                           "see the documentation's diagnosis page; "
                           if default == DEFAULT_MEASURE else
                           " with funSimAvg; ")
                        + "the same on an index of genes)")
    parser.add_argument("--combine", choices=COMBINES, default=None,
                        help="how term similarities make a set's score, for "
                             "resnik, lin, jc and rel (default funSimAvg); "
                             "-weighted: each set term's best match weighs "
                             "its frequency")
    parser.add_argument("--ic-source", default=None, metavar="PREFIX",
                        help="count information content over the sets whose "
                             "id starts with PREFIX, e.g. OMIM (default: all "
                             "sets)")


# The measures and combinations of TermSetIndex.rank, as the core lists
# them (the default first); pairwise() takes the symmetric ones, all but lr.
MEASURES: tuple[str, ...] = (velmora.DEFAULT_MEASURE, *(
    m for m in velmora.TermSetIndex.MEASURES if m != velmora.DEFAULT_MEASURE))
SYMMETRIC_MEASURES = tuple(m for m in MEASURES if m != "lr")
COMBINES: tuple[str, ...] = velmora.TermSetIndex.COMBINES


# The module's, so that the command and the API rank alike by default.
DEFAULT_MEASURE: str = velmora.DEFAULT_MEASURE


def measure_of(args: argparse.Namespace) -> dict[str, str | None]:
    # One default for diseases and genes alike, and the same as the API's.
    measure = args.measure or args.default_measure
    return {"measure": measure, "combine": args.combine,
            "ic_source": args.ic_source}



def add_table_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--dtype", choices=("float64", "float32"),
                        default="float64",
                        help="the entries' type (default float64; float32 "
                             "halves the file)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="native threads (default: every usable core)")


def threads_option(value: int | None) -> int | None:
    if value is not None and value < 1:
        raise InputError(f"--threads must be at least 1, not {value}",
                       "--threads", status=USAGE_ERROR)
    return value

