"""The type stubs match the built module (stubtest) and type-check a typed
use of it (mypy --strict)."""
import subprocess
import sys
from pathlib import Path

TYPED = Path(__file__).resolve().parent / "typed"


def mypy(tmp_path, module, *args):
    done = subprocess.run(
        [sys.executable, "-m", module, *map(str, args)],
        cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubs_match_the_module(tmp_path):
    mypy(tmp_path, "mypy.stubtest", "velmora", "--allowlist",
         TYPED / "stubtest_allowlist.txt")


def test_typed_usage_passes_strict_mypy(tmp_path):
    mypy(tmp_path, "mypy", "--strict", "--cache-dir", tmp_path / "cache",
         TYPED / "usage.py")


def test_every_stub_function_class_and_method_has_a_docstring():
    """The compiled functions carry no __doc__ of their own: an editor's
    help comes from the stubs alone."""
    import ast
    stub = Path(__file__).resolve().parent.parent / "python/velmora-stubs/__init__.pyi"
    missing = []

    def walk(node, prefix=""):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.ClassDef)):
                if ast.get_docstring(child) is None:
                    missing.append(prefix + child.name)
                if isinstance(child, ast.ClassDef):
                    walk(child, prefix + child.name + ".")
    walk(ast.parse(stub.read_text()))
    assert missing == []
