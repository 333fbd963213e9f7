"""Helpers shared by the test modules."""
import pytest

MISSING = "a required value was missing"
ERROR = "a required result was an error: "


def fault_message(call):
    """Runs `call`, which must raise the runtime's fault; returns its text."""
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value).__name__ == "FaultException"
    return str(info.value)
