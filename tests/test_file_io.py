"""Association and closure files: what the reader accepts and rejects.

The reader is reached through ``velmora.run``.  The file under test is the
association file; a closure file that maps every expected value to itself
turns each record's object term set into exactly the set read for its key.
"""
import csv
import os
import subprocess
import sys

import pytest
import velmora
from helpers import MISSING, ERROR, fault_message


def write_identity_closure(path, terms):
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle)
        writer.writerow(["-", "-"])  # so no term starts the file
        for term in sorted(terms):
            writer.writerow([term, term])


def read_map(tmp_path, data, expected):
    """Reads `data` as an association file; the closure covers `expected`."""
    input_file = tmp_path / "associations.csv"
    input_file.write_bytes(data)
    closure_file = tmp_path / "closure.csv"
    write_identity_closure(closure_file, set().union(*expected.values()))
    records = velmora.run(str(input_file), str(closure_file))
    return {r.get_set_id(): r.get_object_termset() for r in records}


def run_fault(tmp_path, data):
    """The fault message of run() on `data` as the association file."""
    input_file = tmp_path / "associations.csv"
    input_file.write_bytes(data)
    closure_file = tmp_path / "closure.csv"
    closure_file.write_bytes(b"b,b\n")
    return fault_message(lambda: velmora.run(str(input_file), str(closure_file)))


BASIC = {"set1": {"b", "c"}, "b": {"c"}}


@pytest.mark.parametrize(
    "data",
    [
        b"set1,b\nset1,c\nb,c\n",
        b"set1,b\r\nset1,c\r\nb,c\r\n",
        b"set1,b\rset1,c\rb,c\r",
        b"set1,b\nset1,c\nb,c",  # no terminator after the last record
        b"b,c\nset1,c\nset1,b\nb,c\nset1,b\n",  # other order, repeated rows
        b"\n\r\n\rset1,b\n\n\nset1,c\r\n\r\nb,c\n\n\r",  # empty lines
        b"set1,b,x\nset1,c,y\nb,c,z\n",  # a third column is ignored
    ],
    ids=["lf", "crlf", "cr", "no-final-terminator", "order-and-repeats",
         "empty-lines", "extra-column"],
)
def test_layouts_that_yield_the_same_map(tmp_path, data):
    assert read_map(tmp_path, data, BASIC) == BASIC


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"set1,\n", {"set1": {""}}),
        (b"set1, b \n", {"set1": {" b "}}),
        (b'"x,y",z\nset1,z\n', {"x,y": {"z"}, "set1": {"z"}}),
        (b'"a""b",z\nset1,z\n', {'a"b': {"z"}, "set1": {"z"}}),
        (b'set1,"b\r\nc,d"\n', {"set1": {"b\r\nc,d"}}),
        (b'set1,"b"c\n', {"set1": {"bc"}}),  # bytes after the closing quote
        (b'set1,"b"""\n', {"set1": {'b"'}}),
        (b'set1,""\n', {"set1": {""}}),
        (b'set1,b"c"\n', {"set1": {'b"c"'}}),  # a quote inside is data
        (b' "set1",b\n"set1",c\n', {' "set1"': {"b"}, "set1": {"c"}}),
        (b'set1,"b\nc', {"set1": {"b\nc"}}),  # unclosed quote runs to the end
        (b"\xef\xbb\xbfset1,b\n", {"set1": {"b"}}),
        (b"set1,\xef\xbb\xbfb\n", {"set1": {"\ufeffb"}}),
        (b"subject,object\nset1,b\n", {"subject": {"object"}, "set1": {"b"}}),
        (b"set1,b\nSet1,b\n", {"set1": {"b"}, "Set1": {"b"}}),
        ("set1,Ångström\nset1,κ😀\n".encode(), {"set1": {"Ångström", "κ😀"}}),
    ],
    ids=["empty-value", "blanks-kept", "quoted-comma", "doubled-quote",
         "quoted-line-break", "after-quote", "quote-at-end", "empty-quoted",
         "inner-quote", "quote-not-first", "unclosed-quote", "bom",
         "bom-elsewhere", "no-header", "case-sensitive", "non-ascii"],
)
def test_field_rules(tmp_path, data, expected):
    assert read_map(tmp_path, data, expected) == expected


