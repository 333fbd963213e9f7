"""The term normaliser shared by the command and the API."""
import pytest
from velmora._normalize import Normalizer

# HP:0000151 is what padding the slip HP:000151 would wrongly read it as.
TERMS = ["HP:0001166", "HP:0001519", "HP:0000118", "HP:0000510", "HP:0001250",
         "HP:0000151", "MONDO:0000001"]
NAMES = {"HP:0001166": "Arachnodactyly", "HP:0001519": "Disproportionate tall stature",
         "HP:0000510": "Rod-cone dystrophy", "HP:0001250": "Seizure",
         "HP:0000118": "Phenotypic abnormality"}
SYNONYMS = {"HP:0001166": ["Spider fingers"], "HP:0001250": ["Fits", "Spells"],
            "HP:0000118": ["Spells"]}
RETIRED = {"HP:0008036": "HP:0000510", "HP:0000001": None}


@pytest.fixture(scope="module")
def norm():
    return Normalizer(TERMS, NAMES, SYNONYMS, RETIRED)


@pytest.mark.parametrize("given, expected", [
    ("HP:0001166", "HP:0001166"),
    ("  HP:0001166\t", "HP:0001166"),
    ("hp:0001166", "HP:0001166"),
    ("HP_0001166", "HP:0001166"),
    ("HP:1166", "HP:0001166"),             # padded to the index's width
    ("mondo:1", "MONDO:0000001"),          # each prefix its own width
    ("Arachnodactyly", "HP:0001166"),
    ("  arachnodactyly ", "HP:0001166"),
    ("Spider  fingers", "HP:0001166"),     # a synonym, blanks collapsed
    ("Fits", "HP:0001250"),
    ("HP:0008036", "HP:0000510"),          # retired id -> its replacement
    ("hp:8036", "HP:0000510"),
    ("Spells", None),                      # a synonym of two terms: neither
    ("HP:0000001", None),                  # obsolete without replacement
    ("HP:00011660", None),                 # too many digits is not padding
    ("HP:000151", None),                   # leading zeros and a digit lost
    ("XX:0001166", None),
    ("http://purl.obolibrary.org/obo/HP_0001166", "HP:0001166"),
    ("https://purl.obolibrary.org/obo/HP_1166", "HP:0001166"),
    ("HP:0001166 (Arachnodactyly)", "HP:0001166"),
    ("hp:1166 ! spider fingers", "HP:0001166"),
    ("HP:0008036 [Rod-cone dystrophy]", "HP:0000510"),  # retired, labelled
    ("HP:0001166 - Arachnodactyly", "HP:0001166"),
    ("HP:0001166: Arachnodactyly", "HP:0001166"),
    ("Arachnodactyly (HP:0001166)", "HP:0001166"),   # the label first
    ("spider fingers [hp:1166]", "HP:0001166"),
    ("HP:0001166 (Seizure)", None),        # a label naming another term
    ("Seizure (HP:0001166)", None),
    ("HP:0001166 - Seizure", None),
    ("HP:0000151 (whatever)", "HP:0000151"),  # no name to check against
    ("http://purl.obolibrary.org/obo/HP_9999999", None),
    ("", None),
])
def test_resolve(norm, given, expected):
    assert norm.resolve(given) == expected


def test_normalize_reports_changes_and_unknown_terms(norm):
    ids, changes, unknown = norm.normalize(
        ["HP:0001519", "hp:1166", "Seizure", "HP:0000001", "HP:000116"])
    assert ids == ["HP:0001519", "HP:0001166", "HP:0001250"]
    assert changes == [("hp:1166", "HP:0001166"), ("Seizure", "HP:0001250")]
    assert [str(u) for u in unknown] == [
        "HP:0000001 (obsolete, no replacement)",
        "HP:000116 (not in the index; did you mean HP:0000118 Phenotypic "
        "abnormality, HP:0001166 Arachnodactyly?)"]


@pytest.mark.parametrize("given, suggestions", [
    ("HP:0001616", ["HP:0001166 Arachnodactyly"]),      # swapped digits
    ("HP:00015199", ["HP:0001519 Disproportionate tall stature"]),  # one too many
    ("HP:000151", ["HP:0000151", "HP:0001519 Disproportionate tall stature"]),
    ("Arachnodactily", ["HP:0001166 Arachnodactyly"]),
    ("HP:0009999", []),
])
def test_suggestions_are_one_slip_away(norm, given, suggestions):
    assert norm.suggest(given) == suggestions


def test_suggestions_for_a_long_digit_run_are_cheap(norm):
    # Variants of a 100,000-digit run would take minutes and gigabytes.
    assert norm.suggest("HP:" + "1" * 100_000) == []
    assert norm.unknown("HP:" + "0" * 100_000 + "1").suggestions == ()


def test_looks_like_id_knows_only_the_index_prefixes(norm):
    assert norm.looks_like_id("hp:12345678") and norm.looks_like_id("MONDO:9")
    assert not norm.looks_like_id("PMID:1234") and not norm.looks_like_id("PT-1")


def test_a_long_run_of_blanks_resolves_quickly(norm):
    # A label before its id (`Seizure (HP:0001250)`) is matched in time
    # linear in the text: `(.*?)\s*\(` took minutes on such a run.
    assert norm.resolve("a" + " " * 100_000 + "(b") is None
