"""Reference implementations of every velmora function.

Plain, idiomatic Python (sets, dicts, the csv module) computing the same
values as velmora, plus a DuckDB formulation of ``run``. They serve both as
the speed baselines and as the oracle of the agreement check.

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


def visit_closure_table(closure_table) -> int:
    """Touch every subject, predicate and object once: the least any function
    that receives the whole table as a dict must do."""
    n = 0
    for preds in closure_table.values():
        for objs in preds.values():
            for _ in objs:
                n += 1
    return n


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


RUN_SQL = """
WITH assoc AS (
    SELECT DISTINCT set_id, term
    FROM read_csv(?, header = false, delim = ',', quote = '"', escape = '"',
                  auto_detect = false, columns = {'set_id': 'VARCHAR', 'term': 'VARCHAR'})
), closure AS (
    SELECT DISTINCT term, ancestor
    FROM read_csv(?, header = false, delim = ',', quote = '"', escape = '"',
                  auto_detect = false, columns = {'term': 'VARCHAR', 'ancestor': 'VARCHAR'})
), expanded AS (
    SELECT DISTINCT a.set_id, c.ancestor
    FROM assoc a JOIN closure c ON a.term = c.term
), subject AS (
    SELECT ancestor FROM expanded WHERE set_id = 'set1'
), sizes AS (
    SELECT set_id, count(*) AS n FROM expanded GROUP BY set_id
), shared AS (
    SELECT e.set_id, count(*) AS i
    FROM expanded e JOIN subject s ON e.ancestor = s.ancestor
    GROUP BY e.set_id
)
SELECT z.set_id,
       coalesce(h.i, 0)::DOUBLE
         / (z.n + (SELECT count(*) FROM subject) - coalesce(h.i, 0))::DOUBLE AS score
FROM sizes z LEFT JOIN shared h ON z.set_id = h.set_id
"""


def run_duckdb(input_file, closure_file, con=None) -> dict[str, float]:
    """``run`` as one SQL query over the two CSV files.

    Unlike velmora it does not fail on a term missing from the closure file
    (the join drops it); on well-formed data the scores are the same."""
    import duckdb  # optional: the 'bench' extra

    if con is None:
        con = duckdb.connect()
    rows = con.execute(RUN_SQL, [str(input_file), str(closure_file)]).fetchall()
    return dict(rows)
