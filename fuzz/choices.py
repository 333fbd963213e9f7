"""What the atheris harnesses share: choices drawn from the input bytes, and
running a harness's check() under atheris."""
from __future__ import annotations

import sys
from collections.abc import Callable


class Source:
    """Draws small choices from the input bytes; zeros once they run out."""

    def __init__(self, data: bytes):
        self.data, self.pos = data, 0

    def pick(self, n: int) -> int:
        if self.pos >= len(self.data):
            return 0
        self.pos += 1
        return self.data[self.pos - 1] % n

    def rare(self) -> bool:
        return self.pick(40) == 0


def fuzz(check: Callable[[bytes], None]) -> None:
    """Runs `check` under atheris with the command line's options."""
    import atheris

    atheris.instrument_all()  # coverage of the harness and what it calls
    atheris.Setup(sys.argv, check)
    atheris.Fuzz()
