"""`velmora rank`: the sets of an index directory, best match first, for
one profile of terms or for a file of profiles."""
from __future__ import annotations

import argparse
import contextlib
import os
import sys
from collections.abc import Iterator
from functools import cached_property
from pathlib import Path
from typing import Any

import velmora

from velmora_cli.about import read_about, summary
from velmora_cli.calibrate import load_calibration
from velmora_cli.candidates import read_candidates
from velmora_cli.errors import USAGE_ERROR, CliError, unreadable
from velmora_cli.index_dir import dir_of as index_dir
from velmora_cli.normalize import Normalizer
from velmora_cli.output import FORMATS, Writer, atomic_stdout
from velmora_cli.pairwise import add_table_options, threads_option, write_table
from velmora_cli.phenopackets import read_profiles
from velmora_cli.prepare import ASSOCIATIONS, CLOSURE
from velmora_cli.profiles import ProfileTable, separator, split_terms


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare (or any "
                             "directory with closure.csv and associations.csv)")
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--profile", metavar="TERMS",
                       help="the profile's terms, comma-separated")
    which.add_argument("--profiles", metavar="FILE",
                       help="many profiles: a CSV or TSV table, long (profile "
                            "id, term) or wide (profile id, terms), with or "
                            "without a header row")
    which.add_argument("--phenopackets", nargs="+", metavar="FILE_OR_DIR",
                       help="GA4GH Phenopacket v2 JSON files, or directories "
                            "of them: observed phenotypic features form each "
                            "profile, the phenopacket id names it")
    parser.add_argument("--sep", metavar="CHAR",
                        help="the table's separator: tab, comma, semicolon or "
                             "a character (default: detected)")
    parser.add_argument("--id-column", metavar="NAME_OR_NUMBER",
                        help="the column of profile ids (a header name, or a "
                             "number from 1)")
    parser.add_argument("--term-column", metavar="NAME_OR_NUMBER",
                        help="the column of terms; other columns are ignored")
    parser.add_argument("--strict", action="store_true",
                        help="refuse terms not written as the index's ids "
                             "(names, retired ids, HP:1166) instead of "
                             "reading them as their ids")
    parser.add_argument("--candidates", metavar="FILE",
                        help="rank only these sets (e.g. the genes of an "
                             "exome's variants): one a line, by id or name; "
                             "scores and p-values stay those of the whole "
                             "ranking")
    parser.add_argument("--top", type=int, default=20, metavar="N",
                        help="show the N best sets (default 20; 0 for all)")
    add_measure_options(parser)
    parser.add_argument("--pvalues", action="store_true",
                        help="add each set's p-value and Benjamini-Hochberg "
                             "q-value and rank by p-value (needs velmora "
                             "calibrate for the measure)")
    parser.add_argument("--format", choices=FORMATS, default="table",
                        help="output format: an aligned table, TSV or CSV with "
                             "a header row, or JSON (one line per profile "
                             "with --profiles); default table")
    parser.add_argument("--output", "-o", metavar="FILE",
                        help="write to FILE (replaced only once complete) "
                             "instead of stdout")
    parser.add_argument("--matrix", metavar="FILE.npy",
                        help="with --profiles: write every profile's score "
                             "against every set as a profiles x sets array "
                             "to FILE.npy, the profile ids to "
                             "FILE.profiles.txt and the set ids to "
                             "FILE.sets.txt (--top and --format do not apply)")
    add_table_options(parser)


def add_measure_options(parser: argparse.ArgumentParser) -> None:
    """--measure, --combine and --ic-source, as measure_of() reads them."""
    parser.add_argument("--measure", choices=MEASURES, default=None,
                        help="jaccard or simgic: set-level, over the closure "
                             "expansions; resnik, lin, jc, rel: term "
                             "similarities combined by --combine; phenomizer: "
                             f"resnik combined by funSimAvg (default {DEFAULT_MEASURE} "
                             "with funSimAvg, the best on simulated patients, "
                             f"and {DEFAULT_GENE_MEASURE} for an index of genes, "
                             "the best on published patients: see "
                             "benchmarks/results.md; the README gives every "
                             "formula)")
    parser.add_argument("--combine", choices=COMBINES, default=None,
                        help="how term similarities make a set's score, for "
                             "resnik, lin, jc and rel (default funSimAvg)")
    parser.add_argument("--ic-source", default=None, metavar="PREFIX",
                        help="count information content over the sets whose "
                             "id starts with PREFIX, e.g. OMIM (default: all "
                             "sets)")


