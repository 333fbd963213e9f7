"""How the pieces sit: the compiled module imports none of the package's
Python, the package's Python imports nothing of the command, and the
command's layers (inputs, commands, outputs) import each other one way."""
import ast
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import velmora

PYTHON = Path(__file__).resolve().parent.parent / "python"


def _module_name(path):
    parts = path.relative_to(PYTHON).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def import_graph():
    """{module: modules of velmora and velmora_cli it imports}, imports
    inside functions included (they close circles too)."""
    modules = {_module_name(p): p for p in PYTHON.rglob("*.py")
               if "stubs" not in p.parts[-2]}
    graph = {}
    for name, path in modules.items():
        found = set()
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom) and node.module:
                for alias in node.names:
                    full = f"{node.module}.{alias.name}"
                    found.add(full if full in modules else node.module)
            elif isinstance(node, ast.Import):
                found.update(alias.name for alias in node.names)
        graph[name] = {m for m in found if m in modules and m != name}
    return graph


def _layer(module):
    parts = module.split(".")
    if parts[0] == "velmora":
        return "package"
    return parts[1] if len(parts) > 2 else "main"


# What each layer may import besides itself.
ALLOWED = {"package": {"package"},
           "inputs": {"package"},
           "outputs": {"package"},
           "commands": {"package", "inputs", "outputs"},
           "main": {"package", "commands"}}


def test_layers_import_one_way():
    wrong = [f"{m} imports {d}" for m, deps in import_graph().items()
             for d in deps
             if _layer(d) != _layer(m) and _layer(d) not in ALLOWED[_layer(m)]]
    assert not wrong


def test_no_import_circle():
    graph = import_graph()
    state, circles = {}, []

    def visit(module, path):
        state[module] = "open"
        for dep in sorted(graph[module]):
            if state.get(dep) == "open":
                circles.append(path[path.index(dep):] + [dep])
            elif dep not in state:
                visit(dep, path + [dep])
        state[module] = "done"

    for module in sorted(graph):
        if module not in state:
            visit(module, [module])
    assert not circles


def run_python(code):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_compiled_module_alone_imports_no_python_of_the_package(index):
    """Loaded without the package's __init__, the compiled module ranks by
    itself, and a method written in Python says how to get it."""
    out = run_python(f"""
        import importlib.machinery, importlib.util, sys
        path = {velmora.__file__!r}
        loader = importlib.machinery.ExtensionFileLoader("velmora", path)
        module_info = importlib.util.spec_from_loader("velmora", loader)
        core = importlib.util.module_from_spec(module_info)
        index = core.TermSetIndex({str(index / "associations.csv")!r},
                                  {str(index / "closure.csv")!r})
        print(len(index.rank(["VPO:0000123"], measure="jaccard")))
        try:
            core.TermSetIndex.from_dir({str(index)!r})
        except ImportError as error:
            print(error)
        print(sorted(m for m in sys.modules if m.startswith("velmora")))
        """).splitlines()
    assert int(out[0]) > 0
    assert "import velmora" in out[1]
    assert out[2] == "['velmora']"


def test_package_api_needs_nothing_of_the_command(index):
    out = run_python(f"""
        import sys, velmora
        index = velmora.TermSetIndex.from_dir({str(index)!r})
        index.normalize(["VPO:0000123"])
        print(sorted(m for m in sys.modules if m.startswith("velmora_cli")))
        print(hasattr(velmora, "_install_helpers"))
        """).splitlines()
    assert out == ["[]", "False"]


def test_import_velmora_gives_the_compiled_module():
    assert velmora.__file__.endswith(tuple(
        __import__("importlib.machinery").machinery.EXTENSION_SUFFIXES))
    assert velmora.__doc__ == ""
    assert velmora.jaccard_similarity.__self__ is velmora
    assert velmora.TermSetIndex.__module__ == "velmora"


def test_every_listed_name_is_one_the_index_takes(index):
    """MEASURES and COMBINES come from the core's own tables: each name
    ranks, and the command offers exactly these."""
    from velmora_cli.commands.options import COMBINES, MEASURES
    built = velmora.TermSetIndex.from_dir(index)
    for measure in velmora.TermSetIndex.MEASURES:
        assert built.rank(["VPO:0000123"], measure=measure)
    for combine in velmora.TermSetIndex.COMBINES:
        assert built.rank(["VPO:0000123"], measure="rel", combine=combine)
    assert sorted(MEASURES) == sorted(velmora.TermSetIndex.MEASURES)
    assert COMBINES == velmora.TermSetIndex.COMBINES


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
def test_compiled_module_exports_its_entry_point_alone():
    listed = subprocess.run(["nm", "-D", "--defined-only", velmora.__file__],
                            capture_output=True, text=True, check=True)
    names = {line.split()[-1] for line in listed.stdout.splitlines()}
    assert names == {"PyInit_velmora"}
