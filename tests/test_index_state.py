"""TermSetIndex pickling.  A pickled state is bytes anyone may hand in: the
reader refuses, with ValueError saying why, whatever its writer could not
have made or the rankers could not rank, and the state holds no path of the
machine that made it."""
import os
import pickle
import struct
import subprocess
import sys

import pytest
import velmora

MAGIC = b"velmora.TermSetIndex/3"
MARKER = 0x01020304
# The files behind TEXTS, SETS and CLOSURE.
ASSOCIATIONS = "s1,a\ns2,b\ns2,a\n"
CLOSURE_ROWS = "a,a\nb,b\nb,a\n"
TEXTS = ["s1", "a", "s2", "b"]  # ids in the order the files name them
SETS = {0: [1], 2: [3, 1]}
CLOSURE = {1: [1], 3: [3, 1]}


def u64(n):
    return struct.pack("=Q", n)


def table(rows):
    """(keys, offsets, members) of {key id: [member ids]}."""
    offsets, members = [0], []
    for row in rows.values():
        members += row
        offsets.append(len(members))
    return list(rows), offsets, members


def pack(texts=TEXTS, sets=SETS, closure=CLOSURE, magic=MAGIC, marker=MARKER,
         frequencies=()):
    """A state laid out as the index writes it; maps as dicts or as
    (keys, offsets, members); frequencies one per set member, or none."""
    out = u64(len(magic)) + magic + struct.pack("=I", marker) + u64(len(texts))
    for text in texts:
        data = text.encode() if isinstance(text, str) else text
        out += u64(len(data)) + data
    for rows in (sets, closure):
        for fmt, values in zip("IQI", table(rows) if isinstance(rows, dict) else rows):
            out += u64(len(values)) + struct.pack(f"={len(values)}{fmt}", *values)
    return out + u64(len(frequencies)) + struct.pack(
        f"={len(frequencies)}d", *frequencies)


@pytest.fixture
def files(tmp_path):
    assoc, closure = tmp_path / "associations.csv", tmp_path / "closure.csv"
    assoc.write_text(ASSOCIATIONS)
    closure.write_text(CLOSURE_ROWS)
    return str(assoc), str(closure)


def refusal(state):
    with pytest.raises(ValueError) as caught:
        velmora.TermSetIndex._from_state(state)
    return str(caught.value)


def test_state_is_the_data_and_no_path(files, tmp_path):
    index = velmora.TermSetIndex(*files)
    state = pickle.dumps(index)
    assert index.__reduce__()[1][0] == pack()
    for path in (*files, str(tmp_path), os.path.basename(tmp_path)):
        assert path.encode() not in state
    copy = pickle.loads(state)
    assert copy.set_ids() == index.set_ids()
    assert copy.rank(["b"], measure="jaccard") == index.rank(
        ["b"], measure="jaccard") == [("s2", 1.0), ("s1", 0.5)]


def test_empty_index_round_trip(tmp_path):
    (tmp_path / "none.csv").write_text("")
    (tmp_path / "closure.csv").write_text("a,a\n")
    index = velmora.TermSetIndex(str(tmp_path / "none.csv"),
                                 str(tmp_path / "closure.csv"))
    copy = pickle.loads(pickle.dumps(index))
    assert len(copy) == 0 and copy.set_ids() == [] and copy.rank(["a"]) == []
    assert copy.rank_many([["a"]], top=1, measure="phenomizer") == [[]]


@pytest.mark.parametrize("state, reason", [
    (pack(sets={0: [], 2: [3, 1]}), "row 0 of the sets is empty"),
    (pack(closure={1: [1], 3: []}), "row 1 of the closure is empty"),
    (pack(sets={0: [1, 1], 2: [3, 1]}), "row 0 of the sets holds an id out of range or twice"),
    (pack(closure={1: [1], 3: [3, 9]}), "row 1 of the closure holds an id out of range"),
    (pack(sets=([0, 0], [0, 1, 3], [1, 3, 1])), "a key of the sets is out of range or repeated"),
    (pack(sets={4: [1]}), "a key of the sets is out of range"),
    (pack(sets=([0, 2], [0, 1, 4], [1, 3, 1])), "offsets of the sets do not run from 0 to the member count"),
    (pack(sets=([0, 2], [0, 1, 2], [1, 3, 1])), "offsets of the sets do not run from 0"),
    (pack(closure=([1, 3], [0, 2, 1, 3], [1, 3, 1])), "offsets of the closure do not run"),
    (pack(closure=([1, 3, 0], [0, 2, 1, 3], [1, 3, 1])), "row 1 of the closure is empty or out of order"),
    (pack(closure={1: [1]}), "a term of set 1 has no closure row"),
    (pack(texts=["s1", "a", "s1", "b"]), "text 2 repeats an earlier one"),
    (pack(texts=["s1", b"\xff", "s2", "b"]), "text 1 is not valid UTF-8"),
    (pack() + b"\0", "bytes follow its end"),
    (pack(frequencies=[0.5, 0.5]), "the frequencies do not match the set members"),
    (pack(frequencies=[0.5, 1.5, float("nan")]), "a frequency lies outside [0, 1]"),
    (pack(frequencies=[-0.0, 0.5, -1.0]), "a frequency lies outside [0, 1]"),
    # 50 bytes that claim 2**28 keys (1 GiB): refused before allocating
    (pack(texts=[])[:42] + u64(2**28), "a count of 268435456 items, more than the bytes left"),
], ids=lambda value: value if isinstance(value, str) else "state")
def test_corrupt_state(state, reason):
    message = refusal(state)
    assert message.startswith("corrupt TermSetIndex state (version 3): ")
    assert reason in message


@pytest.mark.parametrize("state, message", [
    (pack(magic=b"velmora.TermSetIndex/2"), "a TermSetIndex state of version 2; "
     "this velmora reads version 3 only: load the index from its files and pickle it again"),
    (pack(marker=0x04030201), "a TermSetIndex state (version 3) written on a machine "
     "of another byte order"),
    (b"", "not a TermSetIndex state"),
    (b"velmora", "not a TermSetIndex state"),
    (pack(magic=b"velmora.TermSetIndex/"), "not a TermSetIndex state"),
    (pickle.dumps([1, 2]), "not a TermSetIndex state"),
], ids=lambda value: value if isinstance(value, str) else "state")
def test_foreign_state(state, message):
    assert refusal(state) == message


def test_every_truncation_is_refused():
    state = pack()
    for cut in range(len(state)):
        refusal(state[:cut])
    with pytest.raises(TypeError):
        velmora.TermSetIndex._from_state(bytearray(state))


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizers reserve more address space than the limit")
def test_allocation_failure_is_memory_error(tmp_path):
    (tmp_path / "sets.csv").write_text("".join(f"s{i},a\n" for i in range(2000)))
    (tmp_path / "closure.csv").write_text("a,a\n")
    # 20,000 full rankings of 2,000 sets need 640 MB: more than is left.
    script = f"""if True:
        import resource, velmora
        index = velmora.TermSetIndex({str(tmp_path / "sets.csv")!r},
                                     {str(tmp_path / "closure.csv")!r})
        pages = int(open("/proc/self/statm").read().split()[0])
        limit = pages * resource.getpagesize() + (256 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            index.rank_many([["a"]] * 20_000, threads=1)
        except MemoryError:
            print("MemoryError")
    """
    done = subprocess.run([sys.executable, "-c", script], capture_output=True,
                          text=True, timeout=300)
    assert done.stdout == "MemoryError\n", done.stderr