# The measures and combinations of TermSetIndex.rank.
MEASURES = ("jaccard", "simgic", "resnik", "lin", "jc", "rel", "phenomizer")
COMBINES = ("funSimAvg", "funSimMax", "bma")
DEFAULT_MEASURE = "rel"
# For an index of genes (prepare --genes): the measure that put the causal
# gene of the most published patients first (benchmarks/results.md, Genes).
DEFAULT_GENE_MEASURE = "jc"


# Profiles ranked per TermSetIndex.rank_many call: small enough for the
# progress bar to move, large enough to keep every core busy.
_CHUNK = 256


def open_index(directory: Path) -> Any:
    """The index over the directory's association and closure files."""
    files = [directory / ASSOCIATIONS, directory / CLOSURE]
    for path in files:
        if not path.is_file():
            raise CliError("no such file (is --index a directory written by "
                           "velmora prepare?)", path, status=USAGE_ERROR)
        try:
            with open(path, "rb"):
                pass
        except OSError as error:
            raise unreadable(path, error) from None
    try:
        with _native_diagnostics_off():
            return velmora.TermSetIndex.from_dir(directory)
    except ValueError as error:  # a names, synonyms or retired table
        raise CliError(str(error)) from None
    except BaseException as error:
        if type(error).__name__ != "FaultException":
            raise
        raise _file_fault(error, [str(path) for path in files]) from None


@contextlib.contextmanager
def _native_diagnostics_off() -> Iterator[None]:
    """Keeps the native line a fault writes to standard error off the
    terminal: the command reports the fault itself, in one line."""
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        os.close(devnull)
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def _file_fault(error: BaseException, paths: list[str]) -> CliError:
    """A fault from reading the index's files as `FILE:LINE: problem` where
    its note locates it (the note starts with the file and line)."""
    notes = list(getattr(error, "__notes__", []))
    for note in notes:
        for path in paths:
            where, _, problem = note[len(path) + 1:].partition(": ")
            if note.startswith(path + ":") and where.isdigit():
                return CliError(problem, path, int(where))
    return CliError(str(error) + (f" ({'; '.join(notes)})" if notes else ""))


