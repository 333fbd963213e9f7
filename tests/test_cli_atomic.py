"""The command's outputs appear all together or not at all: each command is
stopped at every rename of its commit, by an exception (Ctrl-C) and by a
kill, and what is left beside the user's files is the earlier outputs or
the new ones, never a mix."""
import os
import shutil
import subprocess
import sys

import pytest
from cli_helpers import cli  # noqa: F401
from velmora._atomic import recover

# Runs `velmora ARGV` with an audit hook that stops it at the STOP-th
# rename or replace (0: never; the count then goes to stderr's last line).
DRIVER = """
import os, sys
stop, how = int(sys.argv[1]), sys.argv[2]
seen = 0
def hook(event, args):
    global seen
    if event in ("os.rename", "os.replace"):
        seen += 1
        if seen == stop:
            if how == "kill":
                os._exit(137)
            raise KeyboardInterrupt
sys.addaudithook(hook)
from velmora_cli.main import main
status = main(sys.argv[3:])
print(seen, file=sys.stderr)
sys.exit(status)
"""

OLD = "p1\tVPO:0000042\np2\tVPO:0000125\n"
NEW = "p1\tVPO:0000123,VPO:0000125\nq2\tVPO:0000042\nq3\tVPO:0000230\n"

COMMANDS = {
    # command, the outputs it writes (in out/), the option its runs differ by
    "matrix": (["rank", "--profiles", "{profiles}", "--matrix", "{out}/m.npy"],
               ["m.npy", "m.profiles.txt", "m.sets.txt"]),
    "pairwise": (["pairwise", "--out", "{out}/m.npy", "--dtype", "{dtype}"],
                 ["m.npy", "m.sets.txt"]),
    "output": (["rank", "--profiles", "{profiles}", "--format", "tsv",
                "--output", "{out}/r.tsv"], ["r.tsv"]),
}


def run(index, argv, out, profiles, dtype, stop=0, how="raise"):
    argv = [a.format(out=out, profiles=profiles, dtype=dtype) for a in argv]
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(
        [sys.executable, "-c", DRIVER, str(stop), how, argv[0], "--index",
         str(index), *argv[1:]], capture_output=True, text=True, env=env,
        timeout=300)


def contents(directory):
    """{name: bytes} of the files; a directory (a run's staging) as None."""
    return {p.name: None if p.is_dir() else p.read_bytes()
            for p in directory.iterdir()}


@pytest.fixture(scope="module")
def generations(index, tmp_path_factory):
    """For each command: its old and new outputs, and the number of renames
    a run does over the old ones."""
    base = tmp_path_factory.mktemp("generations")
    (base / "old.tsv").write_text(OLD)
    (base / "new.tsv").write_text(NEW)
    found = {}
    for name, (argv, files) in COMMANDS.items():
        runs = {}
        for gen, dtype in (("old", "float32"), ("new", "float64")):
            out = base / name / gen
            out.mkdir(parents=True)
            if gen == "new":  # over the old ones, counting the renames
                shutil.copytree(base / name / "old", out, dirs_exist_ok=True)
            done = run(index, argv, out, base / f"{gen}.tsv", dtype)
            assert done.returncode == 0, done.stderr
            runs[gen] = contents(out)
            assert sorted(runs[gen]) == sorted(files)
        renames = int(done.stderr.splitlines()[-1])
        # Into the commit, then (beside others) each old file aside and in.
        aside = len(files) if len(files) > 1 else 0
        assert runs["old"] != runs["new"] and renames == 1 + aside + len(files)
        found[name] = (base, runs["old"], runs["new"], renames)
    return found


@pytest.mark.parametrize("how", ["raise", "kill"])
@pytest.mark.parametrize("name", list(COMMANDS))
def test_a_stopped_command_leaves_one_generation(index, generations, tmp_path,
                                                 name, how):
    argv, files = COMMANDS[name]
    base, old, new, renames = generations[name]
    for stop in range(1, renames + 1):
        out = tmp_path / f"{stop}"
        shutil.copytree(base / name / "old", out)
        (out / "mine.txt").write_text("the user's")
        done = run(index, argv, out, base / "new.tsv", "float64", stop, how)
        left = contents(out)
        assert left.pop("mine.txt") == b"the user's"
        if how == "raise":  # put back as it was, nothing left behind
            assert (done.returncode, left) == (130, old), stop
            continue
        assert done.returncode == 137
        hidden = {n for n in left if n.startswith(".")}
        shown = {n: left[n] for n in left if n not in hidden}
        # One generation: the primary output (the first) only with the rest.
        assert shown in ({n: old[n] for n in shown}, {n: new[n] for n in shown}), stop
        assert files[0] not in shown or shown in (old, new), stop
        recover(out)
        assert contents(out) in (old | {"mine.txt": b"the user's"},
                                 new | {"mine.txt": b"the user's"}), stop


def test_ctrl_c_while_the_files_go_in_waits_for_them(cli, index, tmp_path,
                                                      monkeypatch):
    import signal
    from velmora import _atomic as outputs

    put = outputs._put_in_place

    def interrupted(*args):
        signal.raise_signal(signal.SIGINT)  # Ctrl-C as the files go in
        put(*args)

    monkeypatch.setattr(outputs, "_put_in_place", interrupted)
    (tmp_path / "p.tsv").write_text(NEW)
    status, _, _ = cli("rank", "--index", index, "--profiles", tmp_path / "p.tsv",
                       "--matrix", tmp_path / "m.npy")
    assert status == 130  # once they are in
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "m.npy", "m.profiles.txt", "m.sets.txt", "p.tsv"]
