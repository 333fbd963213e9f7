"""TermSetIndex: the best `top` sets are the head of the full ranking.

A small `top` against many sets takes a heap instead of the full sort: both
must give the same sets in the same order, ties included."""
import random

import pytest
import velmora

SET_COUNT = 400
TOPS = (1, 3, 10, 24)
# The heap serves tops below a sixteenth of the sets.
assert max(TOPS) < SET_COUNT // 16


def shuffled_ids(rng):
    """Set ids whose order is neither the file order nor the score order."""
    return [f"D{n:04d}" for n in rng.sample(range(10_000), SET_COUNT)]


def chain_index(directory):
    """Term C{i} has the ancestors C0 .. C{i-1}; set i holds C{i} alone, so
    against the profile [C{last}] every set scores apart from the others by
    both measures."""
    terms = [f"C{i}" for i in range(SET_COUNT)]
    closure = "".join(f"{t},{a}\n" for i, t in enumerate(terms)
                      for a in terms[:i + 1])
    ids = shuffled_ids(random.Random(1))
    sets = "".join(f"{sid},{t}\n" for sid, t in zip(ids, terms))
    return write_index(directory, sets, closure), [terms[-1]]


def tie_index(directory):
    """Eight term lists, each held by fifty sets: every score is a tie of
    fifty, so each `top` cuts through one."""
    rng = random.Random(2)
    terms = [f"T{i}" for i in range(12)]
    closure = "".join(f"{t},{a}\n" for i, t in enumerate(terms)
                      for a in terms[i % 3:i + 1])
    lists = [rng.sample(terms, rng.randint(1, 4)) for _ in range(8)]
    sets = "".join(f"{sid},{t}\n" for n, sid in enumerate(shuffled_ids(rng))
                   for t in lists[n % 8])
    return write_index(directory, sets, closure), [terms[4], terms[11]]


def write_index(directory, sets, closure):
    (directory / "sets.csv").write_text(sets)
    (directory / "closure.csv").write_text(closure)
    index = velmora.TermSetIndex(str(directory / "sets.csv"),
                                 str(directory / "closure.csv"))
    assert len(index) == SET_COUNT
    return index


@pytest.fixture(scope="module", params=["distinct", "ties"])
def case(request, tmp_path_factory):
    directory = tmp_path_factory.mktemp(request.param)
    make = chain_index if request.param == "distinct" else tie_index
    return request.param, *make(directory)


def same(a, b):
    # repr: NaN scores (an empty profile's phenomizer scores) compare unequal
    return repr(a) == repr(b)


@pytest.mark.parametrize("measure", ["jaccard", "phenomizer"])
@pytest.mark.parametrize("top", TOPS)
def test_top_is_head_of_full_ranking(case, measure, top):
    kind, index, profile = case
    profiles = [profile, profile[:1], []]
    full = [index.rank(p, measure=measure) for p in profiles]
    scores = [score for _, score in full[0]]
    if kind == "distinct":
        assert len(set(scores)) == SET_COUNT
    else:
        assert len(set(scores)) < SET_COUNT // 10
    for p, want in zip(profiles, full):
        assert same(index.rank(p, top=top, measure=measure), want[:top])
    got = index.rank_many(profiles, top=top, threads=2, measure=measure)
    assert same(got, [want[:top] for want in full])
