"""Copies the Boost headers velmora uses into a folder of the build tree that
outlives pip's isolated build environments, and prints that folder.

pip installs the boost-headers wheel into a new temporary environment for
every isolated build: a new include path and new file times, so every
object file would be compiled again although nothing changed.  The copy is
made once per Boost version and set of included headers (its folder name
says both), so a second `pip install .` compiles only what changed.

    python stable_boost.py BOOST_INCLUDE SOURCE_DIR DEST_DIR

Copied: the whole folder of every Boost library that the sources' own Boost
includes reach (whole, as some headers are included through macros), and
the top-level headers reached.
"""
import hashlib
import os
import re
import shutil
import sys
import tempfile

_INCLUDE = re.compile(rb'^\s*#\s*include\s*[<"](boost/[^>"]+)[>"]', re.M)


def boost_includes(source_dir):
    """The Boost headers the sources include themselves."""
    found = set()
    for folder, _, names in os.walk(source_dir):
        for name in names:
            if name.endswith((".hpp", ".cpp", ".h")):
                with open(os.path.join(folder, name), "rb") as stream:
                    found.update(m.decode() for m in _INCLUDE.findall(stream.read()))
    return sorted(found)


def reached(boost, roots):
    """Every header of `boost` that `roots` include, directly or not."""
    seen, todo = set(), list(roots)
    while todo:
        header = todo.pop()
        path = os.path.join(boost, header)
        if header in seen or not os.path.isfile(path):
            continue
        seen.add(header)
        with open(path, "rb") as stream:
            todo.extend(m.decode() for m in _INCLUDE.findall(stream.read()))
    return seen


def version(boost):
    with open(os.path.join(boost, "boost", "version.hpp"), "rb") as stream:
        found = re.search(rb'#define\s+BOOST_LIB_VERSION\s+"([^"]+)"', stream.read())
    return found.group(1).decode() if found else "unknown"


def main(boost, source_dir, dest_dir):
    roots = boost_includes(source_dir)
    key = hashlib.sha256("\n".join(roots).encode()).hexdigest()[:10]
    target = os.path.join(dest_dir, f"boost-{version(boost)}-{key}")
    if not os.path.isdir(target):
        headers = reached(boost, roots)
        libraries = {h.split("/")[1] for h in headers if h.count("/") >= 2}
        os.makedirs(dest_dir, exist_ok=True)
        scratch = tempfile.mkdtemp(dir=dest_dir, prefix=".boost-")
        for library in sorted(libraries):
            shutil.copytree(os.path.join(boost, "boost", library),
                            os.path.join(scratch, "boost", library))
        os.makedirs(os.path.join(scratch, "boost"), exist_ok=True)
        for header in headers:
            if header.count("/") == 1:
                shutil.copy2(os.path.join(boost, header),
                             os.path.join(scratch, header))
        try:
            os.rename(scratch, target)
        except OSError:  # another build made it meanwhile
            shutil.rmtree(scratch, ignore_errors=True)
    print(target)


if __name__ == "__main__":
    main(*sys.argv[1:4])