def test_records_across_buffer_boundaries(tmp_path):
    # Quoted fields, doubled quotes and CR LF pairs land on every offset of
    # the read buffer somewhere in this file.
    expected = {"set1": {"v"}}
    lines = [b"set1,v"]
    for i in range(3000):
        key, value = f"k{i}", f'v,"{i}"\r\n' + "x" * (i % 7)
        expected[key] = {value}
        quoted = value.replace('"', '""')
        lines.append(f'{key},"{quoted}"'.encode())
    data = b"\r\n".join(lines) + b"\r\n"
    assert len(data) > 4 * 8192
    assert read_map(tmp_path, data, expected) == expected


@pytest.mark.parametrize(
    "data, fragments",
    [
        (b"set1,b\nc\n", ["unequal field counts", "expected 2", "found 1",
                          "record 2", "line 2", "byte offset 7"]),
        (b"set1,b\r\n\r\nset1,b,c\r\n",
         ["unequal field counts", "expected 2", "found 3", "record 2",
          "line 3", "byte offset 10"]),
        (b"set1,b\n \n", ["unequal field counts", "found 1"]),
        (b"set1,b\nset1,\xff\n", ["invalid UTF-8", "field 2", "record 2",
                                  "line 2", "byte offset 7"]),
        (b'"x\ny",b\n\xc0\xaf,b\n', ["invalid UTF-8", "field 1", "record 2",
                                     "line 3", "byte offset 8"]),
        (b"set1,\xed\xa0\x80\n", ["invalid UTF-8", "record 1"]),  # surrogate
        (b"set1,\xe0\x80\x80\n", ["invalid UTF-8"]),  # overlong forms
        (b"set1,\xe0\x9f\xbf\n", ["invalid UTF-8"]),
        (b"set1,\xf0\x80\x80\x80\n", ["invalid UTF-8"]),
        (b"set1,\xf0\x8f\xbf\xbf\n", ["invalid UTF-8"]),
        (b"set1,\xf4\x90\x80\x80\n", ["invalid UTF-8"]),  # above U+10FFFF
        (b"set1,b\xe2\x82\n", ["invalid UTF-8"]),  # truncated sequence
        (b"\xef\xbb,b\n", ["invalid UTF-8"]),  # part of a byte-order mark
        (b"set1,b,\xff\n", ["invalid UTF-8", "field 3"]),  # ignored column too
    ],
    ids=["fewer-fields", "more-fields", "blank-line", "ff-byte", "overlong",
         "surrogate", "overlong-e0-80", "overlong-e0-9f", "overlong-f0-80",
         "overlong-f0-8f", "too-large", "truncated", "partial-bom", "third-column"],
)
def test_reader_errors_name_kind_and_position(tmp_path, data, fragments):
    message = run_fault(tmp_path, data)
    assert message.startswith(ERROR)
    for fragment in fragments:
        assert fragment in message


@pytest.mark.parametrize("data", [b"set1\n", b"\n\nset1", b'"set1,b"\nx,y\n'])
def test_single_field_first_record_is_a_missing_value(tmp_path, data):
    input_file = tmp_path / "associations.csv"
    input_file.write_bytes(data)
    assert fault_message(lambda: velmora.run(str(input_file), str(input_file))) == MISSING


def test_missing_file_message(tmp_path):
    path = str(tmp_path / "nope" / "associations.csv")
    assert fault_message(lambda: velmora.run(path, path)) == (
        f"Failed to open file: {path} No such file or directory (os error 2)")


@pytest.mark.parametrize(
    "path, message",
    [
        ("", "Failed to open file:  No such file or directory (os error 2)"),
        ("a\0b.csv", "Failed to open file: a\0b.csv Invalid argument (os error 22)"),
    ],
)
def test_paths_the_os_cannot_open(path, message):
    assert fault_message(lambda: velmora.run(path, path)) == message


def test_directory_fails_when_read(tmp_path):
    message = fault_message(lambda: velmora.run(str(tmp_path), str(tmp_path)))
    assert message.startswith(ERROR)
    assert "input/output error" in message
    assert f"({os.strerror(21)}" not in message  # the text, then its number
    assert f"{os.strerror(21)} (os error 21)" in message


