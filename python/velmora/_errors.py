"""The tool's own failures: one line for the user, and an exit status."""
from __future__ import annotations

import operator
import os

DATA_ERROR = 1   # the inputs were read but are wrong
USAGE_ERROR = 2  # the command line is wrong, or names a file that is not there


class InputError(Exception):
    """A failure reported as one line `velmora: FILE:LINE: problem`."""

    def __init__(self, problem: str, path: str | os.PathLike[str] | None = None,
                 line: int | None = None, status: int = DATA_ERROR):
        super().__init__(problem)
        self.problem = problem
        self.path = None if path is None else os.fspath(path)
        self.line = line
        self.status = status

    def __str__(self) -> str:
        where = ""
        if self.path is not None:
            where = self.path + (f":{self.line}" if self.line else "") + ": "
        return where + self.problem


def unreadable(path: str | os.PathLike[str], error: OSError) -> InputError:
    """A file that cannot be opened or read: a usage error."""
    reason = error.strerror or str(error)
    return InputError(f"cannot read file: {reason}", path, status=USAGE_ERROR)


def optional_count(value: object, name: str,
                   wrong_type: type[Exception] = TypeError) -> int | None:
    """None, or a positive count given as any integer by __index__ (numpy's
    too, as the index's native methods take them); a bool is refused, True
    for a count being more likely a slip."""
    if value is None:
        return None
    problem = f"{name} must be None or a positive int, not {value!r}"
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise wrong_type(problem)
    count = operator.index(value)
    if count < 1:
        raise ValueError(problem)
    return count
