"""Phenopackets (v2 JSON) as profiles, through the schema's own parser."""
import json

import pytest
from cli_helpers import cli, one_line_error  # noqa: F401

import velmora

pytest.importorskip("phenopackets")
read_phenopackets = velmora.read_phenopackets



def packet(packet_id, observed, excluded=()):
    return {"id": packet_id,
            "subject": {"id": f"subject of {packet_id}", "sex": "FEMALE"},
            "phenotypicFeatures":
                [{"type": {"id": t, "label": "x"}} for t in observed]
                + [{"type": {"id": t}, "excluded": True} for t in excluded],
            "metaData": {"created": "2024-01-01T00:00:00Z", "createdBy": "lab",
                         "phenopacketSchemaVersion": "2.0"}}


@pytest.fixture
def cases(tmp_path):
    folder = tmp_path / "cases"
    folder.mkdir()
    (folder / "b.json").write_text(json.dumps(packet("PT-2", ["VPO:0000125"])))
    (folder / "a.json").write_text(json.dumps(
        packet("PT-1", ["VPO:0000042", "VPO:0000043"], excluded=["VPO:0000125"])))
    (folder / "notes.txt").write_text("not a phenopacket")
    return folder


def test_a_phenopacket_may_say_members(tmp_path):
    document = packet("PT-3", ["VPO:0000042"])
    document["phenotypicFeatures"][0]["type"]["label"] = "members"
    (tmp_path / "p.json").write_text(json.dumps(document))
    assert read_phenopackets(tmp_path / "p.json") == {"PT-3": ["VPO:0000042"]}


def test_a_family_counts_as_its_proband(tmp_path):
    family = {"id": "FAM-1", "proband": packet("PT-5", ["VPO:0000042"]),
              "relatives": [packet("PT-6", ["VPO:0000125"])],
              "metaData": packet("x", [])["metaData"]}
    (tmp_path / "f.json").write_text(json.dumps(family))
    assert read_phenopackets(tmp_path / "f.json") == {"PT-5": ["VPO:0000042"]}


def test_api_reads_observed_features_by_id(cases):
    assert read_phenopackets(cases) == {"PT-1": ["VPO:0000042", "VPO:0000043"],
                                        "PT-2": ["VPO:0000125"]}
    assert read_phenopackets([cases / "b.json"]) == {"PT-2": ["VPO:0000125"]}


def test_rank_names_profiles_by_phenopacket_id(cli, index, cases):
    status, out, err = cli("rank", "--index", index, "--phenopackets", cases,
                           "--top", "1", "--format", "json", "--measure", "rel")
    assert (status, err) == (0, "")
    assert [(p["profile_id"], p["results"][0]["set_id"])
            for p in map(json.loads, out.splitlines())] == [
        ("PT-1", "disease:skin-fragility"), ("PT-2", "disease:long-qt")]


@pytest.mark.parametrize("content, problem", [
    ('{"id": "x", "phenotypicFeatures": [{"type": {"id": "VPO:0000042"}}], '
     '"nonsense": 1}', "not a Phenopacket v2 in JSON"),
    ("[1, 2", "not a Phenopacket v2 in JSON"),
    ("[" * 100_000 + "]" * 100_000, "not a Phenopacket v2 in JSON: nested too deeply"),
    ('{"members": 5}', "not a Phenopacket v2 in JSON"),
    ("[1]", "not a Phenopacket v2 in JSON: the file holds an array, not an object"),
    ('{"id": "x", "subject": {"\\udc80": 1}}', "a string holds a lone surrogate"),
    ("", "empty file"),
    (json.dumps(packet("PT-9", [], excluded=["VPO:0000042"])),
     "phenopacket PT-9 has no observed phenotypic features"),
    (json.dumps(packet("PT-9", ["VPO:0009999"])), "unknown term in profile PT-9: VPO:0009999"),
])
def test_bad_phenopackets_are_refused(cli, index, tmp_path, content, problem):
    (tmp_path / "p.json").write_text(content)
    status, out, err = cli("rank", "--index", index, "--phenopackets",
                           tmp_path / "p.json")
    assert (status, out) == (1, "")
    assert problem in one_line_error(err) and "p.json" in err


def test_missing_path_is_a_usage_error(cli, index, tmp_path):
    status, _, err = cli("rank", "--index", index, "--phenopackets", tmp_path / "no")
    assert status == 2 and "cannot read file" in one_line_error(err)
    with pytest.raises(FileNotFoundError):
        read_phenopackets(tmp_path / "no")
