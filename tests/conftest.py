import pytest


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
