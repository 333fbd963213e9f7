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


def assert_no_growth(calls, expected=()):
    """Each call, repeated, leaves no memory behind (traced by tracemalloc,
    after a few warm-up calls); exceptions of the `expected` types are part
    of the case."""
    import gc
    import tracemalloc

    def allocated_after(call, times):
        for _ in range(times):
            try:
                call()
            except expected:
                pass
        gc.collect()
        return tracemalloc.get_traced_memory()[0]

    tracemalloc.start()
    try:
        for call in calls:
            allocated_after(call, 5)
            baseline = allocated_after(call, 50)
            assert allocated_after(call, 500) - baseline < 16_000
    finally:
        tracemalloc.stop()
