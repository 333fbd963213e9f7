"""`velmora download` against a mirror served on the loopback address: the
release layout, the cache, the recorded checksums and the way on to
`velmora prepare`.  Nothing here reaches beyond 127.0.0.1."""
import hashlib
import http.server
import threading
from pathlib import Path

import pytest

import velmora
from cli_helpers import HPOA_HEADER, ONTOLOGY, cli, hpoa_row, one_line_error  # noqa: F401

pytest.importorskip("pooch")

OLD, NEW = "2025-01-16", "2025-02-01"


def release_files(release):
    obo = ONTOLOGY.replace("format-version: 1.2\n",
                           f"format-version: 1.2\ndata-version: hp/releases/{release}\n")
    hpoa = (f"#date: {release}\n" + HPOA_HEADER + hpoa_row("OMIM:1", "T:D")
            + hpoa_row("OMIM:2", "T:C"))
    genes = "ncbi_gene_id\tgene_symbol\thpo_id\n1\tG1\tT:D\n"
    return {"hp.obo": obo, "phenotype.hpoa": hpoa,
            "genes_to_phenotype.txt": genes}


class Mirror:
    """A folder laid out as the HPO releases page, served over HTTP on
    127.0.0.1, with the paths it was asked for."""

    def __init__(self, root: Path):
        self.root = root
        self.requests: list[str] = []
        for release in (OLD, NEW):
            self.put(f"download/v{release}", release_files(release))
        self.put("latest/download", {"hp.obo": release_files(NEW)["hp.obo"]})
        mirror = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root), **kwargs)

            def do_GET(self):
                mirror.requests.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       daemon=True)
        self.thread.start()

    def put(self, folder, files):
        (self.root / folder).mkdir(parents=True, exist_ok=True)
        for name, text in files.items():
            (self.root / folder / name).write_text(text)


@pytest.fixture
def mirror(tmp_path):
    served = Mirror(tmp_path / "mirror")
    yield served
    served.server.shutdown()
    served.server.server_close()


@pytest.fixture
def download(cli, mirror, tmp_path):
    cache = tmp_path / "cache"
    return lambda *argv: cli("download", "--url", mirror.url, "--cache",
                             cache, *argv)


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


@pytest.mark.parametrize("release, expected", [(OLD, OLD), ("latest", NEW)])
def test_a_release_lands_in_the_cache_with_its_checksums(
        download, mirror, tmp_path, release, expected):
    status, out, err = download("--release", release)
    assert status == 0, err
    folder = tmp_path / "cache" / "hpo" / expected
    files = release_files(expected)
    assert out.splitlines() == [str(folder / name) for name in files]
    for name, text in files.items():
        assert (folder / name).read_text() == text
    sums = (folder / "SHA256SUMS").read_text().splitlines()
    assert sorted(sums) == sorted(f"{sha(text)}  {name}"
                                  for name, text in files.items())
    assert f"HPO release {expected}" in err

    # Again: every file comes from the cache (latest asks for hp.obo only,
    # to learn which release is the newest).
    asked = len(mirror.requests)
    assert download("--release", release)[0] == 0
    again = mirror.requests[asked:]
    assert again == ([] if release == OLD else ["/latest/download/hp.obo"])


def test_prepare_follows_and_the_index_ranks(download, tmp_path):
    out = tmp_path / "hpo"
    status, _, err = download("--prepare", out)
    assert status == 0, err
    index = velmora.TermSetIndex.from_dir(out)
    assert index.rank(["T:D"], top=1)[0][0] == "OMIM:1"
    assert NEW in repr(index)


def test_a_changed_cached_file_is_fetched_again(download, tmp_path):
    assert download("--release", OLD)[0] == 0
    cached = tmp_path / "cache" / "hpo" / OLD / "phenotype.hpoa"
    cached.write_text("tampered\n")
    assert download("--release", OLD)[0] == 0
    assert cached.read_text() == release_files(OLD)["phenotype.hpoa"]


def test_a_mirror_serving_other_bytes_is_refused(download, mirror, tmp_path):
    assert download("--release", OLD)[0] == 0
    cached = tmp_path / "cache" / "hpo" / OLD / "hp.obo"
    cached.unlink()
    mirror.put(f"download/v{OLD}", {"hp.obo": "format-version: 1.2\n"})
    status, _, err = download("--release", OLD)
    assert status == 1
    line = one_line_error(err)
    assert "hp.obo" in line and "SHA-256" in line
    assert not cached.exists()


def test_checksums_given_are_enforced(download, tmp_path):
    sums = tmp_path / "sums.txt"
    sums.write_text(f"{'0' * 64}  phenotype.hpoa\n")
    status, _, err = download("--release", OLD, "--checksums", sums)
    assert status == 1
    assert "phenotype.hpoa" in one_line_error(err)
    files = release_files(OLD)
    sums.write_text("".join(f"{sha(t)} *{n}\n" for n, t in files.items()))
    assert download("--release", OLD, "--checksums", sums)[0] == 0


@pytest.mark.parametrize("release, status, words", [
    ("2024-13-99", 1, ["404", "no such release"]),
    ("v2025", 2, ["--release", "2025-01-16"]),
])
def test_a_release_that_is_not_there_is_one_line(download, release, status,
                                                 words):
    got, out, err = download("--release", release)
    assert got == status and out == ""
    line = one_line_error(err)
    assert all(word in line for word in words), line


def test_latest_needs_a_data_version(download, mirror):
    mirror.put("latest/download", {"hp.obo": ONTOLOGY})
    status, _, err = download()
    assert status == 1
    assert "data-version" in one_line_error(err)
