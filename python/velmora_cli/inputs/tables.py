"""Profile tables as labs export them, read right or refused.

A table is CSV or TSV (detected, or given), with or without a header row,
and either long (a profile id and one term per row; rows of one id form its
profile) or wide (a profile id, then its terms: in more fields, or in one
field separated by `,` `;` `|` or blanks).  Lines of terms alone are
profiles named by their line.  The layout is decided from every row, never
from the first alone, and a table that fits no layout, or more than one, is
refused with a message that says how to name the columns.
"""
from __future__ import annotations

import csv
import io
import json
import re
from dataclasses import dataclass

from velmora._errors import USAGE_ERROR, InputError
from velmora._files import opened_text, require_regular_file
from velmora._normalize import Normalizer
from velmora._profile import Profile

# Column names, lower-cased with blanks and '-' read as '_'.
ID_COLUMNS = ("profile_id", "patient_id", "sample_id", "case_id", "subject_id",
              "individual_id", "participant_id", "proband_id", "family_id",
              "id", "profile", "patient", "sample", "case", "subject",
              "individual", "participant", "proband", "person", "mrn")
TERM_COLUMNS = ("hpo_id", "hpo_ids", "term_id", "term_ids", "hp_id",
                "hpo_term_id", "hpo_term_ids",
                "phenotype_id", "ontology_id", "curie", "term", "terms",
                "hpo_term", "hpo_terms", "hpo", "phenotype", "phenotypes",
                "feature", "features", "phenotypic_feature")
STATUS_COLUMNS = ("status", "observed", "excluded", "negated", "qualifier",
                  "present", "presence", "observation")
_OTHER_COLUMNS = ("label", "name", "term_name", "hpo_name", "hpo_label",
                  "hpo_term_name",
                  "phenotype_name", "description", "onset", "frequency",
                  "comment", "comments", "note", "notes", "evidence", "sex",
                  "age", "date", "source", "modifier")
# Values of a status column that take the term out of the profile.
_EXCLUDED = {"excluded", "absent", "not", "no", "false", "0", "negated",
             "not observed", "not_observed", "-", "n", "negative",
             "ruled out", "ruled_out", "not present", "not_present"}
_OBSERVED = {"observed", "present", "yes", "true", "1", "+", "y", "included",
             "positive"}
# Yes/no values, and what a yes says under a column named for exclusion
# (`excluded: yes` takes the term out; `observed: yes` keeps it).
_YES = {"yes", "true", "1", "+", "y"}
_NO = {"no", "false", "0", "-", "n"}
_NEGATIVE_COLUMNS = ("excluded", "negated")
# Values that say a term's status and nothing else: a column of yes/no
# values alone may as well be consanguinity or anything else a lab records.
_STATUS_WORDS = {"excluded", "absent", "not", "negated", "not observed",
                 "not_observed", "observed", "present", "included", "ruled out",
                 "ruled_out", "not present", "not_present"}
# Line ends, and only those: str.splitlines() also splits at U+2028, U+0085,
# form feeds and more, which may stand inside a field.
_LINE_END = re.compile(r"\r\n|\r|\n")
# How many words a term name may have, for the check that a line's first
# word is not the start of one.
_NAME_WORDS = 24
_COLUMN_NAME = re.compile(r"#?[A-Za-z_][A-Za-z0-9_ .()/-]*")
_CELL_PARTS = re.compile(r"([,;|])")
# How many parts between separators a term's name may span: the HPO's
# longest hold six commas.
_NAME_PARTS = 8
_SEPARATORS = {"tab": "\t", "\\t": "\t", "comma": ",", "semicolon": ";",
               "pipe": "|"}


def separator(text: str) -> str:
    """The --sep argument as one character."""
    value = _SEPARATORS.get(text.lower(), text)
    if len(value) != 1 or value in "\"\r\n":
        raise InputError(f"--sep must be one character, tab, comma or "
                       f"semicolon, not {text!r}", "--sep", status=USAGE_ERROR)
    return value


def _column_key(text: str) -> str:
    return re.sub(r"[\s-]+", "_", text.strip().lstrip("#").strip()).lower()


@dataclass
class _Row:
    line: int
    fields: list[str]


