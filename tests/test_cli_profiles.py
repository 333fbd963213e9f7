"""velmora rank --profiles: profile tables as labs write them, read right or
refused with one line and no output."""
import json
from pathlib import Path

import pytest
from cli_helpers import cli, one_line_error  # noqa: F401

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
HPOA = EXAMPLES / "annotations.hpoa"
# Blistering, Hyperkeratosis; Prolonged QT interval (VPO:0000126 is its alt_id)
A, B, QT = "VPO:0000042", "VPO:0000043", "VPO:0000125"


@pytest.fixture(scope="module")
def index(tmp_path_factory):
    out = tmp_path_factory.mktemp("index")
    from velmora_cli.main import main
    assert main(["prepare", "--ontology", str(EXAMPLES / "ontology.obo"),
                 "--annotations", str(HPOA), "--out", str(out)]) == 0
    return out


def ranked(cli, index, tmp_path, text, *options):
    """{profile id: sorted terms ranked} and stderr, for a table `text`."""
    path = tmp_path / "profiles"
    path.write_text(text)
    status, out, err = cli("rank", "--index", index, "--profiles", path,
                           "--top", "1", "--format", "json", *options)
    assert status == 0, err
    return [json.loads(line)["profile_id"] for line in out.splitlines()], err


TWO = {"PT-1": [A, B], "PT-2": [QT]}


@pytest.mark.parametrize("text, options", [
    (f"PT-1\t{A}\nPT-1\t{B}\nPT-2\t{QT}\n", ()),                      # long TSV
    (f"patient_id\thpo_id\nPT-1\t{A}\nPT-2\t{QT}\nPT-1\t{B}\n", ()),  # with header
    (f"PT-1, {A}\nPT-1 ,{B}\n\nPT-2,{QT}\n", ()),                     # blanks trimmed
    (f"PT-1,{A};{B}\nPT-2,{QT}\n", ()),                               # wide, ';'
    (f"PT-1,{A},{B}\nPT-2,{QT}\n", ()),                               # wide, fields
    (f"PT-1\t{A} | {B}\nPT-2\t{QT}\n", ()),
    (f"PT-1 {A} {B}\nPT-2 {QT}\n", ()),                               # blanks only
    (f"PT-1,{A},Blistering,observed\nPT-1,{B},Hyperkeratosis,observed\n"
     f"PT-2,{QT},Prolonged QT interval,observed\nPT-2,{A},Blistering,excluded\n", ()),
    (f"sample;phenotype;note\nPT-1;{A};x\nPT-1;{B};y\nPT-2;{QT};z\n", ("--sep", ";")),
    (f"x,y,z\n{A},PT-1,1\n{B},PT-1,2\n{QT},PT-2,3\n",
     ("--id-column", "y", "--term-column", "1")),
    (f"PT-1\tblistering\nPT-1\tHyperkeratosis\nPT-2\tvpo:125\n", ()),  # normalised
], ids=["long", "header", "blanks", "wide-semicolon", "wide-fields", "wide-pipe",
        "blank-separated", "label-and-status", "sep", "named-columns", "names"])
def test_tables_are_read_with_their_ids(cli, index, tmp_path, text, options):
    ids, _ = ranked(cli, index, tmp_path, text, *options)
    assert ids == ["PT-1", "PT-2"]


@pytest.mark.parametrize("encoding", ["utf-16", "utf-16-le", "utf-16-be"])
def test_a_utf16_table_is_read_by_its_byte_order_mark(cli, index, tmp_path,
                                                       encoding):
    # Excel's "Unicode text": UTF-16 with a byte-order mark, CRLF
    text = f"patient_id\thpo_id\r\nPT-1\t{A}\r\nPT-1\t{B}\r\nPT-2\t{QT}\r\n"
    mark = "\ufeff" if encoding != "utf-16" else ""
    (tmp_path / "t.txt").write_bytes((mark + text).encode(encoding))
    (tmp_path / "t.tsv").write_text(text)
    read = [cli("rank", "--index", index, "--profiles", tmp_path / name,
                "--format", "tsv") for name in ("t.txt", "t.tsv")]
    assert read[0] == read[1] and read[0][0] == 0


def test_profiles_of_a_table_match_the_single_profile_ranking(cli, index, tmp_path):
    text = f"patient\thpo_id\tlabel\nPT-1\t{A}\tBlistering\nPT-1\t{B}\tHyper\n"
    (tmp_path / "t.tsv").write_text(text)
    _, many, _ = cli("rank", "--index", index, "--profiles", tmp_path / "t.tsv",
                     "--format", "json", "--top", "0")
    _, one, _ = cli("rank", "--index", index, "--profile", f"{A},{B}",
                    "--format", "json", "--top", "0")
    assert json.loads(many)["results"] == json.loads(one)


