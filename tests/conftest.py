import signal
from pathlib import Path

import pytest

# A background job of a non-interactive shell starts with SIGINT ignored, and
# an ignored signal stays ignored in every child it starts: the Ctrl-C tests
# would then wait for an interrupt that never comes.  Python's own handler
# here makes the children start with the default disposition again.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def fault_type():
    """The runtime's fault exception type, reached through a fault."""
    import velmora

    try:
        velmora.mrca_and_score({})
    except BaseException as exc:  # noqa: B036 - the type is what we want
        return type(exc)
    raise AssertionError("an empty map must fault")


@pytest.fixture(scope="session")
def FaultException():
    return fault_type()


EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


@pytest.fixture(scope="module")
def index(tmp_path_factory):
    """The bundled example ontology and annotations, prepared once a module
    (a test file with an `index` of its own uses that one)."""
    out = tmp_path_factory.mktemp("index")
    from velmora_cli.main import main
    assert main(["prepare", "--ontology", str(EXAMPLES / "ontology.obo"),
                 "--annotations", str(EXAMPLES / "annotations.hpoa"),
                 "--out", str(out)]) == 0
    return out