class ProfileTable:
    """The profiles of one file.  A field reads as a term when `terms`
    resolves it, or when it is written as an id of the index (a mistyped
    id is still a term, reported later as unknown)."""

    def __init__(self, path: str, terms: Normalizer,
                 sep: str | None = None, id_column: str | None = None,
                 term_column: str | None = None):
        self.path = path
        self._terms = terms
        self.notes: list[str] = []
        rows = self._rows(sep)
        self.profiles = self._read(rows, id_column, term_column)

    # --- rows ------------------------------------------------------------

    def _rows(self, sep: str | None) -> list[_Row]:
        require_regular_file(self.path)
        with opened_text(self.path) as handle:
            text = handle.read()
        lines = [(n, line) for n, line in enumerate(_LINE_END.split(text), 1)
                 if line.strip() and not line.lstrip().startswith("#")]
        self._refuse_annotations(text)
        if not lines:
            raise InputError("no profiles: the file is empty (expected a "
                           "profile id and terms on each line)", self.path)
        sep = sep or _detect_separator(lines, self.path)
        rows = []
        for number, line in _records(lines, sep):
            fields = next(csv.reader(io.StringIO(line), delimiter=sep))
            fields = [f.strip() for f in fields]
            while len(fields) > 1 and not fields[-1]:
                fields.pop()
            rows.append(_Row(number, fields))
        return rows

    def _refuse_annotations(self, text: str) -> None:
        head = text[:4096].lower()
        if ("database_id" in head and "hpo_id" in head) or "#description:" in head:
            raise InputError("this is an annotation file (e.g. phenotype.hpoa), "
                           "not a profile table: give it to velmora prepare "
                           "--annotations, and rank a table of profile id and "
                           "terms", self.path)
        if _is_json(text):
            raise InputError("this is JSON (a phenopacket?), not a profile "
                           "table: give phenopackets to --phenopackets",
                           self.path)

    # --- layout ----------------------------------------------------------

    def _read(self, rows: list[_Row], id_column: str | None,
              term_column: str | None) -> list[Profile]:
        header = self._header(rows[0], id_column or term_column)
        data = rows[1:] if header is not None else rows
        named = None
        if id_column or term_column:
            named = self._named_columns(header, id_column, term_column)
        if not data:
            raise InputError("no profiles: only a header row", self.path,
                           rows[0].line)
        if named is not None:
            return self._long(data, *named, header)
        if header is not None:
            named = self._columns_by_name(header)
            if named is not None:
                return self._long(data, *named, header)
        return self._by_content(data, header)

    def _header(self, first: _Row, named: str | None) -> list[str] | None:
        keys = [_column_key(f) for f in first.fields]
        # The HPO names terms "Onset", "Excluded", "Frequency": a row that
        # names an id column and a term column is a header whatever else
        # its names are.
        if self._columns_by_name(keys) is None \
                and any(self.is_term(f) for f in first.fields):
            return None
        if named and not named.isdigit():
            return keys  # columns named by name: the first row names them
        known = set(ID_COLUMNS + TERM_COLUMNS + STATUS_COLUMNS + _OTHER_COLUMNS)
        if all(_COLUMN_NAME.fullmatch(f) for f in first.fields) \
                and any(k in known for k in keys):
            return keys
        return None

    def _named_columns(self, header: list[str] | None, id_column: str | None,
                       term_column: str | None) -> tuple[int, int]:
        def position(name: str, option: str) -> int:
            if name.isdigit() and int(name) >= 1:
                return int(name) - 1
            if header is None or _column_key(name) not in header:
                raise InputError(f"no column named {name!r}" + (
                    f" in the header ({', '.join(header)})" if header else
                    " (the file has no header row: give a column number)"),
                    option, status=USAGE_ERROR)
            return header.index(_column_key(name))
        ids = position(id_column, "--id-column") if id_column else None
        terms = position(term_column, "--term-column") if term_column else None
        if ids is None:
            ids = 0 if terms != 0 else 1
        if terms is None:
            terms = 1 if ids == 0 else 0
        if ids == terms:
            raise InputError("--id-column and --term-column name the same "
                           "column", "--term-column", status=USAGE_ERROR)
        return ids, terms

    @staticmethod
    def _columns_by_name(header: list[str]) -> tuple[int, int] | None:
        ids = next((header.index(n) for n in ID_COLUMNS if n in header), None)
        terms = next((header.index(n) for n in TERM_COLUMNS if n in header), None)
        if ids is None or terms is None:
            return None
        return ids, terms

    def _by_content(self, rows: list[_Row], header: list[str] | None) -> list[Profile]:
        if all(len(r.fields) == 1 for r in rows):
            return self._lines(rows)
        starts = [self._cell_is_terms(r.fields[0]) for r in rows]
        if all(starts):
            return self._lines(rows)
        if any(starts):
            first = next(r for r, s in zip(rows, starts) if s)
            other = next(r for r, s in zip(rows, starts) if not s)
            raise InputError(
                f"some lines start with a term (line {first.line}) and some "
                f"with a profile id (line {other.line}): give every line a "
                "profile id, or none", self.path, other.line)
        widths = {len(r.fields) for r in rows}
        if widths == {2}:
            return self._long(rows, 0, 1, header)
        if all(self._cell_is_terms(f) or not f for r in rows for f in r.fields[1:]):
            return self._wide(rows)
        if len(widths) > 1:
            width = len(header) if header else len(rows[0].fields)
            bad = next(r for r in rows if len(r.fields) != width)
            raise InputError(
                f"ragged table: {len(bad.fields)} fields where "
                f"{'the header' if header else f'line {rows[0].line}'} has "
                f"{width}; quote fields that hold the separator, or put "
                "several terms in one field separated by ';'", self.path,
                bad.line)
        return self._long(rows, 0, self._term_column(rows, header), header)

    def _term_column(self, rows: list[_Row], header: list[str] | None) -> int:
        width = len(rows[0].fields)
        columns = [j for j in range(1, width)
                   if all(self._cell_is_terms(r.fields[j]) for r in rows)]
        ids = [j for j in columns if all(self._cell_is_ids(r.fields[j]) for r in rows)]
        if len(ids) == 1:
            return ids[0]
        if len(columns) == 1:
            return columns[0]
        which = "several columns hold terms" if columns else "no column holds terms of the index"
        if not columns and header is None \
                and not any(self.is_term(f) for f in rows[0].fields):
            which += (f"; line {rows[0].line} holds none: if it is a header "
                      "row, name its columns")
        raise InputError(
            f"cannot tell which column holds the terms ({which}): say "
            "--term-column NAME_OR_NUMBER (and --id-column)", self.path,
            rows[0].line)

    # --- cells -----------------------------------------------------------

    def _cell_terms(self, cell: str) -> list[str]:
        return split_terms(cell, self._terms)

    def is_term(self, text: str) -> bool:
        return self._terms.looks_like_id(text) or self._terms.is_term(text)

    def _looks_like_id(self, text: str) -> bool:
        return self._terms.looks_like_id(text)

    def _cell_is_terms(self, cell: str) -> bool:
        terms = self._cell_terms(cell)
        return bool(terms) and all(self.is_term(t) for t in terms)

    def _cell_is_ids(self, cell: str) -> bool:
        terms = self._cell_terms(cell)
        return bool(terms) and all(self._looks_like_id(t) for t in terms)

    # --- layouts ---------------------------------------------------------

    def _lines(self, rows: list[_Row]) -> list[Profile]:
        """One profile per line: terms alone (named by the line), or an id
        and terms in one field separated by blanks."""
        profiles = []
        for row in rows:
            terms = [t for f in row.fields for t in self._cell_terms(f)]
            if len(row.fields) == 1 and not self._cell_is_terms(row.fields[0]):
                words = row.fields[0].split()
                if len(words) > 1 and not self._starts_a_name(words) \
                        and all(self._cell_is_terms(w) for w in words[1:]):
                    profiles.append(Profile(words[0], words[1:], row.line))
                    continue
            profiles.append(Profile(str(row.line), terms, row.line))
        return self._grouped(profiles)

    def _starts_a_name(self, words: list[str]) -> bool:
        """Whether the first word is a term, or begins a term's name."""
        return any(self.is_term(" ".join(words[:k]))
                   for k in range(1, min(len(words), _NAME_WORDS) + 1))

    def _wide(self, rows: list[_Row]) -> list[Profile]:
        return self._grouped([
            Profile(r.fields[0], [t for f in r.fields[1:] for t in self._cell_terms(f)],
                    r.line) for r in rows])

    def _long(self, rows: list[_Row], ids: int, terms: int,
              header: list[str] | None) -> list[Profile]:
        width = max(ids, terms) + 1
        status = self._status_column(rows, header, {ids, terms})
        used = {ids, terms} | ({status} if status is not None else set())
        self._note_ignored(rows, header, ids, terms, used)
        excluded = _EXCLUDED
        if status is not None and header is not None and status < len(header) \
                and header[status] in _NEGATIVE_COLUMNS:
            excluded = (_EXCLUDED - _NO) | _YES
        profiles = []
        for row in rows:
            if len(row.fields) < width:
                raise InputError(f"{len(row.fields)} fields where the profile id "
                               f"and term need {width}", self.path, row.line)
            found = self._cell_terms(row.fields[terms])
            profile = Profile(row.fields[ids], found, row.line,
                              term_lines=dict.fromkeys(found, row.line))
            said = row.fields[status].strip().lower() \
                if status is not None and status < len(row.fields) else ""
            if said in excluded:
                profile.terms, profile.excluded = [], profile.terms
            elif said and said not in _EXCLUDED | _OBSERVED:
                # read as observed, an excluded term would count as found
                raise InputError(
                    f"status {row.fields[status].strip()!r} is neither observed "
                    "nor excluded (say observed, present, yes, ... or "
                    "excluded, absent, no, ruled out, ...; a term not looked "
                    "for has no row)", self.path, row.line)
            profiles.append(profile)
        return self._grouped(profiles)

    def _status_column(self, rows: list[_Row], header: list[str] | None,
                       taken: set[int]) -> int | None:
        """The column of observed/excluded: with a header row, the one named
        so; without, the one of status values alone that names a status in
        words.  A headerless column of yes/no values alone is refused: read
        as the status it would drop terms, ignored it might keep excluded
        ones, and either way silently."""
        width = max(len(r.fields) for r in rows)
        for j in range(width):
            if j in taken:
                continue
            values = {r.fields[j].strip().lower() for r in rows if j < len(r.fields)}
            if header is not None:
                if j < len(header) and header[j] in STATUS_COLUMNS \
                        and values & (_EXCLUDED | _OBSERVED):
                    return j
                continue
            if not values or not values <= _EXCLUDED | _OBSERVED:
                continue
            if values & _STATUS_WORDS:
                return j
            raise InputError(
                f"column {j + 1} holds only yes/no values ({', '.join(sorted(values))}): "
                "is it each term's status, or something else? Add a header "
                "row naming the columns (a 'status' column is read as "
                "observed or excluded, other columns are ignored)",
                self.path, rows[0].line)
        return None

    def _note_ignored(self, rows: list[_Row], header: list[str] | None,
                      ids: int, terms: int, used: set[int]) -> None:
        width = max(len(r.fields) for r in rows)
        ignored = [j for j in range(width) if j not in used]
        if not ignored:
            return
        def label(j: int) -> str:
            return f"{j + 1}" + (f" ({header[j]})" if header and j < len(header) else "")
        self.notes.append(
            f"profile ids from column {label(ids)}, terms from column "
            f"{label(terms)}; ignored column{'s' if len(ignored) > 1 else ''} "
            + ", ".join(label(j) for j in ignored))

    def _grouped(self, profiles: list[Profile]) -> list[Profile]:
        """Rows of one profile id joined, in the order ids first appear."""
        joined: dict[str, Profile] = {}
        for profile in profiles:
            if not profile.profile_id:
                raise InputError("a row without a profile id", self.path,
                               profile.line)
            seen = joined.get(profile.profile_id)
            if seen is None:
                joined[profile.profile_id] = profile
            else:
                seen.terms.extend(profile.terms)
                seen.excluded.extend(profile.excluded)
                for term in profile.terms:
                    seen.term_lines.setdefault(term, profile.line or 0)
        for profile in joined.values():
            if not profile.terms:
                raise InputError(f"profile {profile.profile_id} has only excluded "
                               "terms" if profile.excluded else "empty profile",
                               self.path, profile.line)
        return list(joined.values())