def test_excluded_rows_leave_the_profile(cli, index, tmp_path):
    text = f"id,term,status\nPT-1,{A},observed\nPT-1,{QT},excluded\n"
    (tmp_path / "t.csv").write_text(text)
    _, many, _ = cli("rank", "--index", index, "--profiles", tmp_path / "t.csv",
                     "--format", "json", "--top", "0")
    _, one, _ = cli("rank", "--index", index, "--profile", A, "--excluded", QT,
                    "--format", "json", "--top", "0")
    assert json.loads(many)["results"] == json.loads(one)


def test_lines_of_terms_are_named_by_line_and_a_typo_is_named(cli, index, tmp_path):
    ids, _ = ranked(cli, index, tmp_path, f"{A},{B}\n\n{QT}\n")
    assert ids == ["1", "3"]
    (tmp_path / "typo").write_text(f"VPO:00000422,{B}\n{QT}\n")
    status, out, err = cli("rank", "--index", index, "--profiles", tmp_path / "typo")
    assert (status, out) == (1, "")
    assert one_line_error(err).endswith(
        "typo:1: unknown term in profile 1: VPO:00000422 (not in the index; "
        "did you mean VPO:0000022 Abnormal renal size, VPO:0000042 Blistering?)"
        "; --on-unknown skip leaves unknown terms out")


def test_changes_are_said_once_and_refused_with_strict(cli, index, tmp_path):
    text = f"PT-1\tblistering\nPT-1\tVPO:126\nPT-2\tVPO:126\n"
    _, err = ranked(cli, index, tmp_path, text)
    assert one_line_error(err) == (
        "velmora rank: read 2 terms as the index's ids: 'blistering' as "
        "VPO:0000042, 'VPO:126' as VPO:0000125 (--strict refuses them)")
    status, out, err = cli("rank", "--index", index, "--profiles",
                           tmp_path / "profiles", "--strict")
    assert (status, out) == (1, "")
    assert one_line_error(err).endswith(
        "profiles:1: unknown terms in profile PT-1: blistering (written as "
        "VPO:0000042, Blistering), VPO:126 (retired: use VPO:0000125, "
        "Prolonged QT interval) at line 2")


@pytest.mark.parametrize("text, options, status, problem", [
    ("", (), 1, "profiles: no profiles: the file is empty"),
    ("\n# only a comment\n  \n", (), 1, "no profiles: the file is empty"),
    ("patient_id\thpo_id\n", (), 1, "profiles:1: no profiles: only a header row"),
    (HPOA.read_text(), (), 1, "this is an annotation file"),
    (json.dumps({"id": "PT-1", "phenotypicFeatures": [{"type": {"id": A}}]},
                indent=2), (), 1, "profiles: this is JSON (a phenopacket?), "
     "not a profile table: give phenopackets to --phenopackets"),
    ('\ufeff[{"id": "PT-1"}]', (), 1, "this is JSON (a phenopacket?)"),
    (f"PT-1,{A},x\nPT-2,{QT}\n", (), 1,
     "profiles:2: ragged table: 2 fields where line 1 has 3"),
    (f"PT-1,{A},{B},x\nPT-2,{QT},{A},y\n", (), 1,
     "profiles:1: cannot tell which column holds the terms (several columns "
     "hold terms): say --term-column"),
    (f"{A},{B}\nPT-2,{QT}\n", (), 1,
     "profiles:2: some lines start with a term (line 1) and some with a "
     "profile id (line 2)"),
    (f"Subject code,Finding,Seen by\nS1,{A},x\nS2,{B},y\n", (), 1,
     "profiles:1: cannot tell which column holds the terms (no column holds "
     "terms of the index; line 1 holds none: if it is a header row, name its "
     "columns): say --term-column NAME_OR_NUMBER (and --id-column)"),
    (f"PT-1,{A},excluded\n", (), 1, "profiles:1: profile PT-1 has only excluded terms"),
    (f'id,terms\nPT-1,"{A}\n{B}"\nPT-2,VPO:9999999\n', (), 1,
     "profiles:4: unknown term in profile PT-2"),
    (f"id\thpo_id\tstatus\nPT-1\t{A}\tobserved\nPT-1\t{B}\tsuspected\n", (), 1,
     "profiles:3: status 'suspected' is neither observed nor excluded (say "
     "observed, present, yes, ... or excluded, absent, no, ruled out, ...; "
     "a term not looked for has no row)"),
    (f",{A}\n", (), 1, "profiles:1: a row without a profile id"),
    (f"patient,terms\nPT-1,{A}\n", ("--term-column", "hpo"), 2,
     "--term-column: no column named 'hpo' in the header (patient, terms)"),
    (f"PT-1,{A}\n", ("--term-column", "hpo"), 2, "give a column number"),
    (f"PT-1,{A}\n", ("--term-column", "3"), 1,
     "profiles:1: 2 fields where the profile id and term need 3"),
    (f"PT-1,{A}\n", ("--sep", "::"), 2, "--sep: --sep must be one character"),
    (f"PT-1,{A}\n", ("--top", "-5"), 2, "--top: --top must be 0 (all) or more"),
    ("PT-1,\xff\n".encode("latin-1"), (), 1,
     "profiles:1: not valid UTF-8 (save it as UTF-8"),
    # an unknown term at its own line, naming its profile; the next with its line
    (f"patient\thpo\nPT-1\t{A}\nPT-2\t{QT}\nPT-1\tVPO:9999999\nPT-1\tVPO:8888888\n",
     (), 1, "profiles:4: unknown terms in profile PT-1: VPO:9999999 (not in the "
     "index), VPO:8888888 (not in the index) at line 5; --on-unknown skip "
     "leaves unknown terms out"),
], ids=["empty", "blank", "header-only", "hpoa", "json", "json-array", "ragged", "two-term-columns",
        "mixed-lines", "unknown-header", "all-excluded", "after-cell-lines", "unknown-status", "no-id", "no-such-column",
        "name-without-header", "short-row", "bad-sep", "negative-top", "utf8",
        "unknown-term-lines"])