class Ranker:
    def __init__(self, directory: Path):
        self.directory = directory
        self.index = open_index(directory)
        self.names = index_dir(self.index).names
        self.changes: dict[str, str] = {}  # given -> id, over every profile
        self.pvalues = False
        self.candidates: set[str] | None = None  # the sets kept, or all

    @cached_property
    def _set_sizes(self) -> dict[str, int]:
        return dict(zip(self.index.set_ids(), self.index.set_sizes()))

    @cached_property
    def normalizer(self) -> Normalizer:
        return index_dir(self.index).normalizer(self.index)

    def resolve(self, terms: list[str], where: tuple[str, int | None],
                strict: bool) -> list[str]:
        """The profile's terms as ids of the index; a term that does not
        resolve, or with `strict` one that is not written as its id, is an
        error naming `where`."""
        ids, changes, unknown = self.normalizer.normalize(terms)
        problems = {u.term: str(u) for u in unknown}
        if strict:
            problems.update((given.strip(), self._change(given, term))
                            for given, term in changes)
        if problems:
            listed = [problems[t] for t in dict.fromkeys(t.strip() for t in terms)
                      if t in problems]  # in the profile's order
            raise CliError("unknown terms in the profile: " + ", ".join(listed),
                           *where, status=USAGE_ERROR if where[0] == "--profile" else 1)
        self.changes.update(changes)
        return ids

    def _change(self, given: str, term: str) -> str:
        name = self.names.get(term)
        named = f"{term}, {name}" if name else term
        if self.normalizer.is_retired(given):
            return f"{given} (retired: use {named})"
        return f"{given} (written as {named})"

    def print_header(self, output_format: str, how: dict[str, str | None]) -> None:
        """In the table format, one line with what the index was built from
        and which velmora ranks it, and one with what the scores are, and the
        annotation aspects the index holds."""
        if output_format != "table":
            return
        built = summary(index_dir(self.index).about) or "built from unrecorded versions"
        print(f"# index {self.directory.name}: {built}; velmora {velmora.__version__}")
        print(f"# {self.header(how)}")

    def report_changes(self) -> None:
        """Says once what the normaliser read as another id."""
        if not self.changes:
            return
        shown = [f"{given!r} as {term}" for given, term in list(self.changes.items())[:5]]
        more = len(self.changes) - len(shown)
        count = len(self.changes)
        print(f"velmora rank: read {count} term{'s' if count > 1 else ''} as the "
              "index's ids: "
              + ", ".join(shown) + (f" and {more} more" if more else "")
              + " (--strict refuses them)", file=sys.stderr)

    def use_calibration(self, how: dict[str, str | None]) -> None:
        """Ranks by p-value from now on, with the directory's calibration."""
        self.pvalues = True
        load_calibration(self.index, self.directory, how)

    def check_measure(self, how: dict[str, str | None]) -> None:
        """A usage error unless `how` (rank()'s measure, combine and
        ic_source) fits this index."""
        try:
            self.index.rank([], top=1, **how)
        except ValueError as error:
            raise CliError(str(error), status=USAGE_ERROR) from None

    def rank(self, terms: list[str], top: int,
             how: dict[str, str | None]) -> list[tuple[Any, ...]]:
        return self.index.rank(terms, top=top if top > 0 else None, **how,
                               pvalues=self.pvalues, candidates=self.candidates)

    def rank_many(self, profiles: list[list[str]], top: int,
                  how: dict[str, str | None],
                  threads: int | None = None) -> list[list[tuple[Any, ...]]]:
        return self.index.rank_many(profiles, top=top if top > 0 else None,
                                    threads=threads, **how, pvalues=self.pvalues,
                                    candidates=self.candidates)

    def ranked_rows(self, profiles: list[list[str]], layout: Any,
                    opens: list[str], heads: list[str], top: int,
                    how: dict[str, str | None],
                    threads: int | None = None) -> bytes:
        """rank_many()'s rankings as rows of text (see Writer.layout)."""
        return self.index._ranked_rows(profiles, layout, opens, heads,
                                       top=top if top > 0 else None,
                                       threads=threads, **how,
                                       pvalues=self.pvalues)

    def writer(self, output_format: str, many: bool) -> Writer:
        return Writer(output_format, self.names, self._set_sizes, many,
                      tests=self.pvalues)

    def header(self, how: dict[str, str | None]) -> str:
        """What the scores are, whether they rank by p-value, and which
        annotations the index holds."""
        about = read_about(self.directory)
        held = (f"index aspects {about.get('aspects', 'not recorded')}"
                if about.get("sets") != "genes" else "index of genes")
        return (_scores_line(how) + ("; by p-value" if self.pvalues else "")
                + f"; {held}")


# Measures whose scores are information content, in bits; the others are
# ratios between 0 and 1.
_IN_BITS = ("resnik", "phenomizer")


def _scores_line(how: dict[str, str | None]) -> str:
    """What the scores of the table are, and their unit."""
    measure = how["measure"] or "jaccard"
    named = measure + (f", {how['combine']}" if how.get("combine") else "")
    unit = ("in bits (information content, log2)" if measure in _IN_BITS
            else "from 0 to 1")
    return f"scores: {named}, {unit}"


def measure_of(args: argparse.Namespace) -> dict[str, str | None]:
    measure = args.measure
    if measure is None:
        genes = read_about(args.index).get("sets") == "genes"
        measure = DEFAULT_GENE_MEASURE if genes else DEFAULT_MEASURE
    return {"measure": measure, "combine": args.combine,
            "ic_source": args.ic_source}


def run(args: argparse.Namespace) -> int:
    if args.top < 0:
        raise CliError(f"--top must be 0 (all) or more, not {args.top}",
                       "--top", status=USAGE_ERROR)
    threads_option(args.threads)
    if args.matrix is not None and args.profiles is None \
            and not args.phenopackets:
        raise CliError("--matrix needs --profiles or --phenopackets", "--matrix",
                       status=USAGE_ERROR)
    sep = separator(args.sep) if args.sep else None
    ranker = Ranker(Path(args.index))
    ranker.check_measure(measure_of(args))
    if args.pvalues:
        ranker.use_calibration(measure_of(args))
    if args.candidates is not None:
        ranker.candidates = read_candidates(args.candidates,
                                            ranker.index.set_ids(), ranker.names)
    if args.profile is not None:
        terms = split_terms(args.profile, ranker.normalizer)
        if not terms:
            raise CliError("empty profile", "--profile", status=USAGE_ERROR)
        terms = ranker.resolve(terms, ("--profile", None), args.strict)
        ranker.report_changes()
        ranked = ranker.rank(terms, args.top, measure_of(args))
        with atomic_stdout(args.output):
            ranker.print_header(args.format, measure_of(args))
            writer = ranker.writer(args.format, many=False)
            writer.header()
            writer.write(None, ranked, ranker.index.expansion_size(terms))
        return 0
    if args.phenopackets:
        read = read_profiles(args.phenopackets)
    else:
        table = ProfileTable(args.profiles, ranker.normalizer, sep=sep,
                             id_column=args.id_column,
                             term_column=args.term_column)
        for note in table.notes:
            print(f"velmora rank: {args.profiles}: {note}", file=sys.stderr)
        read = table.profiles
    profiles = [(p.profile_id,
                 ranker.resolve(p.terms, (p.source or args.profiles, p.line),
                                args.strict),
                 p.line) for p in read]
    ranker.report_changes()
    if args.matrix is not None:
        return _score_matrix(args, ranker, profiles)
    with atomic_stdout(args.output):
        ranker.print_header(args.format, measure_of(args))
        return _rank_many(args, ranker, profiles)


