"""The package around velmora's compiled module.

`import velmora` gives the compiled module itself (velmora*.so in this
folder, the measures, TermSetIndex and the file reader): this file loads it
under the name `velmora`, hands it the index methods that are plain Python
(index directories, names, the normaliser, enrichment, explanations,
phenopackets: the private modules beside this file), and puts it in this
package's place.  The compiled module imports no Python module of its own;
the modules here import nothing of the command (velmora_cli).
"""
import importlib.machinery
import importlib.util
import os
import sys


def _load_compiled():
    here = os.path.dirname(os.path.abspath(__file__))
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(here, "velmora" + suffix)
        if os.path.isfile(path):
            break
    else:
        raise ImportError("velmora's compiled module is missing from " + here
                          + ": reinstall velmora (pip install velmora)",
                          name="velmora")
    loader = importlib.machinery.ExtensionFileLoader("velmora", path)
    # This folder stays the search path, so that `velmora._index_dir` and
    # its siblings import as before.
    module_info = importlib.util.spec_from_file_location(
        "velmora", path, loader=loader, submodule_search_locations=[here])
    compiled = importlib.util.module_from_spec(module_info)
    loader.exec_module(compiled)
    return compiled


def _helpers():
    from velmora import (_enrichment, _explain, _index_dir, _phenopackets,
                         _prepare)
    found = {name: getattr(_index_dir, name) for name in (
        "from_dir", "name", "term_name", "ontology", "normalize",
        "resolve_term", "unknown_term", "index_repr")}
    found.update({name: getattr(_enrichment, name) for name in (
        "set_terms", "sets_with", "enriched_terms", "enriched_sets")})
    found["explain"] = _explain.explain
    found["prepare"] = _prepare.prepare
    found["read_phenopackets"] = _phenopackets.read_phenopackets
    return found


_compiled = _load_compiled()
_compiled._install_helpers(_helpers())
del _compiled._install_helpers
sys.modules[__name__] = _compiled