def test_bad_tables_are_refused_in_one_line(cli, index, tmp_path, text, options,
                                           status, problem):
    path = tmp_path / "profiles"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    result = cli("rank", "--index", index, "--profiles", path, *options)
    assert result[:2] == (status, "")
    assert problem in one_line_error(result[2])


@pytest.fixture(scope="module")
def normalizer(index):
    import velmora
    from velmora._index_dir import dir_of

    found = velmora.TermSetIndex.from_dir(index)
    return dir_of(found).normalizer(found)


def read_table(tmp_path, normalizer, text, **options):
    from velmora_cli.inputs.tables import ProfileTable

    path = tmp_path / "profiles"
    path.write_text(text, newline="")
    table = ProfileTable(str(path), normalizer, **options)
    return {p.profile_id: p.terms for p in table.profiles}, table.notes


CARDIO = "Dilated cardiomyopathy"
GAIT = "VPO:0000320"


@pytest.mark.parametrize("text, profiles", [
    # a yes/no column that a header names otherwise is ignored, not a status
    (f"patient,hpo_id,consanguineous\nPT-1,{A},yes\nPT-1,{B},no\nPT-2,{QT},no\n",
     {"PT-1": [A, B], "PT-2": [QT]}),
    (f"patient,hpo_id,status\nPT-1,{A},yes\nPT-1,{B},no\nPT-2,{QT},1\n",
     {"PT-1": [A], "PT-2": [QT]}),
    # a clinician's words for a term looked for and not found
    (f"patient,hpo_id,status\nPT-1,{A},Observed\nPT-1,{B},ruled out\n"
     f"PT-2,{QT},positive\nPT-2,{A},Negative\nPT-2,{B},\n",
     {"PT-1": [A], "PT-2": [QT, B]}),
    # under a column named for exclusion, a yes excludes
    (f"patient,hpo_id,excluded\nPT-1,{A},no\nPT-1,{B},yes\nPT-2,{QT},excluded\n"
     f"PT-2,{A},observed\n", {"PT-1": [A], "PT-2": [A]}),
    # a line that is one name, and a first term written with a separator
    (f"{CARDIO}\n{QT}\n", {"1": [CARDIO], "2": [QT]}),
    (f"{GAIT};  Ataxia\n{QT}\n", {"1": [GAIT, "Ataxia"], "2": [QT]}),
    (f"Gait ataxia {A}\n{QT}\n", {"1": [f"Gait ataxia {A}"], "2": [QT]}),
    # lines end at line ends only; other breaks are blanks inside a field
    (f"PT-1\t{A}\u2028{B}\nPT-2\t{QT}\x0c\x85\n", {"PT-1": [A, B], "PT-2": [QT]}),
    # a European export: ';' between fields, ', ' between terms
    (f"patient;hpo_terms\nPT-1;{A}, {B}\nPT-2;{QT}\n", {"PT-1": [A, B], "PT-2": [QT]}),
    (f"PT-1;{A},{B}\nPT-2;{QT},{A}\n", {"PT-1": [A, B], "PT-2": [QT, A]}),
    (f"PT-1,{A};{B}\nPT-2,{QT}\n", {"PT-1": [A, B], "PT-2": [QT]}),
    # a cell of several lines (Alt+Enter in a spreadsheet), quoted
    (f'patient,terms\r\nPT-1,"{A}\n{B}"\r\nPT-2,{QT}\r\n',
     {"PT-1": [A, B], "PT-2": [QT]}),
    (f'patient\tterms\nPT-1\t"{A}\r\n{B}"\nPT-2\t"{QT}"\n',
     {"PT-1": [A, B], "PT-2": [QT]}),
    (f'patient,terms\nPT-1,"{CARDIO}\r\nAtaxia"\n',  # names a line each
     {"PT-1": [CARDIO, "Ataxia"]}),
    (f'PT-1,"{A}\nPT-2,{QT}\n', {"PT-1": [A], "PT-2": [QT]}),  # a stray quote
    (f'PT-1,"{A}\nPT-2,"{QT}\n', {"PT-1": [A], "PT-2": [QT]}),  # two
    # a clinic's export: column names with blanks, a record number for id
    (f"MRN,HPO Term ID,HPO Term Name\n1001,{A},Blistering\n1001,{B},x\n"
     f"1002,{QT},Prolonged QT interval\n", {"1001": [A, B], "1002": [QT]}),
], ids=["yes-no-named-otherwise", "yes-no-status", "status-words", "excluded-yes", "one-name", "separator-in-word",
        "name-then-id", "line-ends", "semicolon-table", "semicolon-wide",
        "comma-wide", "cell-lines-csv", "cell-lines-tsv", "cell-lines-names",
        "stray-quote", "stray-quotes", "record-number"])
