"""Entry point of the `velmora` command."""
from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence
from typing import NoReturn

from velmora._errors import DATA_ERROR, USAGE_ERROR, InputError
from velmora_cli.commands import (calibrate, check, download, enrich, pairwise,
                                  prepare, rank)
from velmora_cli.commands.terms import Search, Term

_COMMANDS = {
    "download": (download, "fetch an HPO release's hp.obo, phenotype.hpoa "
                           "and genes_to_phenotype.txt into a cache, checked "
                           "by SHA-256"),
    "prepare": (prepare, "turn an OBO ontology and an annotation table "
                         "into an index directory"),
    "rank": (rank, "rank the sets of an index directory by their similarity "
                   "to a profile"),
    "calibrate": (calibrate, "build the null distributions of an index "
                             "directory's scores, for rank --pvalues"),
    "pairwise": (pairwise, "score every set of an index directory against "
                           "every other set into an .npy file"),
    "check": (check, "look for silent mistakes in a closure file and an "
                     "association file"),
    "term": (Term, "show terms of an index directory's ontology: name, "
                   "definition, synonyms, parents, children, paths"),
    "search": (Search, "find terms by part of a name or synonym"),
    "enrich": (enrich, "terms over-represented in a group of profiles or "
                       "sets, or sets sharing more of a profile's terms than "
                       "chance (hypergeometric test)"),
}


_DESCRIPTION = """\
Rank term sets (e.g. diseases) by their semantic similarity to profiles of
ontology terms (e.g. a patient's phenotypes): prepare an index directory from
an OBO ontology and an annotation table once, then rank any number of
profiles against it."""

_EXAMPLES = """\
examples:
  velmora download --prepare hpo         # the latest HPO release, indexed
  velmora prepare --ontology hp.obo --annotations phenotype.hpoa --out hpo
  velmora rank --index hpo --profile HP:0001166,HP:0001519 --top 10
  velmora rank --index hpo --profiles cohort.tsv --format tsv --output ranks.tsv
  velmora check --closure hpo/closure.csv --associations hpo/associations.csv
  velmora search --index hpo seizure
  velmora term --index hpo HP:0001250

'velmora COMMAND --help' shows a command's options and examples.
Exit status: 0 done, 1 bad data, 2 bad command line or unreadable file."""


class _Parser(argparse.ArgumentParser):
    """Reports a usage mistake in one line, with exit status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE_ERROR, f"{self.prog}: {message} "
                               f"(see {self.prog} --help)\n")


class _Version(argparse.Action):
    """--version [INDEX_DIR]: velmora's version, and with a directory the
    ontology and annotation releases it was prepared from, so that a result
    can be reported with everything it depends on."""

    def __call__(self, parser: argparse.ArgumentParser,
                 namespace: argparse.Namespace, value: object,
                 option: str | None = None) -> NoReturn:
        import velmora
        from velmora._about import read_about, summary
        from velmora._index_dir import ASSOCIATIONS

        lines = [f"velmora {velmora.__version__}"]
        if value is not None:
            directory = str(value)
            if not os.path.isfile(os.path.join(directory, ASSOCIATIONS)):
                parser.error(f"--version: {directory} is not an index "
                             f"directory (it has no {ASSOCIATIONS})")
            about = read_about(directory)
            built = summary(about) or "built from unrecorded versions"
            if "velmora" in about:
                built += f"; prepared by velmora {about['velmora']}"
            lines.append(f"index {directory}: {built}")
        print("\n".join(lines))
        parser.exit(0)


def _parser() -> argparse.ArgumentParser:
    import velmora

    parser = _Parser(prog="velmora", description=_DESCRIPTION,
                     epilog=_EXAMPLES,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action=_Version, nargs="?",
                        metavar="INDEX_DIR",
                        help="show velmora's version (and what INDEX_DIR "
                             "was built from) and exit")
    commands = parser.add_subparsers(dest="command", required=True,
                                     metavar="COMMAND", parser_class=_Parser)
    for name, (module, summary) in _COMMANDS.items():
        sub = commands.add_parser(
            name, help=summary, description=summary,
            epilog=getattr(module, "EXAMPLES", None),
            formatter_class=argparse.RawDescriptionHelpFormatter)
        module.add_arguments(sub)
        sub.set_defaults(module=module)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    prog = f"velmora {args.command}"
    try:
        return args.module.run(args)
    except InputError as error:
        print(f"{prog}: {error}", file=sys.stderr)
        return error.status
    except BrokenPipeError:
        # The reader went away (e.g. `| head`); stop without a traceback.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        return 130
    except OSError as error:  # e.g. an output directory that is not writable
        where = f"{error.filename}: " if error.filename else ""
        print(f"{prog}: {where}{error.strerror or error}", file=sys.stderr)
        return DATA_ERROR
    except BaseException as error:
        # velmora's FaultException (a BaseException) from malformed files.
        if type(error).__name__ != "FaultException":
            raise
        notes = "; ".join(getattr(error, "__notes__", []))
        print(f"{prog}: {error}" + (f" ({notes})" if notes else ""),
              file=sys.stderr)
        return DATA_ERROR
