"""Association files built to defeat the reader's text hash.

The reader once hashed texts with a fixed, unkeyed function whose first
multiplication could be zeroed by the bytes 8..15 of a text of a given
length: every text of that length with those bytes hashed alike, whatever
its other bytes, and reading N such keys took time quadratic in N.  The
keys made here are valid UTF-8 (printable ASCII) and all distinct; the
ordinary keys have the same length and layout but other bytes 8..15.  With
the hash keyed per process both kinds must read in time linear in N.

    python benchmarks/flood.py        # prints the timings
"""
from __future__ import annotations

import os
import sys
import tempfile
import time
from pathlib import Path

MASK = (1 << 64) - 1
# The constants of the unkeyed function.
K0, K1, K2 = 0x9E3779B97F4A7C15, 0xD6E8FEB86659FD93, 0xA0761D6478BD642F
SIZES = (2_500, 5_000, 10_000, 20_000)
# Bytes that may stand unquoted in a field.
ALLOWED = bytes(b for b in range(0x20, 0x7F) if b not in b',"')


def _mix(a: int, b: int) -> int:
    product = a * b
    return (product & MASK) ^ (product >> 64)


def _word(data: bytes) -> int:
    return int.from_bytes(data, "little")


def unkeyed_hash(data: bytes) -> int:
    """The old, unkeyed hash of the reader (for checking the crafted keys)."""
    n = len(data)
    h = K0 ^ ((n * K1) & MASK)
    p = 0
    while n > 16:
        h = _mix(_word(data[p:p + 8]) ^ K1, _word(data[p + 8:p + 16]) ^ h)
        p, n = p + 16, n - 16
    if n >= 8:
        a, b = _word(data[p:p + 8]), _word(data[p + n - 8:p + n])
    elif n >= 4:
        a, b = _word(data[p:p + 4]), _word(data[p + n - 4:p + n])
    else:
        a, b = _word(data[p:p + n]), 0
    return _mix(a ^ K1, b ^ h ^ K2) ^ h


def crafted_length(at_least: int = 256) -> tuple[int, bytes]:
    """A text length whose initial state, as bytes, is printable ASCII."""
    n = at_least
    while True:
        state = (K0 ^ ((n * K1) & MASK)).to_bytes(8, "little")
        if all(b in ALLOWED for b in state):
            return n, state
        n += 1


def keys(count: int, crafted: bool) -> list[bytes]:
    """`count` distinct keys; crafted ones all collide under unkeyed_hash."""
    length, state = crafted_length()
    middle = state if crafted else b"ordinary"
    tail = bytes(ALLOWED[k % len(ALLOWED)] for k in range(length - 16))
    out = []
    for i in range(count):
        head = bytes(ALLOWED[(i // len(ALLOWED) ** k) % len(ALLOWED)] for k in range(8))
        out.append(head + middle + tail)
    return out


def write_files(folder: Path, count: int, crafted: bool) -> tuple[str, str]:
    assoc, closure = folder / f"flood-{crafted}-{count}.csv", folder / "closure.csv"
    with open(assoc, "wb") as f:
        f.write(b"set1,v\n")
        for key in keys(count, crafted):
            f.write(key + b",v\n")
    closure.write_bytes(b"v,v\n")
    return str(assoc), str(closure)


def timings(velmora, repeat: int = 3) -> list[tuple[int, float, float]]:
    """(keys, seconds with ordinary keys, seconds with crafted keys)."""
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for count in SIZES:
            seconds = []
            for crafted in (False, True):
                files = write_files(Path(tmp), count, crafted)
                best = float("inf")
                for _ in range(repeat):
                    t0 = time.perf_counter()
                    velmora.run(*files)
                    best = min(best, time.perf_counter() - t0)
                seconds.append(best)
                os.remove(files[0])
            rows.append((count, *seconds))
    return rows


def main() -> int:
    import velmora

    crafted = keys(3, True)
    assert len({unkeyed_hash(k) for k in crafted}) == 1, "crafted keys must collide"
    print(f"keys of {len(crafted[0])} bytes; best of 3 runs of velmora.run")
    print(f"{'keys':>8} {'ordinary':>10} {'crafted':>10} {'ratio':>7} {'crafted µs/key':>15}")
    for count, plain, bad in timings(velmora):
        print(f"{count:>8,} {plain:>9.4f}s {bad:>9.4f}s {bad / plain:>6.1f}x "
              f"{bad / count * 1e6:>15.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
