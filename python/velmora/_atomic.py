"""Outputs that appear all at once or not at all: an output directory
replaced as one (its files are written into a fresh directory beside it,
which is swapped in once all of them are complete), and files put in place
together beside others (AtomicFiles)."""
from __future__ import annotations

import contextlib
import ctypes
import errno
import fcntl
import fnmatch
import os
import shutil
import signal
import stat
import tempfile
import threading
from collections.abc import Collection, Iterator
from glob import escape as glob_escape
from pathlib import Path
from typing import IO

from velmora._errors import USAGE_ERROR, InputError

_AT_FDCWD = -100
_RENAME_EXCHANGE = 2


def _exchange(first: Path, second: Path) -> bool:
    """Swaps two directories in one step (Linux renameat2); False where the
    system or the file system cannot."""
    try:
        renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
    except (OSError, AttributeError):
        return False
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                          ctypes.c_char_p, ctypes.c_uint]
    if renameat2(_AT_FDCWD, os.fsencode(first), _AT_FDCWD,
                 os.fsencode(second), _RENAME_EXCHANGE) == 0:
        return True
    error = ctypes.get_errno()
    if error in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(error, os.strerror(error), os.fspath(second))


def _not_writable(directory: Path, error: OSError) -> InputError:
    return InputError(f"cannot write the output directory: "
                    f"{error.strerror or error}", directory, status=USAGE_ERROR)


class AtomicOutputs:
    """The files `names` of `directory`, all replaced at once: a reader
    finds the old set of files or the new one, never a mix, and a failure
    or Ctrl-C at any point leaves the old directory as it was and no
    temporary behind.  The directory may hold only those files (and
    temporaries of an earlier run), so that replacing it loses nothing,
    and files made from them that are stale once they are replaced (names
    matching a pattern of `derived`), which the new directory goes without."""

    def __init__(self, directory: str | os.PathLike[str], names: Collection[str],
                 derived: Collection[str] = ()):
        self.directory = Path(directory)
        self.names = set(names)
        self.derived = tuple(derived)
        self._fresh: Path | None = None

    def _check_existing(self, target: Path) -> None:
        try:
            mode = target.lstat().st_mode
        except FileNotFoundError:
            return
        except OSError as error:
            raise _not_writable(self.directory, error) from None
        if not stat.S_ISDIR(mode):
            raise InputError("exists and is not a directory", self.directory,
                           status=USAGE_ERROR)
        try:
            present = [p.name for p in target.iterdir()]
        except OSError as error:
            raise _not_writable(self.directory, error) from None
        others = sorted(name for name in present
                        if name not in self.names and not self._temporary(name)
                        and not any(fnmatch.fnmatchcase(name, pattern)
                                    for pattern in self.derived))
        if others:
            shown = ", ".join(others[:3]) + (", ..." if len(others) > 3 else "")
            raise InputError(
                f"holds files that velmora prepare does not write ({shown}), "
                "and its files are replaced as one directory: give a new or "
                "empty directory", self.directory, status=USAGE_ERROR)

    def _temporary(self, name: str) -> bool:
        # What an interrupted earlier version left: .closure.csv.XXXX.tmp
        return any(name.startswith(f".{n}.") and name.endswith(".tmp")
                   for n in self.names)

    def __enter__(self) -> "AtomicOutputs":
        target = Path(os.path.realpath(self.directory))
        _restore_interrupted_swap(target)
        self._check_existing(target)
        umask = os.umask(0o022)
        os.umask(umask)
        try:
            target.parent.mkdir(parents=True, exist_ok=True)
            fresh = Path(tempfile.mkdtemp(prefix=f".{target.name}.",
                                          suffix=".tmp", dir=target.parent))
        except OSError as error:
            raise _not_writable(self.directory, error) from None
        try:
            os.chmod(fresh, 0o777 & ~umask)  # mkdtemp's 0700 hides it
        except BaseException:
            shutil.rmtree(fresh, ignore_errors=True)
            raise
        self._fresh, self._target = fresh, target
        return self

    def open(self, name: str) -> IO[str]:
        assert self._fresh is not None and name in self.names
        return open(self._fresh / name, "w", encoding="utf-8", newline="")

    def __exit__(self, kind: object, error: object, traceback: object) -> None:
        assert self._fresh is not None
        try:
            if kind is None:
                self._swap(self._fresh, self._target)
        finally:
            # The fresh directory on failure; the old one after a swap.
            for leftover in (self._fresh, _old(self._fresh)):
                shutil.rmtree(leftover, ignore_errors=True)
            self._fresh = None

    @staticmethod
    def _swap(fresh: Path, target: Path) -> None:
        """Puts `fresh` at `target`; whatever was there ends up at `fresh`."""
        try:
            os.rename(fresh, target)  # there was no directory, or an empty one
            return
        except OSError as error:
            if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                raise
        if _exchange(fresh, target):
            return
        # Two renames: in between, `target` is missing (never mixed).
        old = _old(fresh)
        os.rename(target, old)
        try:
            os.rename(fresh, target)
        except BaseException:
            os.rename(old, target)
            raise


