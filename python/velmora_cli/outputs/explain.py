"""The rows of `velmora rank --explain`: each ranked set's per-term
contributions (index.explain's entries) in the chosen output format."""
from __future__ import annotations

from typing import Any

LR_COLUMNS = ("rank", "set_id", "set_name", "score", "post_test_probability",
              "term", "term_name", "kind", "category", "via", "via_name",
              "likelihood_ratio", "log10_lr")
PAIR_COLUMNS = ("rank", "set_id", "set_name", "score", "term", "term_name",
                "match", "match_name", "common_ancestor",
                "common_ancestor_name", "similarity", "share")


def _text(value: Any) -> str:
    if value is None:
        return ""
    return repr(value) if isinstance(value, float) else str(value)


def _field(text: str, fmt: str) -> str:
    if fmt == "csv" and any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    if fmt != "csv" and any(c in text for c in "\t\r\n"):
        return " ".join(text.split())
    return text


def rows(entries: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """One flat row per set and term, ranks from 1."""
    out = []
    for rank, entry in enumerate(entries, start=1):
        head = {"rank": rank, "set_id": entry["set_id"],
                "set_name": entry["name"], "score": entry["score"],
                "post_test_probability": entry.get("post_test_probability")}
        for term in entry["terms"]:
            out.append({**head, **term, "term_name": term["name"]})
    return out


class ExplainWriter:
    """Writes explanations a profile at a time: a table (aligned, read by
    people), TSV or CSV with one row per set and term (with the profile id
    first for many profiles), or JSON (the ranked sets with their terms: a
    list for one profile, a line {"profile_id", "results"} per profile for
    many)."""

    def __init__(self, fmt: str, many: bool, lr: bool):
        self.fmt, self.many = fmt, many
        self.columns = (("profile_id",) if many else ()) + (
            LR_COLUMNS if lr else PAIR_COLUMNS)

    def header(self) -> None:
        if self.fmt in ("tsv", "csv"):
            sep = "\t" if self.fmt == "tsv" else ","
            print(sep.join(self.columns))

    def write(self, profile_id: str | None, entries: list[dict[str, Any]]) -> None:
        if self.fmt == "json":
            import json
            results = [{"rank": rank, **entry}
                       for rank, entry in enumerate(entries, start=1)]
            print(json.dumps({"profile_id": profile_id, "results": results}
                             if self.many else results))
            return
        table = [[_text(profile_id if c == "profile_id" else row.get(c))
                  for c in self.columns] for row in rows(entries)]
        if self.fmt == "table":
            if self.many:
                print(f"## {profile_id}")
            shown = [self.columns] + table
            widths = [max(len(r[i]) for r in shown) for i in range(len(self.columns))]
            for r in shown:
                print("  ".join(t.ljust(w) for t, w in zip(r, widths)).rstrip())
            return
        sep = "\t" if self.fmt == "tsv" else ","
        for r in table:
            print(sep.join(_field(t, self.fmt) for t in r))
