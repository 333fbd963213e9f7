"""Score arrays written as .npy files, by hand.

The .npy format is a magic string, a version, and a header that is a
Python dict literal (dtype, order, shape) padded to 64 bytes, followed by
the raw C-ordered entries.  Writing it takes a few lines, and so the
command line writes what velmora's ScoreArray buffers hold without making
numpy a dependency of velmora; numpy.load() and scipy read the files.  The
entries are streamed block by block, so a table larger than memory can be
written while it is computed.
"""
from __future__ import annotations

import sys
from collections.abc import Sequence
from typing import IO

_MAGIC = b"\x93NUMPY\x01\x00"
_DESCR = {"float64": "f8", "float32": "f4"}


def header(shape: Sequence[int], dtype: str) -> bytes:
    """The .npy header (version 1.0) of a C-ordered array."""
    order = "<" if sys.byteorder == "little" else ">"
    dims = f"({shape[0]},)" if len(shape) == 1 else \
        "(" + ", ".join(map(str, shape)) + ")"
    text = (f"{{'descr': '{order}{_DESCR[dtype]}', 'fortran_order': False, "
            f"'shape': {dims}, }}")
    # Magic, version, 2 bytes of length, the dict and a newline: a multiple
    # of 64 bytes, so that the entries start aligned.
    padding = -(len(_MAGIC) + 2 + len(text) + 1) % 64
    text += " " * padding + "\n"
    return _MAGIC + len(text).to_bytes(2, "little") + text.encode("latin-1")


class NpyStream:
    """An .npy file of `shape` and `dtype` written entry block after
    entry block; the blocks must add up to the shape."""

    def __init__(self, handle: IO[bytes], shape: Sequence[int], dtype: str):
        self._handle = handle
        self._left = 1
        for dim in shape:
            self._left *= dim
        self._item = 8 if dtype == "float64" else 4
        handle.write(header(shape, dtype))

    def write(self, block: object) -> None:
        """Appends a block of entries (anything with a buffer of them)."""
        view = memoryview(block)  # type: ignore[arg-type]
        if view.nbytes == 0:
            return
        view = view.cast("B")
        self._left -= view.nbytes // self._item
        if self._left < 0:
            raise ValueError("more entries than the array's shape holds")
        self._handle.write(view)

    def close(self) -> None:
        if self._left != 0:
            raise ValueError(f"{self._left} entries of the array are missing")
        self._handle.close()
