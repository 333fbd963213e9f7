"""The ontology as an index directory keeps it beside the closure: each
term's `is_a` parents, definition and synonyms of other scopes than EXACT
(names.csv and synonyms.csv hold the names and EXACT synonyms)."""
from __future__ import annotations

from typing import Any

from velmora._files import write_pairs
from velmora._ontology import Ontology

PARENTS, DEFINITIONS, OTHER_SYNONYMS = (
    "parents.csv", "definitions.csv", "other_synonyms.csv")
ONTOLOGY_FILES = (PARENTS, DEFINITIONS, OTHER_SYNONYMS)


def write_ontology(outputs: Any, ontology: Ontology) -> None:
    """Writes the three files through `outputs` (an AtomicOutputs)."""
    with outputs.open(PARENTS) as handle:
        write_pairs(handle, ((term, parent) for term in sorted(ontology.parents)
                             for parent in ontology.parents[term]))
    with outputs.open(DEFINITIONS) as handle:
        write_pairs(handle, sorted(ontology.definitions.items()))
    with outputs.open(OTHER_SYNONYMS) as handle:
        write_pairs(handle, ((term, synonym)
                             for term in sorted(ontology.other_synonyms)
                             for synonym in ontology.other_synonyms[term]))
