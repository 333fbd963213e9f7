"""A profile: a patient's observed (and excluded) terms, where they were read."""
from __future__ import annotations

from dataclasses import dataclass, field


@dataclass
class Profile:
    profile_id: str
    terms: list[str]
    line: int | None          # the first line of the profile
    excluded: list[str] = field(default_factory=list)
    source: str | None = None  # the file, where not the table's
    # The line of each term given on another line than the profile's first.
    term_lines: dict[str, int] = field(default_factory=dict)

    def line_of(self, term: str) -> int | None:
        return self.term_lines.get(term, self.line)