def test_tables_read_as_written(tmp_path, normalizer, text, profiles):
    assert read_table(tmp_path, normalizer, text)[0] == profiles


def test_an_ignored_column_is_said(tmp_path, normalizer):
    _, notes = read_table(tmp_path, normalizer,
                          f"patient,hpo_id,consanguineous\nPT-1,{A},yes\n")
    assert notes == ["profile ids from column 1 (patient), terms from column "
                     "2 (hpo_id); ignored column 3 (consanguineous)"]


@pytest.mark.parametrize("text, problem", [
    (f"PT-1,{A},yes\nPT-1,{B},no\n", "profiles:1: column 3 holds only yes/no "
     "values (no, yes): is it each term's status, or something else? Add a "
     "header row"),
    (f"PT-1;{A},{B}\nPT-2;{QT},{A}\nP,3;{A}\n", "profiles:1: cannot tell the "
     "table's separator: every line holds ',' and ';'; say which with "
     "--sep ',' or --sep ';'"),
], ids=["yes-no-without-header", "two-separators"])
def test_ambiguous_tables_are_refused(cli, index, tmp_path, text, problem):
    (tmp_path / "profiles").write_text(text)
    status, out, err = cli("rank", "--index", index, "--profiles",
                           tmp_path / "profiles")
    assert (status, out) == (1, "")
    assert problem in one_line_error(err)


def test_a_pipe_or_device_is_not_read(cli, index, tmp_path):
    # A pipe stands for /dev/zero, which a fault would read without end.
    import os
    os.mkfifo(tmp_path / "pipe")
    status, _, err = cli("rank", "--index", index, "--profiles", tmp_path / "pipe")
    assert status == 2 and "not a regular file" in one_line_error(err)


def test_on_unknown_skip_leaves_out_terms_and_emptied_profiles(cli, index, tmp_path):
    (tmp_path / "t.tsv").write_text(
        f"PT-1\t{A}\nPT-1\thttp://purl.obolibrary.org/obo/VPO_9999999\n"
        f"PT-2\tVPO:8888888\nPT-3\t{QT}\nPT-1\tVPO:7777777\n")
    status, out, err = cli("rank", "--index", index, "--profiles", tmp_path / "t.tsv",
                           "--on-unknown", "skip", "--format", "json", "--top", "0")
    assert status == 0
    path = tmp_path / "t.tsv"
    assert one_line_error(err) == (
        f"velmora rank: skipped 3 unknown terms: "
        f"'http://purl.obolibrary.org/obo/VPO_9999999' ({path}:2, profile PT-1), "
        f"'VPO:7777777' ({path}:5, profile PT-1), "
        f"'VPO:8888888' ({path}:3, profile PT-2); left out 1 profile without a "
        "known term: PT-2")
    rows = {p["profile_id"]: p["results"] for p in map(json.loads, out.splitlines())}
    _, one, _ = cli("rank", "--index", index, "--profile", A, "--format", "json",
                    "--top", "0")
    assert list(rows) == ["PT-1", "PT-3"] and rows["PT-1"] == json.loads(one)
    status, _, err = cli("rank", "--index", index, "--profile", "VPO:8888888",
                         "--on-unknown", "skip")
    assert status == 2 and "no term of the profile is in the index" in err


