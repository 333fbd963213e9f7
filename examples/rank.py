"""Ranks disease profiles by their similarity to a patient profile.

The association file holds the patient's phenotype profile under the key
"set1" and one profile per disease; the closure file maps every term of a
small made-up phenotype ontology to itself and all its ancestors.  Each
profile is expanded through the closure and compared with the patient's
expanded profile by Jaccard similarity.

    python examples/rank.py [associations.csv closure.csv]
"""
import sys
from pathlib import Path

import velmora

HERE = Path(__file__).resolve().parent


def main(argv):
    if len(argv) not in (1, 3):
        sys.exit(f"usage: {argv[0]} [associations.csv closure.csv]")
    associations, closure = (argv[1:] if len(argv) == 3 else
                             (HERE / "associations.csv", HERE / "closure.csv"))
    records = velmora.run(str(associations), str(closure))
    # The result has no defined order: sort by score, then by set id.
    records.sort(key=lambda r: (-r.get_best_score(), r.get_set_id()))
    subject_size = len(records[0].get_subject_termset())
    width = max(len(r.get_set_id()) for r in records)
    print(f"Patient profile 'set1' expands to {subject_size} terms "
          f"(metric {records[0].get_metric()}).\n")
    print(f"{'rank':>4}  {'set id':<{width}}  {'score':>6}  {'subject':>7}  {'object':>6}")
    for rank, r in enumerate(records, start=1):
        print(f"{rank:>4}  {r.get_set_id():<{width}}  {r.get_best_score():6.3f}  "
              f"{len(r.get_subject_termset()):>7}  {len(r.get_object_termset()):>6}")


if __name__ == "__main__":
    main(sys.argv)