def _records(lines: list[tuple[int, str]], sep: str) -> list[tuple[int, str]]:
    """The lines, joined where a quoted field holds a line break (a cell of
    several lines, as spreadsheets write one), each at its first line.  A
    quote that no later line closes well is a stray one, read as before."""
    records = []
    first = 0
    while first < len(lines):
        number, text = lines[first]
        last, quotes = first, _quotes(text, sep)
        while quotes == "open" and last + 1 < min(len(lines), first + _CELL_LINES):
            last += 1
            text += "\n" + lines[last][1]
            if '"' in lines[last][1]:  # none leaves a quoted field open
                quotes = _quotes(text, sep)
        if last > first and quotes != "closed":
            text, last = lines[first][1], first
        records.append((number, text))
        first = last + 1
    return records


# The most lines one cell of a table may span.
_CELL_LINES = 100


def _quotes(text: str, sep: str) -> str:
    """'open' when the text ends inside a quoted field, 'bad' when its
    quotes break the CSV rules, else 'closed'."""
    if '"' not in text:
        return "closed"
    try:
        next(csv.reader([text], delimiter=sep, strict=True))
    except csv.Error as error:
        return "open" if "unexpected end of data" in str(error) else "bad"
    return "closed"


def _is_json(text: str) -> bool:
    """Whether the text is a JSON document, or JSON lines."""
    if text.lstrip()[:1] not in ("{", "["):
        return False
    for document in (text, text.lstrip().partition("\n")[0]):
        try:
            json.loads(document)
            return True
        except (ValueError, RecursionError):
            pass
    return False