# Names that hold the separators themselves, as about 90 of the HPO's do.
SOFT, MALE, LOW = "HP:0001027", "HP:0000033", "HP:0001252"


@pytest.fixture(scope="module")
def comma_names():
    from velmora._normalize import Normalizer

    return Normalizer({SOFT, MALE, LOW}, names={
        SOFT: "Soft, doughy skin", MALE: "Ambiguous genitalia, male",
        LOW: "Hypotonia"}, synonyms={MALE: ["Ambiguous genitalia; male"]})


@pytest.mark.parametrize("cell, terms", [
    ("Soft, doughy skin", ["Soft, doughy skin"]),
    ("soft,  doughy skin ", ["soft,  doughy skin"]),
    ("Soft, doughy skin; Hypotonia", ["Soft, doughy skin", "Hypotonia"]),
    ("Hypotonia, ambiguous genitalia, male,Soft, doughy skin",
     ["Hypotonia", "ambiguous genitalia, male", "Soft, doughy skin"]),
    ("Ambiguous genitalia; male|HP:0001252",
     ["Ambiguous genitalia; male", "HP:0001252"]),
    (f"{SOFT} (Soft, doughy skin), {LOW}", [f"{SOFT} (Soft, doughy skin)", LOW]),
    (f"{SOFT},{LOW}", [SOFT, LOW]),
    ("Soft, hypotonia", ["Soft", "hypotonia"]),
], ids=["whole", "blanks", "then-another", "several", "synonym", "labelled",
        "ids", "no-such-name"])
def test_names_holding_a_separator_are_read_whole(comma_names, cell, terms):
    from velmora_cli.inputs.tables import split_terms

    assert split_terms(cell, comma_names) == terms


@pytest.mark.parametrize("text", [
    'patient,phenotype\nP1,"Soft, doughy skin"\nP1,Hypotonia\n'
    'P2,"Ambiguous genitalia, male"\n',
    "patient\tphenotype\nP1\tSoft, doughy skin\nP1\tHypotonia\n"
    "P2\tAmbiguous genitalia, male\n",
], ids=["csv-quoted", "tsv"])
def test_a_long_table_of_names_holding_commas(tmp_path, comma_names, text):
    assert read_table(tmp_path, comma_names, text)[0] == {
        "P1": ["Soft, doughy skin", "Hypotonia"], "P2": ["Ambiguous genitalia, male"]}


# The HPO names terms as tables name their columns: HP:0003674 "Onset",
# HP:0040285 "Excluded", HP:0040279 "Frequency".
ONSET, EXCLUDED_CLASS, FREQUENCY = "HP:0003674", "HP:0040285", "HP:0040279"


@pytest.fixture(scope="module")
def column_names():
    from velmora._normalize import Normalizer

    return Normalizer({ONSET, EXCLUDED_CLASS, FREQUENCY, LOW, SOFT}, names={
        ONSET: "Onset", EXCLUDED_CLASS: "Excluded", FREQUENCY: "Frequency",
        LOW: "Hypotonia", SOFT: "Soft, doughy skin"})


@pytest.mark.parametrize("text, profiles", [
    (f"id,term,excluded\nP1,{LOW},no\nP1,{SOFT},yes\nP2,{SOFT},no\n",
     {"P1": [LOW], "P2": [SOFT]}),
    (f"patient\thpo_id\tonset\nP1\t{LOW}\tchildhood\nP2\t{SOFT}\t\n",
     {"P1": [LOW], "P2": [SOFT]}),
    (f"sample_id,hpo_id,frequency,onset\nP1,{LOW},1/2,birth\n",
     {"P1": [LOW]}),
    # no id and term columns named: a first row of terms is data
    (f"P1,Onset\nP2,{LOW}\n", {"P1": ["Onset"], "P2": [LOW]}),
], ids=["excluded", "onset", "frequency-onset", "headerless"])
def test_a_header_naming_columns_as_terms_are_named_is_a_header(
        tmp_path, column_names, text, profiles):
    assert read_table(tmp_path, column_names, text)[0] == profiles