def _old(fresh: Path) -> Path:
    return fresh.with_name(fresh.name + ".old")


def _restore_interrupted_swap(target: Path) -> None:
    """Puts back the directory that a run killed between the two renames of
    the fallback swap left under its hidden name, so that a failure of this
    run, too, leaves the earlier outputs where they were."""
    if os.path.lexists(target):
        return
    try:
        stranded = [p for p in target.parent.glob(f".{glob_escape(target.name)}.*.tmp.old")
                    if p.is_dir() and not p.is_symlink()]
    except OSError:
        return
    if stranded:
        newest = max(stranded, key=lambda p: p.stat().st_mtime)
        with contextlib.suppress(OSError):  # another run got there first
            os.rename(newest, target)


# --- files beside others -----------------------------------------------------

_STAGING = ".velmora-"        # prefix of a run's staging directory
_COMMIT = ".commit"           # suffix once its files are going in
_ORDER = ".order"             # the commit's file names, in placing order
_LOCK = ".lock"               # held by the run placing them
_OLD = ".old"                 # the versions they replace, moved aside


class AtomicFiles:
    """Files written into a directory beside whatever else it holds, all put
    in place together once every one is complete: the command's one way of
    writing its outputs (an .npy file and its label files, a calibration,
    --output).

    The files are written into a hidden staging directory beside the
    outputs, which is renamed `….commit` when they are complete: from then
    on they are going in.  The earlier versions are moved aside into it
    (the last file opened first), then the new ones moved out of it (the
    last file opened last), so that no moment shows an old file beside a
    new one, and the last file (the matrix) is there only with its labels.
    A failure or Ctrl-C before the end puts everything back; Ctrl-C and
    SIGTERM while the files go in wait until they are in.  A run killed
    leaves its staging or commit directory, which the next command writing
    into that directory removes or completes (recover()).  A single file is
    simply renamed over its earlier version."""

    def __init__(self, directory: str | os.PathLike[str]):
        self.directory = Path(directory)
        self._staging: Path | None = None
        self._lock: int | None = None
        self._names: list[str] = []

    def open(self, name: str) -> IO[str]:
        return open(self._create(name), "w", encoding="utf-8", newline="")

    def open_binary(self, name: str) -> IO[bytes]:
        return open(self._create(name), "wb")

    def _create(self, name: str) -> int:
        assert self._staging is not None and name not in self._names
        self._names.append(name)
        return os.open(self._staging / name,
                       os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)

    def __enter__(self) -> "AtomicFiles":
        try:
            self.directory.mkdir(parents=True, exist_ok=True)
            recover(self.directory)
            staging = Path(tempfile.mkdtemp(prefix=_STAGING, suffix=".tmp",
                                            dir=self.directory))
        except OSError as error:
            raise InputError(f"cannot write the output directory: "
                           f"{error.strerror or error}", self.directory,
                           status=USAGE_ERROR) from None
        try:
            self._lock = _lock(staging / _LOCK)
        except BaseException:
            shutil.rmtree(staging, ignore_errors=True)
            raise
        self._staging, self._names = staging, []
        return self

    def __exit__(self, kind: object, error: object, traceback: object) -> None:
        staging, lock = self._staging, self._lock
        assert staging is not None and lock is not None
        self._staging = self._lock = None
        try:
            if kind is None and self._names:
                self._commit(staging)
        finally:
            shutil.rmtree(staging, ignore_errors=True)  # gone once committed
            os.close(lock)

    def _commit(self, staging: Path) -> None:
        (staging / _ORDER).write_text("".join(f"{n}\n" for n in self._names),
                                      encoding="utf-8")
        commit = staging.with_name(staging.name + _COMMIT)
        with _signals_deferred():
            os.rename(staging, commit)
            try:
                _put_in_place(commit, self.directory, self._names)
            except BaseException:
                _put_back(commit, self.directory, self._names)
                raise
            shutil.rmtree(commit, ignore_errors=True)


