"""Association files built to defeat the reader's text hash.

The reader hashes texts 16 bytes at a time; each block's multiply takes the
secret key of the process.  Without it (the unkeyed form, or the key left
out of the block multiply), a block whose first 8 bytes are zero zeroes the
state whatever follows, so every text with such a block and a common tail
hashes alike, and reading N of them takes time quadratic in N.  The keys
made here are such texts (NUL bytes are valid UTF-8, so the reader takes
them), all distinct; the ordinary keys have the same length and layout with
other first bytes.  With the key in place both kinds must read in time
linear in N (tests/native/term_hash_test.cpp counts the collisions).

    python benchmarks/flood.py        # prints the timings
"""
from __future__ import annotations

import os
import random
import sys
import tempfile
import time
from pathlib import Path

MASK = (1 << 64) - 1
SIZES = (2_500, 5_000, 10_000, 20_000)
TAIL = b"HP:0000118-MONDO:0000001"


def _mix(a: int, b: int) -> int:
    product = a * b
    return (product & MASK) ^ (product >> 64)


def _word(data: bytes) -> int:
    return int.from_bytes(data, "little")


def text_hash(data: bytes, seed: int = 0, k1: int = 0, k2: int = 0,
              block_key: bool = True) -> int:
    """The reader's hash of `data` under the key (seed, k1, k2), all zero by
    default (the unkeyed form); block_key=False leaves the key out of the
    block multiply."""
    n = len(data)
    h = seed ^ _mix(n ^ k2, k1)
    p = 0
    while n > 16:
        h = _mix(_word(data[p:p + 8]) ^ (k1 if block_key else 0),
                 _word(data[p + 8:p + 16]) ^ h)
        p, n = p + 16, n - 16
    if n >= 8:
        a, b = _word(data[p:p + 8]), _word(data[p + n - 8:p + n])
    elif n >= 4:
        a, b = _word(data[p:p + 4]), _word(data[p + n - 4:p + n])
    else:
        a, b = _word(data[p:p + n]), 0
    return _mix(a ^ k1, b ^ h ^ k2) ^ h


def keys(count: int, crafted: bool) -> list[bytes]:
    """`count` distinct keys; crafted ones all collide without the key."""
    head = b"\0" * 8 if crafted else b"ordinary"
    return [head + b"%08d" % i + TAIL for i in range(count)]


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

    crafted, plain = keys(3, True), keys(3, False)
    secret = [random.getrandbits(64) for _ in range(3)]
    assert len({text_hash(k) for k in crafted}) == 1, "crafted keys must collide"
    assert len({text_hash(k, *secret, block_key=False) for k in crafted}) == 1
    assert len({text_hash(k) for k in plain}) == 3
    print(f"keys of {len(crafted[0])} bytes; best of 3 runs of velmora.run")
    print(f"{'keys':>8} {'ordinary':>10} {'crafted':>10} {'ratio':>7} {'crafted µs/key':>15}")
    for count, plain_s, bad in timings(velmora):
        print(f"{count:>8,} {plain_s:>9.4f}s {bad:>9.4f}s {bad / plain_s:>6.1f}x "
              f"{bad / count * 1e6:>15.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
