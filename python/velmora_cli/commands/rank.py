"""`velmora rank`: the sets of an index directory, best match first, for
one profile of terms or for a file of profiles."""
from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Iterator
from functools import cached_property
from pathlib import Path
from typing import Any

import velmora
from velmora._about import read_about, summary
from velmora._errors import USAGE_ERROR, InputError
from velmora._index_dir import dir_of as index_dir
from velmora._normalize import Normalizer
from velmora._phenopackets import read_profiles
from velmora._profile import Profile
from velmora_cli.commands.options import (DEFAULT_MEASURE, add_measure_options,
                                          add_table_options, measure_of,
                                          threads_option)
from velmora_cli.inputs.candidates import read_candidates
from velmora_cli.inputs.index import load_calibration, open_index
from velmora_cli.inputs.tables import ProfileTable, separator, split_terms
from velmora_cli.outputs.explain import ExplainWriter
from velmora_cli.outputs.matrix import write_table
from velmora_cli.outputs.table import FORMATS, Writer, atomic_stdout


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
    parser.add_argument("--excluded", metavar="TERMS",
                        help="with --profile: the terms the patient is known "
                             "not to have, comma-separated (measure lr weighs "
                             "them; tables mark them with a status column, "
                             "phenopackets with excluded: true)")
    parser.add_argument("--sep", metavar="CHAR",
                        help="the table's separator: tab, comma, semicolon or "
                             "a character (default: detected)")
    parser.add_argument("--id-column", metavar="NAME_OR_NUMBER",
                        help="the column of profile ids (a header name, or a "
                             "number from 1)")
    parser.add_argument("--term-column", metavar="NAME_OR_NUMBER",
                        help="the column of terms; other columns are ignored")
    parser.add_argument("--on-unknown", choices=("error", "skip"),
                        default="error",
                        help="a term that is not in the index stops the "
                             "command with its line and profile (error, the "
                             "default), or is left out, with one summary of "
                             "what was (skip); a profile left without terms "
                             "is then left out too")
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
    parser.add_argument("--explain", action="store_true",
                        help="for every set shown, why it scores so: per "
                             "term its likelihood ratio and category (lr) or "
                             "its best-matching set term, common ancestor, "
                             "similarity and share (term-pair measures); one "
                             "row per set and term (docs/diagnosis.md)")
    parser.add_argument("--format", choices=FORMATS, default="table",
                        help="output format: an aligned table, TSV or CSV with "
                             "a header row, or JSON (one line per profile "
                             "with --profiles); default table")
    parser.add_argument("--output", "-o", metavar="FILE",
                        help="write to FILE (replaced only once complete) "
                             "instead of stdout ('-': stdout)")
    parser.add_argument("--matrix", metavar="FILE.npy",
                        help="with --profiles: write every profile's score "
                             "against every set as a profiles x sets array "
                             "to FILE.npy, the profile ids to "
                             "FILE.profiles.txt and the set ids to "
                             "FILE.sets.txt (--top and --format do not apply)")
    add_table_options(parser)
    # None: not given, so that --dtype without --matrix can be refused.
    parser.set_defaults(dtype=None)


# Profiles ranked per TermSetIndex.rank_many call: small enough for the
# progress bar to move, large enough to keep every core busy.
_CHUNK = 256