def _put_in_place(commit: Path, directory: Path, names: list[str]) -> None:
    """Moves the earlier versions of `names` aside (into commit/.old), the
    last name first, then the new ones from `commit` into `directory`.  Run
    again after an interruption, it goes on where it stopped."""
    aside = commit / _OLD
    if len(names) > 1:
        aside.mkdir(exist_ok=True)
        for name in reversed(names):
            final = directory / name
            if os.path.lexists(commit / name) and not os.path.lexists(aside / name) \
                    and os.path.lexists(final):
                os.rename(final, aside / name)
    for name in names:
        if os.path.lexists(commit / name):
            os.replace(commit / name, directory / name)


def _put_back(commit: Path, directory: Path, names: list[str]) -> None:
    """Undoes what _put_in_place did before it failed: new files back into
    `commit`, earlier versions back in place, and `commit` removed; should
    that fail too, `commit` stays for recover() to complete."""
    aside = commit / _OLD
    try:
        for name in reversed(names):
            if not os.path.lexists(commit / name) and os.path.lexists(directory / name):
                os.rename(directory / name, commit / name)
        for name in names:
            if os.path.lexists(aside / name):
                os.rename(aside / name, directory / name)
    except BaseException:
        return
    shutil.rmtree(commit, ignore_errors=True)


def recover(directory: str | os.PathLike[str]) -> None:
    """Cleans up after runs killed while writing into `directory`: removes
    their staging directories, and completes the commits they had begun
    (none that a live run holds)."""
    for left in Path(directory).glob(f"{_STAGING}*.tmp*"):
        committed = left.name.endswith(f".tmp{_COMMIT}")
        if not committed and not left.name.endswith(".tmp"):
            continue
        try:
            lock = _lock(left / _LOCK, wait=False)
        except OSError:
            continue  # a live run's, or not velmora's to finish
        try:
            if committed:
                names = (left / _ORDER).read_text(encoding="utf-8").splitlines()
                _put_in_place(left, Path(directory), names)
            shutil.rmtree(left)
        except OSError:
            pass
        finally:
            os.close(lock)


def _lock(path: Path, wait: bool = True) -> int:
    """A descriptor holding an exclusive lock on `path` (released when it is
    closed, or the process dies); BlockingIOError when `wait` is False and
    another process holds it."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
    except BaseException:
        os.close(fd)
        raise
    return fd


_DEFERRED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


@contextlib.contextmanager
def _signals_deferred() -> Iterator[None]:
    """Ctrl-C, SIGTERM and SIGHUP wait until the block ends, then act as
    they would have (in the main thread; elsewhere Python runs no signal
    handlers, and the block runs as it is)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    caught: list[int] = []
    # A handler installed from C (getsignal() None) is left as it is.
    saved = {s: signal.signal(s, lambda number, _: caught.append(number))
             for s in _DEFERRED if signal.getsignal(s) is not None}
    try:
        yield
    finally:
        for number, handler in saved.items():
            signal.signal(number, handler)
        for caught_number in dict.fromkeys(caught):
            signal.raise_signal(caught_number)
