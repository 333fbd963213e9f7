"""Reference implementations of every velmora function.

Plain, idiomatic Python (sets, dicts, the csv module) computing the same
values as velmora.  They are the oracle of the differential tests and the
fuzz harnesses, and the benchmarks time them as the plain-Python baselines
(benchmarks/baselines.py imports them): change them for clarity, never for
speed.

Differences in behaviour that do not matter for benchmarking: faults raise
ordinary Python exceptions (KeyError, ValueError), and ``run`` returns a
dict ``set_id -> score`` instead of result records.
"""
from __future__ import annotations

import csv
import math
from collections import Counter

NAN = float("nan")
ROOT_THING = "owl:Thing"


def _ratio(num: int, den: int) -> float:
    # velmora divides without a zero test: 0 / 0 is NaN
    return num / den if den else NAN


# --- plain term sets ---------------------------------------------------------

def jaccard_similarity(set1: set, set2: set) -> float:
    inter = len(set1 & set2)
    return _ratio(inter, len(set1) + len(set2) - inter)


def get_intersection(set1: set, set2: set) -> set:
    return set1 & set2


# --- closure tables ----------------------------------------------------------

def relationships_to_closure_table(list_of_tuples) -> dict:
    table: dict[str, dict[str, set]] = {}
    for subject, predicate, obj in list_of_tuples:
        preds = table.get(subject)
        if preds is None:
            table[subject] = {predicate: {obj}}
            continue
        objs = preds.get(predicate)
        if objs is None:
            preds[predicate] = {obj}
        else:
            objs.add(obj)
    return table


def expand_term(closure_table: dict, term: str, predicates=None) -> set:
    preds = closure_table.get(term)
    if not preds:
        return set()
    if predicates is None:
        return set().union(*preds.values())
    return set().union(*(preds[p] for p in predicates if p in preds))


def semantic_jaccard_similarity(closure_table, entity1, entity2, predicates=None) -> float:
    a = expand_term(closure_table, entity1, predicates)
    b = expand_term(closure_table, entity2, predicates)
    inter = len(a & b)
    return _ratio(inter, len(a) + len(b) - inter)


def max_information_content(closure_table, entity1, entity2, predicates=None) -> float:
    common = expand_term(closure_table, entity1, predicates) & expand_term(
        closure_table, entity2, predicates)
    common.discard(ROOT_THING)
    counts: Counter = Counter()
    total = 0
    for preds in closure_table.values():
        for predicate, objs in preds.items():
            if predicates is not None and predicate not in predicates:
                continue
            counts.update(objs)
            total += len(objs)
    best = 0.0
    if total:
        for term in common:
            ic = -math.log2(counts[term] / total)
            if ic > best:
                best = ic
    return best


# --- caller-supplied scores --------------------------------------------------

def mrca_and_score(score_map: dict) -> tuple[str, float]:
    """Entry with the largest |score|; NaN beats every number; ties go to the
    entry seen last."""
    if not score_map:
        raise KeyError("empty map")
    best_term = best = None
    for term, score in score_map.items():
        if best_term is not None:
            kept, new = abs(best), abs(score)
            if math.isnan(kept) and not math.isnan(new):
                continue
            if kept > new:
                continue
        best_term, best = term, score
    return best_term, float(best)


def best_match_average(score_map: dict, set1: set, set2: set) -> float:
    total = 0.0
    for a in set1:
        best = 0.0
        if set2:
            row = score_map[a]
            for b in set2:
                v = row[b]
                if v > best:
                    best = v
        total += best
    return total / len(set1) if set1 else NAN


def phenomizer_score(score_map: dict, entity1: set, entity2: set) -> float:
    forward = best_match_average(score_map, entity1, entity2)
    backward = best_match_average(score_map, entity2, entity1)
    return (forward + backward) * 0.5


# --- batch run ---------------------------------------------------------------

def read_associations(path) -> dict[str, set]:
    out: dict[str, set] = {}
    with open(path, newline="", encoding="utf-8-sig") as f:
        for row in csv.reader(f):
            if not row:
                continue
            key, value = row[0], row[1]
            terms = out.get(key)
            if terms is None:
                out[key] = {value}
            else:
                terms.add(value)
    return out


def expand_terms(terms, closure: dict[str, set]) -> set:
    return set().union(*(closure[t] for t in terms))


def run(input_file, closure_file) -> dict[str, float]:
    associations = read_associations(input_file)
    closure = read_associations(closure_file)
    subject = expand_terms(associations["set1"], closure)
    n_subject = len(subject)
    scores = {}
    for set_id, terms in associations.items():
        obj = expand_terms(terms, closure)
        inter = len(subject & obj)
        scores[set_id] = _ratio(inter, n_subject + len(obj) - inter)
    return scores


# --- the file format, byte for byte --------------------------------------------

class ReaderError(ValueError):
    """A record the reader rejects: unequal field counts or invalid UTF-8."""


class MissingValue(KeyError):
    """A record with one field: its value is missing."""


def read_records(data: bytes) -> list[list[bytes]]:
    """The records of a comma-separated file by the reader's rules: a leading
    byte-order mark skipped, records ending at CR, LF or CR LF, empty lines
    skipped, fields starting with a double quote quoted ("" inside is one
    quote, bytes after the closing quote plain data, an unclosed quote running
    to the end), nothing trimmed."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    records: list[list[bytes]] = []
    i, n = 0, len(data)
    while i < n:
        if data[i] in b"\r\n":
            i += 1
            continue
        fields: list[bytes] = []
        field = bytearray()
        at_start, quoted = True, False
        while i < n:
            c = data[i]
            i += 1
            if quoted:
                if c != 0x22:
                    field.append(c)
                elif i < n and data[i] == 0x22:
                    field.append(0x22)
                    i += 1
                else:
                    quoted = False
                continue
            if at_start and c == 0x22:
                at_start, quoted = False, True
                continue
            at_start = False
            if c == 0x2C:
                fields.append(bytes(field))
                field, at_start = bytearray(), True
            elif c in b"\r\n":
                break
            else:
                field.append(c)
        fields.append(bytes(field))
        records.append(fields)
    return records


def parse_association_bytes(data: bytes) -> dict[str, set]:
    """The association map of a file's bytes; ReaderError or MissingValue
    for the first record that fails, checked in file order."""
    out: dict[str, set] = {}
    expected = None
    for record in read_records(data):
        if expected is None:
            expected = len(record)
        elif len(record) != expected:
            raise ReaderError("unequal field counts")
        try:
            texts = [field.decode("utf-8") for field in record]
        except UnicodeDecodeError:
            raise ReaderError("invalid UTF-8") from None
        if len(texts) < 2:
            raise MissingValue("a record with one field")
        out.setdefault(texts[0], set()).add(texts[1])
    return out
