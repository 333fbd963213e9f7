"""The examples of README.md and docs/ print what they say they print.

Two kinds of fenced block are run, each as a test named FILE:LINE:
- `console`: lines `$ COMMAND` (velmora or python), each followed by the
  standard output it must print;
- `pycon`: `>>>` sessions, run as doctests; the blocks of one file share
  their names, in order, as a reader's session would.
Both compare with doctest's rules, `...` standing for any text.  Other
blocks (`sh`, `python`) are shown, not run.

They run in a scratch folder holding `examples/` (the repository's) and
`build/example` (the index of the bundled example, as the README's first
command makes it).  Blocks that use the real HPO (an index directory named
`hpo`) run when VELMORA_DOCS_HPO names such a directory (prepared from the
2025-01-16 release the outputs were written with), and are skipped
otherwise.
"""
import doctest
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
_FENCE = re.compile(r"^```(console|pycon)\n(.*?)^```$", re.M | re.S)
_USES_HPO = re.compile(r"(?<![\w/.-])hpo(?![\w.-])")
_FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def blocks():
    found_blocks = []
    for page in PAGES:
        text = page.read_text(encoding="utf-8")
        for found in _FENCE.finditer(text):
            line = text.count("\n", 0, found.start()) + 1
            name = f"{page.relative_to(ROOT)}:{line}"
            found_blocks.append(pytest.param(
                page.name, found.group(1), found.group(2), line, id=name))
    return found_blocks


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    folder = tmp_path_factory.mktemp("docs")
    (folder / "examples").symlink_to(ROOT / "examples")
    hpo = os.environ.get("VELMORA_DOCS_HPO")
    if hpo:
        (folder / "hpo").symlink_to(Path(hpo).resolve())
    run(folder, "velmora prepare --ontology examples/ontology.obo "
                "--annotations examples/annotations.hpoa --out build/example")
    return folder


@pytest.fixture(scope="module")
def namespaces():
    return {}  # page -> the names its pycon blocks have made so far


def run(cwd, command):
    argv = shlex.split(command)
    programs = {"velmora": [sys.executable, "-m", "velmora_cli"],
                "python": [sys.executable]}
    if argv[0] not in programs:
        pytest.fail(f"only velmora and python commands run: {command}")
    done = subprocess.run(programs[argv[0]] + argv[1:], cwd=cwd, text=True,
                          capture_output=True, timeout=600)
    return done.stdout, done.stderr, done.returncode


def console(cwd, body, name):
    lines = body.splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if line.startswith("$ ")]
    checker = doctest.OutputChecker()
    for start, end in zip(starts, starts[1:] + [len(lines)]):
        command = lines[start][2:].strip()
        want = "".join(lines[start + 1:end])
        out, err, status = run(cwd, command)
        assert status == 0, f"{name}: `{command}` failed ({status}): {err}"
        if not checker.check_output(want, out, _FLAGS):
            pytest.fail(f"{name}: `{command}` printed\n{out}\ninstead of\n{want}",
                        pytrace=False)


def pycon(cwd, body, name, names, monkeypatch):
    monkeypatch.chdir(cwd)
    test = doctest.DocTestParser().get_doctest(body, names, name, name, 0)
    runner = doctest.DocTestRunner(optionflags=_FLAGS)
    report = []
    runner.run(test, out=report.append, clear_globs=False)
    names.update(test.globs)  # the test ran on a copy
    if runner.failures:
        pytest.fail("".join(report), pytrace=False)


@pytest.mark.parametrize("page, kind, body, line", blocks())
def test_example(workdir, namespaces, monkeypatch, page, kind, body, line):
    name = f"{page}:{line}"
    if _USES_HPO.search(body) and not (workdir / "hpo").exists():
        pytest.skip("uses the HPO: set VELMORA_DOCS_HPO to an index directory")
    if kind == "console":
        console(workdir, body, name)
    else:
        pycon(workdir, body, name, namespaces.setdefault(page, {}),
              monkeypatch)
