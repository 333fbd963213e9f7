"""The plain-Python and DuckDB baselines of the benchmark.

The plain-Python ones are the reference implementations of tests/reference.py
(the oracle of the differential tests), imported rather than copied, so the
benchmark times and checks against the same code the tests trust.  Only what
has no place in an oracle lives here: a DuckDB formulation of ``run`` and a
walk over a closure table that sets a floor for any function receiving one.
"""
from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from reference import *  # noqa: E402,F401,F403
from reference import ROOT_THING  # noqa: E402,F401


def visit_closure_table(closure_table) -> int:
    """Touch every subject, predicate and object once: the least any function
    that receives the whole table as a dict must do."""
    n = 0
    for preds in closure_table.values():
        for objs in preds.values():
            for _ in objs:
                n += 1
    return n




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
