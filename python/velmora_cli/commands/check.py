"""`velmora check`: finds the mistakes in a closure file and an association
file that give wrong scores without any error."""
from __future__ import annotations

import argparse
import sys
from collections import Counter

from velmora._files import read_pairs

# Column names people give their tables, lower-cased.
_HEADER_WORDS = {
    "set", "set_id", "setid", "id", "term", "term_id", "termid", "hpo_id",
    "ancestor", "ancestor_id", "ancestors", "subject", "object", "parent",
    "child", "disease", "disease_id", "database_id", "key", "value",
    "profile", "profile_id", "source", "target", "from", "to"}
_EXAMPLES = 3


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--closure", required=True, metavar="FILE",
                        help="closure file: term,ancestor rows")
    parser.add_argument("--associations", required=True, metavar="FILE",
                        help="association file: set_id,term rows")


def _looks_like_header(rows: list[tuple[str, str, int]]) -> bool:
    first = rows[0][:2]
    if all(field.strip().lower() in _HEADER_WORDS for field in first):
        return True
    # Identifiers with a prefix (HP:0000118, OMIM:1234) in every later row,
    # but none in the first.
    rest = rows[1:1001]
    if not rest or any(":" in field for field in first):
        return False
    return sum(":" in value for _, value, _ in rest) >= 0.9 * len(rest)


class Findings:
    def __init__(self) -> None:
        self.count = 0

    def report(self, path: str, line: int, problem: str) -> None:
        self.count += 1
        print(f"velmora check: {path}:{line}: {problem}", file=sys.stdout)


def _examples(items: list[str]) -> str:
    shown = ", ".join(items[:_EXAMPLES])
    return shown + (", ..." if len(items) > _EXAMPLES else "")


def _read(path: str, findings: Findings) -> list[tuple[str, str, int]]:
    rows = list(read_pairs(path))
    if rows and _looks_like_header(rows):
        key, value, line = rows.pop(0)
        findings.report(path, line, (
            f"'{key},{value}' looks like a header row; velmora's files have "
            "none and would read it as data: delete the line"))
    return rows


def run(args: argparse.Namespace) -> int:
    findings = Findings()
    closure_rows = _read(args.closure, findings)
    association_rows = _read(args.associations, findings)
    closure: dict[str, set[str]] = {}
    first_line: dict[str, int] = {}
    for term, ancestor, line in closure_rows:
        closure.setdefault(term, set()).add(ancestor)
        first_line.setdefault(term, line)
    _check_column_order(args.closure, closure_rows, findings)
    _check_reflexive(args.closure, closure, closure_rows, first_line, findings)
    _check_transitive(args.closure, closure, first_line, findings)
    _check_covered(args.associations, closure, association_rows, findings)
    if findings.count:
        return 1
    sets = {set_id for set_id, _, _ in association_rows}
    print(f"velmora check: the files are sound: {len(closure)} terms, "
          f"{len(sets)} sets")
    return 0


def _check_column_order(path, rows, findings) -> None:
    # Every term has one row per ancestor and is the second field of one row
    # per descendant: in an ontology most terms have more ancestors than
    # descendants (the leaves, most of all), so a file in which most terms
    # are more often second than first lists ancestor,term.
    first = Counter(term for term, _, _ in rows)
    second = Counter(ancestor for _, ancestor, _ in rows)
    terms = first.keys() | second.keys()
    more_second = sum(second[t] > first[t] for t in terms)
    more_first = sum(first[t] > second[t] for t in terms)
    if more_second >= 3 and more_second > 1.5 * more_first:
        line = next((line for term, ancestor, line in rows if term != ancestor), 1)
        findings.report(path, line, (
            f"the columns look swapped: {more_second} of {len(terms)} terms are "
            "more often in the second column than in the first, as ancestors "
            "are; the closure file lists term,ancestor (each term first, then "
            "itself or one of its ancestors): swap the two columns"))


def _check_reflexive(path, closure, rows, first_line, findings) -> None:
    without_own = [t for t in closure if t not in closure[t]]
    if without_own:
        term = without_own[0]
        findings.report(path, first_line[term], (
            f"{len(without_own)} terms have no row of their own "
            f"({_examples([f'{t},{t}' for t in without_own])} missing): "
            "every term's closure must include the term itself; add those rows"))
    only_ancestors: dict[str, int] = {}
    for _, ancestor, line in rows:
        if ancestor not in closure:
            only_ancestors.setdefault(ancestor, line)
    if only_ancestors:
        term, line = next(iter(only_ancestors.items()))
        findings.report(path, line, (
            f"{len(only_ancestors)} ancestors have no rows of their own "
            f"(e.g. {term}): add for each a row with itself and one per "
            "ancestor"))


def _check_transitive(path, closure, first_line, findings) -> None:
    broken: list[tuple[str, str, str]] = []
    for term, ancestors in closure.items():
        for ancestor in ancestors:
            above = closure.get(ancestor)
            if above is not None and not above <= ancestors:
                missing = min(above - ancestors)
                broken.append((term, ancestor, missing))
                break
    if broken:
        term, ancestor, missing = broken[0]
        findings.report(path, first_line[term], (
            f"the closure is not transitive: {len(broken)} terms lack "
            f"ancestors of their ancestors ({term} lists {ancestor}, whose "
            f"ancestor {missing} it lacks): list every ancestor, not only the "
            "parents (velmora prepare builds the full closure)"))


def _check_covered(path, closure, rows, findings) -> None:
    missing: dict[str, tuple[str, int]] = {}
    for set_id, term, line in rows:
        if term not in closure:
            missing.setdefault(term, (set_id, line))
    if missing:
        term, (set_id, line) = next(iter(missing.items()))
        findings.report(path, line, (
            f"{len(missing)} terms are not in the closure file "
            f"({_examples(list(missing))}; {term} in set {set_id}): velmora.run "
            "fails on them; map them to current terms or add their closure rows"))


EXAMPLES = """\
examples:
  velmora check --closure my/closure.csv --associations my/associations.csv

Exit status 1 when a mistake is found (one line per kind, with what to do),
0 when the files are sound."""
