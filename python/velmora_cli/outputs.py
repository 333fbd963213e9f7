"""An output directory replaced as one: its files are written into a fresh
directory beside it, which is swapped in once all of them are complete."""
from __future__ import annotations

import contextlib
import ctypes
import errno
import fnmatch
from glob import escape as glob_escape
import os
import shutil
import stat
import tempfile
from collections.abc import Collection
from pathlib import Path
from typing import IO

from velmora_cli.errors import USAGE_ERROR, CliError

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


def _not_writable(directory: Path, error: OSError) -> CliError:
    return CliError(f"cannot write the output directory: "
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
            raise CliError("exists and is not a directory", self.directory,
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
            raise CliError(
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