def test_unreadable_file(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked.csv"
    path.write_bytes(b"set1,b\n")
    path.chmod(0)
    assert fault_message(lambda: velmora.run(str(path), str(path))) == (
        f"Failed to open file: {path} Permission denied (os error 13)")


def test_unquoted_records_across_buffer_boundaries(tmp_path):
    # Unquoted records of varying length, with multi-byte characters and all
    # three line ends, so that field ends, CR LF pairs and UTF-8 sequences are
    # split across reads at every offset somewhere in this file.
    expected = {"set1": {"v"}}
    lines = [b"set1,v\n"]
    chars = ["a", "é", "€", "😀"]
    for i in range(4000):
        key = f"k{i}"
        value = "".join(chars[(i + j) % 4] for j in range(i % 13))
        expected[key] = {value}
        ending = (b"\n", b"\r\n", b"\r")[i % 3]
        lines.append(f"{key},{value}".encode() + ending)
    data = b"".join(lines)
    assert len(data) > 4 * 8192
    assert read_map(tmp_path, data, expected) == expected


@pytest.mark.parametrize("start", [100, 8187, 8190, 8192, 8193])
def test_invalid_utf8_position_near_buffer_boundary(tmp_path, start):
    # Short records up to `start`, then a bad one.
    data = b"set1,v\n"
    while start - len(data) >= 12:
        data += b"k%04d,v\n" % len(data)
    data += b"p" * (start - len(data) - 3) + b",v\n"
    data += b"bad,x\xffy\n" + b"k,v\n" * 10
    assert data.index(b"bad") == start
    records = data[:start].count(b"\n") + 1
    input_file = tmp_path / "associations.csv"
    input_file.write_bytes(data)
    closure_file = tmp_path / "closure.csv"
    closure_file.write_bytes(b"v,v\n")
    message = fault_message(lambda: velmora.run(str(input_file), str(closure_file)))
    for fragment in ["invalid UTF-8 in field 2 (at byte 1 of the field)",
                     f"record {records} at line {records}, byte offset {start}"]:
        assert fragment in message


LIMIT = 16 * 1024 * 1024  # the longest record read, line break included


def record_of_length(length):
    """set1,b and an ignored third field, `length` bytes with the LF."""
    head = b"set1,b,"
    return head + b"x" * (length - len(head) - 1) + b"\n"


@pytest.mark.parametrize(
    "data, position",
    [
        (record_of_length(LIMIT + 1), "record 1 at line 1, byte offset 0"),
        # Fields of nothing: the bound is on bytes read, not bytes kept.
        (b"set1,b\n" + b"," * (LIMIT + 1), "record 2 at line 2, byte offset 7"),
        (b'set1,"b' + b"x" * LIMIT, "record 1 at line 1, byte offset 0"),
    ],
    ids=["third-field", "commas", "unclosed-quote"],
)
def test_a_record_longer_than_the_limit_is_refused(tmp_path, data, position):
    assert run_fault(tmp_path, data) == (f"{ERROR}record too long: more than {LIMIT} bytes in "
                       f"{position}")


def test_a_record_of_the_limit_is_read(tmp_path):
    data = record_of_length(LIMIT)
    assert read_map(tmp_path, data, {"set1": {"b"}}) == {"set1": {"b"}}


@pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="needs /dev/zero")
@pytest.mark.parametrize("load", ["run", "TermSetIndex"])
def test_endless_record_is_refused(tmp_path, load):
    """Read in a child whose memory is capped (unless sanitizers, which map
    terabytes, are loaded): without the bound, /dev/zero fills memory."""
    closure_file = tmp_path / "closure.csv"
    closure_file.write_bytes(b"b,b\n")
    script = (
        "import os, resource, sys, velmora\n"
        "if 'asan' not in os.environ.get('LD_PRELOAD', ''):\n"
        "    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "try:\n"
        f"    velmora.{load}('/dev/zero', sys.argv[1])\n"
        "except BaseException as error:\n"
        "    print(type(error).__name__, error)\n")
    done = subprocess.run([sys.executable, "-c", script, str(closure_file)],
                          capture_output=True, text=True, timeout=300)
    assert done.stdout.startswith(
        f"FaultException {ERROR}record too long: more than {LIMIT} bytes"), (
        done.stdout + done.stderr)