def _score_matrix(args: argparse.Namespace, ranker: Ranker,
                  profiles: list[tuple[str, list[str], int]]) -> int:
    index = ranker.index

    def blocks() -> Iterator[tuple[Any, int]]:
        for start in range(0, len(profiles), _CHUNK):
            chunk = [terms for _, terms, _ in profiles[start:start + _CHUNK]]
            yield index.scores(chunk, threads=args.threads, dtype=args.dtype,
                               **measure_of(args)), len(chunk)

    write_table(Path(args.matrix), (len(profiles), len(index)), args.dtype,
                blocks(), len(profiles), "profile",
                {"profiles": [profile_id for profile_id, _, _ in profiles],
                 "sets": index.set_ids()})
    print(f"velmora rank: {len(profiles):,} profiles x {len(index):,} sets "
          f"({measure_of(args)['measure']}) written to {args.matrix}",
          file=sys.stderr)
    return 0


def _rank_many(args: argparse.Namespace, ranker: Ranker,
               profiles: list[tuple[str, list[str], int | None]]) -> int:
    from tqdm import tqdm

    writer = ranker.writer(args.format, many=True)
    writer.header()
    # Chunks small enough for the bar to move often, large enough to keep
    # every core busy.
    chunk_size = max(8, min(_CHUNK, len(profiles) // 100))
    progress = tqdm(total=len(profiles), desc="profiles", unit="profile",
                    file=sys.stderr, disable=not sys.stderr.isatty())
    # The native rows rank every set; candidates go through rank_many.
    native = args.format in NATIVE_FORMATS and ranker.candidates is None
    layout = writer.layout(ranker.index.set_ids()) if native else None
    with progress:
        for start in range(0, len(profiles), chunk_size):
            chunk = profiles[start:start + chunk_size]
            terms = [terms for _, terms, _ in chunk]
            if layout is not None:
                writer.write_bytes(ranker.ranked_rows(
                    terms, layout, [writer.opening(p) for p, _, _ in chunk],
                    [writer.head(p) for p, _, _ in chunk], args.top,
                    measure_of(args), args.threads))
            else:
                ranked = ranker.rank_many(terms, args.top, measure_of(args),
                                          args.threads)
                for (profile_id, _, _), each, result in zip(chunk, terms, ranked):
                    writer.write(profile_id, result,
                                 ranker.index.expansion_size(each))
            progress.update(len(chunk))
    return 0


# The formats whose rows for many profiles are made natively, millions of
# rows for --top 0 (the table stays in Python: people read it, short).
NATIVE_FORMATS = ("tsv", "csv", "json")


EXAMPLES = """\
examples:
  velmora rank --index hpo --profile HP:0001166,HP:0001519
  velmora rank --index hpo --profile "Arachnodactyly; hp:1519" --strict
  velmora rank --index hpo --profiles cohort.tsv --top 5 --format tsv
  velmora rank --index hpo --profiles cohort.csv --id-column patient \\
               --term-column hpo_id --format csv --output ranks.csv
  velmora rank --index hpo --phenopackets cases/ --measure phenomizer
  velmora rank --index hpo-genes --profile HP:0001166,HP:0001519 \
               --candidates exome_genes.txt

A profile table may be long (patient_id<TAB>HP:0001166, one term per row) or
wide (PT-1,HP:0001166;HP:0001519), with or without a header row; terms may be
written as ids (any case, HP:1166), names, synonyms or retired ids, and the
command says on stderr what it read as another id."""