def split_terms(cell: str, terms: Normalizer) -> list[str]:
    """The terms of one field: split at ',' ';' '|' (except inside a name
    that holds them, "Soft, doughy skin"), and at blanks where every
    blank-separated word is written as an id (names keep theirs).  A cell
    of several lines (quoted, as spreadsheets write one) holds each line's
    terms: no name spans a line break."""
    if "\n" in cell:
        return [term for line in _LINE_END.split(cell)
                for term in split_terms(line, terms)]
    pieces = _CELL_PARTS.split(cell)  # parts, with the separators between
    found: list[str] = []
    start = 0
    while start < len(pieces):
        end = _name_end(pieces, start, terms)
        part = "".join(pieces[start:end + 1]).strip()
        words = part.split()
        if len(words) > 1 and not terms.is_term(part) \
                and all(terms.looks_like_id(w) or terms.is_term(w) for w in words):
            found.extend(words)
        elif part:
            found.append(part)
        start = end + 2
    return found


def _name_end(pieces: list[str], start: int, terms: Normalizer) -> int:
    """Where the longest run of parts from `start` that is one term, written
    with the separators between them, ends; `start` when none is.  A part
    written as an id starts no name, which keeps lists of ids quick."""
    if terms.looks_like_id(pieces[start]):
        return start
    last = min(len(pieces) - 1, start + 2 * _NAME_PARTS)
    return next((end for end in range(last, start, -2)
                 if terms.is_term("".join(pieces[start:end + 1]))), start)


