"""Replays the fuzz corpora (fuzz/corpus): every input the fuzzers kept, and
every finding added after its fix, through the module and the references.

Reader inputs are read by velmora.run as its closure file and compared with
the reference reader; pickled states through TermSetIndex, calibrations
through TermSetIndex.add_calibration; Python-surface
inputs go through the harness's own check (fuzz/python_surface.py), which
needs no atheris; so do profile tables (fuzz/profile_tables.py) and
phenopacket files (fuzz/phenopacket_files.py).
"""
import csv
import sys
from pathlib import Path

import pytest
import reference
import velmora
from helpers import ERROR, MISSING, fault_message

FUZZ = Path(__file__).resolve().parents[1] / "fuzz"
sys.path.insert(0, str(FUZZ))
import phenopacket_files  # noqa: E402
import profile_tables  # noqa: E402
import python_surface  # noqa: E402


def corpus(name):
    files = sorted((FUZZ / "corpus" / name).iterdir())
    assert files, f"fuzz/corpus/{name} is empty"
    return pytest.mark.parametrize("path", files, ids=[f.name for f in files])


@corpus("python")
def test_python_surface_corpus(path):
    python_surface.check(path.read_bytes())


@corpus("profiles")
def test_profile_tables_corpus(path):
    profile_tables.check(path.read_bytes())


@corpus("phenopackets")
def test_phenopacket_files_corpus(path):
    pytest.importorskip("phenopackets")
    phenopacket_files.check(path.read_bytes())


def write_lookups(path, keys):
    """An association file whose set `s<i>` holds the one term keys[i], and
    set1 the first key: each record's object set is then what the closure
    file holds for that key."""
    with open(path, "w", newline="", encoding="utf-8", errors="surrogatepass") as f:
        writer = csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\n")
        writer.writerow(["set1", keys[0] if keys else "no key at all"])
        for i, key in enumerate(keys):
            writer.writerow([f"s{i}", key])


@corpus("reader")
def test_reader_corpus(tmp_path, path):
    data = path.read_bytes()
    lookups = tmp_path / "lookups.csv"
    try:
        want = reference.parse_association_bytes(data)
    except reference.ReaderError:
        write_lookups(lookups, [])
        assert fault_message(lambda: velmora.run(str(lookups), str(path))).startswith(ERROR)
        return
    except reference.MissingValue:
        write_lookups(lookups, [])
        assert fault_message(lambda: velmora.run(str(lookups), str(path))) == MISSING
        return
    keys = sorted(want)
    write_lookups(lookups, keys)
    if not keys:
        assert fault_message(lambda: velmora.run(str(lookups), str(path))) == MISSING
        return
    got = {r.get_set_id(): r.get_object_termset()
           for r in velmora.run(str(lookups), str(path))}
    assert got == {"set1": want[keys[0]], **{f"s{i}": want[k] for i, k in enumerate(keys)}}


@corpus("state")
def test_state_corpus(path):
    """A pickled state loads and pickles back to the same bytes, or is
    refused with ValueError."""
    state = path.read_bytes()
    try:
        index = velmora.TermSetIndex._from_state(state)
    except ValueError:
        return
    assert index.__reduce__()[1][0] == state
    assert len(index.rank([], top=1)) == min(1, len(index))


@corpus("calibration")
def test_calibration_corpus(tmp_path, path):
    """A calibration is read (and then refused only as one made for another
    index) or refused with ValueError naming why; never anything else."""
    (tmp_path / "sets.csv").write_text("S0,a\nS1,b\n")
    (tmp_path / "closure.csv").write_text("a,a\nb,b\nb,a\n")
    index = velmora.TermSetIndex(str(tmp_path / "sets.csv"), str(tmp_path / "closure.csv"))
    with pytest.raises(ValueError, match="not a calibration|earlier version|another index"):
        index.add_calibration(path.read_bytes())
    assert index.calibrations() == []