class Ranker:
    """An index directory and what ranking against it reads and says, for
    `prog` (velmora rank, or another command that reads profiles as it
    does) with those of velmora rank's options that `prog` has."""

    def __init__(self, directory: Path, prog: str = "velmora rank",
                 options: tuple[str, ...] = ("--strict", "--on-unknown")):
        self.directory = directory
        self.prog, self.options = prog, options
        self.index = open_index(directory)
        self.names = index_dir(self.index).names
        self.changes: dict[str, str] = {}  # given -> id, over every profile
        self.pvalues = False
        self._said_excluded = False
        self.skip_unknown = False
        # (where, profile id or None, the term): what --on-unknown skip left out
        self.skipped: list[tuple[str, str | None, str]] = []
        self.emptied: list[str] = []  # profiles left without terms
        self.candidates: set[str] | None = None  # the sets kept, or all

    @cached_property
    def _set_sizes(self) -> dict[str, int]:
        return dict(zip(self.index.set_ids(), self.index.set_sizes()))

    @cached_property
    def normalizer(self) -> Normalizer:
        return index_dir(self.index).normalizer(self.index)

    def resolve(self, terms: list[str], strict: bool,
                profile: Profile | None = None,
                path: str | None = None) -> list[str]:
        """The profile's terms as ids of the index (`profile` of the file
        `path`, or --profile's).  A term that does not resolve is an error
        at its line naming the profile, or is skipped with skip_unknown;
        with `strict`, so is one not written as its id (never skipped)."""
        ids, changes, unknown = self.normalizer.normalize(terms)
        problems = {u.term: str(u) for u in unknown}
        if self.skip_unknown and unknown:
            self.skipped.extend((_where(profile, path, u.term),
                                 profile.profile_id if profile else None, u.term)
                                for u in unknown)
            problems.clear()
        if strict:
            problems.update((given.strip(), self._change(given, term))
                            for given, term in changes)
        if problems:
            # in the profile's order
            listed = [t for t in dict.fromkeys(t.strip() for t in terms)
                      if t in problems]
            raise self._unknown_error(listed, problems, profile, path,
                                      bool(unknown))
        self.changes.update(changes)
        return ids

    def _unknown_error(self, listed: list[str], problems: dict[str, str],
                       profile: Profile | None, path: str | None,
                       unknown: bool) -> InputError:
        """The error of a profile's unknown (or, with --strict, respelt)
        terms, at the line of the first; the others say their lines."""
        if profile is None:
            return InputError("unknown terms in the profile: " + ", ".join(
                problems[t] for t in listed), "--profile", status=USAGE_ERROR)
        first = profile.line_of(listed[0])
        items = [problems[t] + (f" at line {profile.line_of(t)}"
                                if profile.line_of(t) != first else "")
                 for t in listed]
        hint = ("; --on-unknown skip leaves unknown terms out"
                if unknown and "--on-unknown" in self.options else "")
        return InputError(
            f"unknown term{'s' if len(listed) > 1 else ''} in profile "
            f"{profile.profile_id}: " + ", ".join(items) + hint,
            profile.source or path, first)

    def report_skipped(self) -> None:
        """Says once what --on-unknown skip left out."""
        if not self.skipped:
            return
        shown = [f"{term!r} ({where}" + (f", profile {profile_id})"
                                         if profile_id is not None else ")")
                 for where, profile_id, term in self.skipped[:5]]
        more = len(self.skipped) - len(shown)
        count = len(self.skipped)
        text = (f"{self.prog}: skipped {count} unknown term{'s' if count > 1 else ''}: "
                + ", ".join(shown) + (f" and {more} more" if more else ""))
        if self.emptied:
            text += (f"; left out {len(self.emptied)} profile"
                     f"{'s' if len(self.emptied) > 1 else ''} without a known "
                     "term: " + ", ".join(self.emptied[:5])
                     + (" and more" if len(self.emptied) > 5 else ""))
        print(text, file=sys.stderr)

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
        # "." has no name of its own: the folder it stands for has
        name = os.path.basename(os.path.abspath(self.directory))
        print(f"# index {name}: {built}; velmora {velmora.__version__}")
        print(f"# {self.header(how)}")

    def report_changes(self) -> None:
        """Says once what the normaliser read as another id."""
        if not self.changes:
            return
        shown = [f"{given!r} as {term}" for given, term in list(self.changes.items())[:5]]
        more = len(self.changes) - len(shown)
        count = len(self.changes)
        refused = " (--strict refuses them)" if "--strict" in self.options else ""
        print(f"{self.prog}: read {count} term{'s' if count > 1 else ''} as the "
              "index's ids: "
              + ", ".join(shown) + (f" and {more} more" if more else "")
              + refused, file=sys.stderr)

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
            raise InputError(str(error), status=USAGE_ERROR) from None

    def rank(self, terms: list[str], top: int, how: dict[str, str | None],
             excluded: list[str] | None = None) -> list[tuple[Any, ...]]:
        return self.index.rank(terms, top=top if top > 0 else None, **how,
                               pvalues=self.pvalues,
                               excluded=self.excluded(excluded),
                               candidates=self.candidates)

    def rank_many(self, profiles: list[list[str]], top: int,
                  how: dict[str, str | None], threads: int | None = None,
                  excluded: list[list[str]] | None = None
                  ) -> list[list[tuple[Any, ...]]]:
        return self.index.rank_many(profiles, top=top if top > 0 else None,
                                    threads=threads, **how, pvalues=self.pvalues,
                                    excluded=self.excluded(excluded),
                                    candidates=self.candidates)

    def explain(self, terms: list[str], excluded: list[str],
                ranked: list[tuple[Any, ...]], how: dict[str, str | None]
                ) -> list[dict[str, Any]]:
        """index.explain() of the ranked sets, in their order, with the
        excluded terms they were ranked with."""
        return self.index.explain(terms, [row[0] for row in ranked],
                                  excluded=self.excluded(excluded),
                                  **{k: v for k, v in how.items() if v is not None})

    def excluded(self, excluded: Any) -> Any:
        """The excluded terms to rank with: none with --pvalues, whose
        calibration draws observed terms only (said once on stderr, when a
        profile has some: `excluded` is one profile's terms or a list of
        profiles')."""
        if not self.pvalues:
            return excluded or None
        if any(excluded or ()) and not self._said_excluded:
            print(f"{self.prog}: --pvalues: excluded terms are left out (the "
                  "calibration draws observed terms only)", file=sys.stderr)
            self._said_excluded = True
        return None

    def ranked_rows(self, profiles: list[list[str]], layout: Any,
                    opens: list[str], heads: list[str], top: int,
                    how: dict[str, str | None],
                    threads: int | None = None,
                    excluded: list[list[str]] | None = None) -> bytes:
        """rank_many()'s rankings as rows of text (see Writer.layout)."""
        return self.index._ranked_rows(profiles, layout, opens, heads,
                                       excluded=self.excluded(excluded),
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


def _where(profile: Profile | None, path: str | None, term: str) -> str:
    """FILE:LINE of a profile's term (FILE alone without a line)."""
    if profile is None:
        return "--profile"
    file, line = str(profile.source or path), profile.line_of(term)
    return f"{file}:{line}" if line else file


# Measures whose scores are information content, in bits; the others are
# ratios between 0 and 1.
_IN_BITS = ("resnik", "phenomizer")


def _scores_line(how: dict[str, str | None]) -> str:
    """What the scores of the table are, and their unit."""
    measure = how["measure"] or DEFAULT_MEASURE
    named = measure + (f", {how['combine']}" if how.get("combine") else "")
    unit = ("in bits (information content, log2)" if measure in _IN_BITS
            else "sum of log10 likelihood ratios (higher: likelier)"
            if measure == "lr" else "from 0 to 1")
    return f"scores: {named}, {unit}"


def run(args: argparse.Namespace) -> int:
    if args.top < 0:
        raise InputError(f"--top must be 0 (all) or more, not {args.top}",
                       "--top", status=USAGE_ERROR)
    threads_option(args.threads)
    if args.matrix is not None and args.profiles is None \
            and not args.phenopackets:
        raise InputError("--matrix needs --profiles or --phenopackets", "--matrix",
                       status=USAGE_ERROR)
    if args.matrix is not None:
        _check_matrix_options(args)
    elif args.dtype is not None:
        raise InputError("--dtype is the type of --matrix's entries; rankings "
                         "print float64 scores", "--dtype", status=USAGE_ERROR)
    sep = separator(args.sep) if args.sep else None
    if args.explain and (measure_of(args)["measure"] in ("jaccard", "simgic")
                         or args.matrix is not None):
        raise InputError("--explain covers the ranked sets of lr and of the "
                       "term-pair measures (not jaccard, simgic or --matrix)",
                       "--explain", status=USAGE_ERROR)
    ranker = Ranker(Path(args.index))
    ranker.skip_unknown = args.on_unknown == "skip"
    ranker.check_measure(measure_of(args))
    if args.pvalues:
        ranker.use_calibration(measure_of(args))
    if args.candidates is not None:
        ranker.candidates = read_candidates(args.candidates,
                                            ranker.index.set_ids(), ranker.names)
    if args.profile is not None:
        terms = split_terms(args.profile, ranker.normalizer)
        if not terms:
            raise InputError("empty profile", "--profile", status=USAGE_ERROR)
        terms = ranker.resolve(terms, args.strict)
        excluded = ranker.resolve(split_terms(args.excluded or "",
                                              ranker.normalizer), args.strict)
        _check_both(terms, excluded, ("--excluded", None), USAGE_ERROR)
        ranker.report_changes()
        ranker.report_skipped()
        if not terms:
            raise InputError("no term of the profile is in the index",
                           "--profile", status=USAGE_ERROR)
        ranked = ranker.rank(terms, args.top, measure_of(args), excluded)
        with atomic_stdout(args.output):
            ranker.print_header(args.format, measure_of(args))
            if args.explain:
                explainer = ExplainWriter(args.format, False, measure_of(args)["measure"] == "lr")
                explainer.header()
                explainer.write(None, ranker.explain(terms, excluded, ranked,
                                                     measure_of(args)))
                return 0
            writer = ranker.writer(args.format, many=False)
            writer.header()
            writer.write(None, ranked, ranker.index.expansion_size(terms))
        return 0
    if args.excluded is not None:
        raise InputError("--excluded goes with --profile; a table marks excluded "
                       "terms in a status column, a phenopacket with "
                       "excluded: true", "--excluded", status=USAGE_ERROR)
    if args.phenopackets:
        read = read_profiles(args.phenopackets)
    else:
        table = ProfileTable(args.profiles, ranker.normalizer, sep=sep,
                             id_column=args.id_column,
                             term_column=args.term_column)
        for note in table.notes:
            print(f"velmora rank: {args.profiles}: {note}", file=sys.stderr)
        read = table.profiles
    profiles = []
    for profile in read:
        resolved = _resolved(ranker, profile, args)
        if resolved[1]:
            profiles.append(resolved)
        else:  # every term skipped as unknown
            ranker.emptied.append(profile.profile_id)
    ranker.report_changes()
    ranker.report_skipped()
    if not profiles:
        raise InputError("no profile has a term of the index", args.profiles
                       or None)
    if args.matrix is not None:
        return _score_matrix(args, ranker, profiles)
    with atomic_stdout(args.output):
        ranker.print_header(args.format, measure_of(args))
        return _rank_many(args, ranker, profiles)


# A profile as ranked: its id, observed terms, line (None when it has
# none) and excluded terms, all as ids of the index.
Resolved = tuple[str, list[str], "int | None", list[str]]


def _check_both(terms: list[str], excluded: list[str],
                where: tuple[str, int | None], status: int = 1) -> None:
    both = [term for term in dict.fromkeys(excluded) if term in set(terms)]
    if both:
        raise InputError(f"{', '.join(both)} both observed and excluded in the "
                       "profile", *where, status=status)


def _resolved(ranker: Ranker, profile: Profile, args: argparse.Namespace
              ) -> Resolved:
    terms = ranker.resolve(profile.terms, args.strict, profile, args.profiles)
    excluded = ranker.resolve(profile.excluded, args.strict, profile,
                              args.profiles)
    _check_both(terms, excluded, (profile.source or args.profiles, profile.line))
    return profile.profile_id, terms, profile.line, excluded


def _check_matrix_options(args: argparse.Namespace) -> None:
    """Refuses the options a score table cannot honour, which it would
    otherwise leave unheeded: it holds every set's score, to FILE.npy."""
    unheeded = [option for option, given in (
        ("--candidates", args.candidates is not None),
        ("--pvalues", args.pvalues),
        ("--output", args.output is not None)) if given]
    if unheeded:
        raise InputError(f"--matrix writes every set's score to its own file; "
                         f"drop {', '.join(unheeded)}", unheeded[0],
                         status=USAGE_ERROR)


def _score_matrix(args: argparse.Namespace, ranker: Ranker,
                  profiles: list[Resolved]) -> int:
    index = ranker.index
    dtype = args.dtype or "float64"

    def blocks() -> Iterator[tuple[Any, int]]:
        for start in range(0, len(profiles), _CHUNK):
            chunk = profiles[start:start + _CHUNK]
            yield index.scores([terms for _, terms, _, _ in chunk],
                               excluded=[excluded for *_, excluded in chunk],
                               threads=args.threads, dtype=dtype,
                               **measure_of(args)), len(chunk)

    write_table(Path(args.matrix), (len(profiles), len(index)), dtype,
                blocks(), len(profiles), "profile",
                {"profiles": [profile_id for profile_id, *_ in profiles],
                 "sets": index.set_ids()})
    print(f"velmora rank: {len(profiles):,} profiles x {len(index):,} sets "
          f"({measure_of(args)['measure']}) written to {args.matrix}",
          file=sys.stderr)
    return 0


def _rank_many(args: argparse.Namespace, ranker: Ranker,
               profiles: list[Resolved]) -> int:
    from tqdm import tqdm

    explainer = (ExplainWriter(args.format, True, measure_of(args)["measure"] == "lr")
                 if args.explain else None)
    writer = ranker.writer(args.format, many=True)
    (explainer or writer).header()
    # Chunks small enough for the bar to move often, large enough to keep
    # every core busy.
    chunk_size = max(8, min(_CHUNK, len(profiles) // 100))
    progress = tqdm(total=len(profiles), desc="profiles", unit="profile",
                    file=sys.stderr, disable=not sys.stderr.isatty())
    # The native rows rank every set; candidates go through rank_many.
    native = (args.format in NATIVE_FORMATS and explainer is None
              and ranker.candidates is None)
    layout = writer.layout(ranker.index.set_ids()) if native else None
    with progress:
        for start in range(0, len(profiles), chunk_size):
            chunk = profiles[start:start + chunk_size]
            terms = [terms for _, terms, _, _ in chunk]
            excluded = [excluded for *_, excluded in chunk]
            if layout is not None:
                writer.write_bytes(ranker.ranked_rows(
                    terms, layout, [writer.opening(p) for p, *_ in chunk],
                    [writer.head(p) for p, *_ in chunk], args.top,
                    measure_of(args), args.threads, excluded))
            else:
                ranked = ranker.rank_many(terms, args.top, measure_of(args),
                                          args.threads, excluded)
                for (profile_id, each, _, out), result in zip(chunk, ranked):
                    if explainer is not None:
                        explainer.write(profile_id, ranker.explain(
                            each, out, result, measure_of(args)))
                    else:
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