def _detect_separator(lines: list[tuple[int, str]], path: str) -> str:
    """Tab when any line has one.  Else the one of ',' ';' '|' that every
    line holds; of several, the one that splits every line into as many
    fields, or failing that the one whose first fields hold none of the
    others (`P1;HP:1,HP:2`: ';').  A comma when no character is on every
    line (lines of terms, wide rows of one term).  A table that fits two
    separators equally is refused, naming --sep."""
    texts = [line for _, line in lines]
    if any("\t" in line for line in texts):
        return "\t"
    everywhere = [sep for sep in ",;|" if all(sep in line for line in texts)]
    if not everywhere:
        return ","
    if len(everywhere) > 1:
        even = [sep for sep in everywhere if len({len(_fields(line, sep))
                                                  for line in texts}) == 1]
        everywhere = even or everywhere
    if len(everywhere) > 1:
        everywhere = [sep for sep in everywhere if not any(
            other in _fields(line, sep)[0] for line in texts
            for other in everywhere if other != sep)] or everywhere
    if len(everywhere) > 1:
        named = " or ".join(f"--sep '{sep}'" for sep in everywhere)
        raise InputError("cannot tell the table's separator: every line holds "
                       + " and ".join(f"'{sep}'" for sep in everywhere)
                       + f"; say which with {named}", path, lines[0][0])
    return everywhere[0]


def _fields(line: str, sep: str) -> list[str]:
    return next(csv.reader([line], delimiter=sep))
