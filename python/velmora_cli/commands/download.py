"""`velmora download`: an HPO release's files into a cache directory, checked
by their SHA-256, and on to `velmora prepare` if asked.

The files of a release are kept in CACHE/hpo/RELEASE/.  The first download
of a file records its SHA-256 in that folder's SHA256SUMS; every later use
checks the file against it (and a --checksums file, when given, is checked
first), so a cached file that changed or a mirror that serves other bytes
is refused rather than ranked.  'latest' is resolved to a named release by
the data-version line of the newest hp.obo, so a cache never mixes two
releases.
"""
from __future__ import annotations

import argparse
import hashlib
import os
import re
import sys
import tempfile
from pathlib import Path
from typing import Any

from velmora._errors import USAGE_ERROR, InputError

# Where the HPO project publishes its releases; VELMORA_HPO_URL (or --url)
# names a mirror laid out alike: URL/download/vRELEASE/FILE and
# URL/latest/download/FILE.
RELEASES_URL = ("https://github.com/obophenotype/"
                "human-phenotype-ontology/releases")
ONTOLOGY, ANNOTATIONS, GENES = ("hp.obo", "phenotype.hpoa",
                                "genes_to_phenotype.txt")
FILES = (ONTOLOGY, ANNOTATIONS, GENES)
SUMS = "SHA256SUMS"
_RELEASE = re.compile(r"\d{4}-\d{2}-\d{2}")

EXAMPLES = """\
examples:
  velmora download                                # the latest release
  velmora download --release 2025-01-16 --prepare hpo
  velmora rank --index hpo --profile HP:0001166,HP:0001519

The files are cached (default: the user's cache folder, or $VELMORA_CACHE);
a release already there is not fetched again."""


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--release", default="latest", metavar="DATE",
                        help="the HPO release, e.g. 2025-01-16, or 'latest' "
                             "(default)")
    parser.add_argument("--cache", metavar="DIR", default=None,
                        help="the cache directory (default: $VELMORA_CACHE, "
                             "else the user's cache folder for velmora)")
    parser.add_argument("--prepare", metavar="DIR", default=None,
                        help="then run `velmora prepare` on the release's "
                             "hp.obo and phenotype.hpoa into DIR (with its "
                             "default options)")
    parser.add_argument("--checksums", metavar="FILE", default=None,
                        help="a sha256sum-style file (HASH  NAME per line) "
                             "the files must match")
    parser.add_argument("--url", default=None,
                        help="the releases page of a mirror (default: "
                             "$VELMORA_HPO_URL, else the HPO project's)")


def _pooch() -> Any:
    try:
        import pooch
    except ImportError as error:  # a declared dependency, but say so
        raise InputError("needs the pooch package: pip install pooch",
                       status=USAGE_ERROR) from error
    # Its advice to pass the hash it printed is for code, not for our users:
    # the command records the hashes itself.
    pooch.get_logger().setLevel("WARNING")
    return pooch


def cache_root(option: str | None) -> Path:
    """--cache, else $VELMORA_CACHE, else the user's cache folder."""
    chosen = option or os.environ.get("VELMORA_CACHE")
    return Path(chosen) if chosen else Path(_pooch().os_cache("velmora"))


def _url(option: str | None) -> str:
    return (option or os.environ.get("VELMORA_HPO_URL")
            or RELEASES_URL).rstrip("/")


def read_sums(path: Path) -> dict[str, str]:
    """{file name: sha256} of a sha256sum-style file ({} if there is none)."""
    sums: dict[str, str] = {}
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return sums
    for number, line in enumerate(text.splitlines(), start=1):
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split()
        if len(parts) != 2 or not re.fullmatch(r"[0-9a-fA-F]{64}", parts[0]):
            raise InputError("expected 'SHA256  FILE'", path, number)
        sums[parts[1].lstrip("*")] = parts[0].lower()
    return sums


def _write_sums(path: Path, sums: dict[str, str]) -> None:
    text = "".join(f"{sums[name]}  {name}\n" for name in sorted(sums))
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_text(text, encoding="utf-8")
    os.replace(temporary, path)


def sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _progress() -> bool:
    return sys.stderr.isatty()


def _fetch(url: str, folder: Path, name: str, known: str | None) -> Path:
    """FILE from URL into FOLDER, checked against `known` (a SHA-256) when
    given; a cached copy is used when it matches."""
    pooch = _pooch()
    try:
        return Path(pooch.retrieve(
            url, known_hash=f"sha256:{known}" if known else None,
            fname=name, path=folder, progressbar=_progress()))
    except ValueError as error:  # pooch's word for a hash mismatch
        raise InputError("the download does not match its SHA-256 "
                       f"{known} (recorded in {SUMS} or --checksums)",
                       folder / name) from error
    except OSError as error:  # requests' errors are OSErrors too
        status = getattr(getattr(error, "response", None), "status_code", None)
        hint = " (no such release or file?)" if status == 404 else ""
        raise InputError(f"cannot download {url}: {error}{hint}") from error


def data_version(obo: Path) -> str:
    """The release date of an hp.obo, from its data-version header line."""
    with open(obo, encoding="utf-8", errors="replace") as stream:
        for line in stream:
            if not line.strip():
                break  # the header ends at the first blank line
            if line.startswith("data-version:"):
                found = _RELEASE.search(line)
                if found:
                    return found.group(0)
    raise InputError("no data-version line naming a release date "
                   "(hp/releases/YYYY-MM-DD) in the header", obo)


def _latest(url: str, root: Path) -> tuple[str, Path]:
    """(release, its hp.obo in the cache) of the newest release."""
    root.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=root, prefix=".latest-") as scratch:
        obo = _fetch(f"{url}/latest/download/{ONTOLOGY}", Path(scratch),
                     ONTOLOGY, None)
        release = data_version(obo)
        folder = root / release
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / ONTOLOGY
        if not target.exists():
            os.replace(obo, target)
    return release, folder


def download(release: str, root: Path, url: str,
             given: dict[str, str]) -> Path:
    """The folder holding the release's FILES, each checked against the
    recorded SHA256SUMS and `given` (name -> sha256)."""
    if release == "latest":
        release, folder = _latest(url, root)
    elif _RELEASE.fullmatch(release):
        folder = root / release
    else:
        raise InputError(f"--release must be a date such as 2025-01-16 or "
                       f"'latest', not {release!r}", status=USAGE_ERROR)
    folder.mkdir(parents=True, exist_ok=True)
    recorded = read_sums(folder / SUMS)
    for name in FILES:
        known = given.get(name) or recorded.get(name)
        if (folder / name).exists() and known is None:
            known = sha256(folder / name)  # fetched as latest just now
        path = _fetch(f"{url}/download/v{release}/{name}", folder, name, known)
        recorded[name] = known or sha256(path)
    _write_sums(folder / SUMS, recorded)
    return folder


def _prepare(folder: Path, out: str) -> int:
    from velmora_cli.commands import prepare

    parser = argparse.ArgumentParser()
    prepare.add_arguments(parser)
    return prepare.run(parser.parse_args(
        ["--ontology", str(folder / ONTOLOGY),
         "--annotations", str(folder / ANNOTATIONS), "--out", out]))


def run(args: argparse.Namespace) -> int:
    given = read_sums(Path(args.checksums)) if args.checksums else {}
    root = cache_root(args.cache) / "hpo"
    folder = download(args.release, root, _url(args.url), given)
    sums = read_sums(folder / SUMS)
    print(f"HPO release {folder.name} in {folder}:", file=sys.stderr)
    for name in FILES:
        print(f"  {name}  sha256 {sums[name]}", file=sys.stderr)
    for name in FILES:
        print(folder / name)
    if args.prepare is None:
        print(f"next: velmora prepare --ontology {folder / ONTOLOGY} "
              f"--annotations {folder / ANNOTATIONS} --out hpo",
              file=sys.stderr)
        return 0
    return _prepare(folder, args.prepare)
