"""Ctrl-C stops TermSetIndex loading and ranking at every phase.

Each case runs in a child interpreter that sends itself a real SIGINT at a
chosen phase of one call and checks that this very call ended with
KeyboardInterrupt and that no thread it started is left.  A call that
ignores Ctrl-C would run for minutes or forever: the child is then killed
after TIMEOUT and the case fails instead of hanging the suite.
"""
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(
    not os.path.isdir("/proc/self/task") or not hasattr(os, "mkfifo"),
    reason="needs /proc and named pipes")

# Generous: a stop takes milliseconds; a stuck call never ends.
TIMEOUT = 300

PRELUDE = r'''
import faulthandler, os, random, signal, sys, threading, time
import velmora

tmp = sys.argv[1]
faulthandler.dump_traceback_later(int(sys.argv[2]) - 20, exit=True)

def tids():
    return set(os.listdir("/proc/self/task"))

def sigint_when(ready):
    """A thread that sends this process a real SIGINT once ready() holds."""
    def watch():
        while not ready():
            time.sleep(0.002)
        os.kill(os.getpid(), signal.SIGINT)
    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread

def is_open(path):
    """Whether a file descriptor of this process refers to `path`."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False

def expect_interrupt(call, before):
    """call() must end with KeyboardInterrupt, then every thread started
    since `before` must end (the parent's timeout bounds the wait)."""
    try:
        call()
    except KeyboardInterrupt:
        pass
    else:
        sys.exit("the call ended without KeyboardInterrupt")
    while tids() - before:
        time.sleep(0.01)

BEFORE = None

def workers():
    """The threads started since interrupt_call() began its call."""
    return set() if BEFORE is None else tids() - BEFORE

def interrupt_call(fn, *args, ready=lambda: True, **kwargs):
    """fn(*args, **kwargs), a native function, with a SIGINT sent once it
    has begun and ready() holds: it must end with KeyboardInterrupt raised
    by fn itself, not by code after it returned."""
    global BEFORE
    seen = {}
    def profile(frame, event, arg):
        if arg is fn:
            seen[event] = True  # no call here: no signal check either
    if ready is not None:
        sigint_when(lambda: "c_call" in seen and ready())
    BEFORE = tids()
    def call():
        sys.setprofile(profile)
        try:
            fn(*args, **kwargs)
        finally:
            sys.setprofile(None)
    expect_interrupt(call, BEFORE)
    if "c_exception" not in seen or "c_return" in seen:
        sys.exit(f"the interrupt did not end the call itself: {sorted(seen)}")

def write_index(terms, sets, per_set, seed=1):
    """An index of `sets` sets of `per_set` terms each, over a shallow tree
    of `terms` terms (each term with its parent and the root)."""
    rng = random.Random(seed)
    closure = os.path.join(tmp, "closure.csv")
    with open(closure, "w") as out:
        for i in range(terms):
            out.write(f"T{i},T{i}\nT{i},T{i // 10}\nT{i},T0\n")
    associations = os.path.join(tmp, "associations.csv")
    with open(associations, "w") as out:
        for s in range(sets):
            for t in rng.sample(range(terms), per_set):
                out.write(f"S{s},T{t}\n")
    return velmora.TermSetIndex(associations, closure)
'''


def run_child(tmp_path, body):
    script = PRELUDE + textwrap.dedent(body) + "\nprint('ok')\n"
    try:
        done = subprocess.run(
            [sys.executable, "-c", script, str(tmp_path), str(TIMEOUT)],
            capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"Ctrl-C did not stop the call within {TIMEOUT} s:\n"
                    f"{hung.stderr}")
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip() == "ok"


# Files that never end or never come: each blocks the reader, or keeps it
# busy, for as long as the writer thread wants.
LOADING = {
    "fifo without a writer": """
        ready = lambda: is_open(fifo)
    """,
    "stalled writer": """
        wrote, release = threading.Event(), threading.Event()
        def feed():
            try:
                with open(fifo, "w") as out:
                    out.write("s1,a\\n" * 10)
                    out.flush()
                    wrote.set()
                    release.wait()
            except OSError:
                pass
        threading.Thread(target=feed).start()
        ready = wrote.is_set
    """,
    "endless writer": """
        wrote, release = threading.Event(), threading.Event()
        def feed():
            try:
                with open(fifo, "w") as out:
                    for i in range(10**9):
                        out.write(f"s{i % 1000},a\\n" * 1000)
                        wrote.set()
                        if release.is_set():
                            break
            except OSError:
                pass
        threading.Thread(target=feed).start()
        ready = wrote.is_set
    """,
}


@pytest.mark.parametrize("writer", LOADING.values(), ids=LOADING.keys())
def test_ctrl_c_stops_loading(tmp_path, writer):
    run_child(tmp_path, """
        fifo = os.path.join(tmp, "associations.csv")
        os.mkfifo(fifo)
        closure = os.path.join(tmp, "closure.csv")
        with open(closure, "w") as out:
            out.write("a,a\\n")
        release = None
    """ + writer + """
        sigint_when(ready)
        before = tids()
        expect_interrupt(lambda: velmora.TermSetIndex(fifo, closure), before)
        if release is not None:
            release.set()
    """)


@pytest.mark.parametrize("measure", ["jaccard", "phenomizer"])
def test_ctrl_c_stops_rank_many_while_ranking(tmp_path, measure):
    # Minutes of work, converted in a fraction of a second; the SIGINT comes
    # once the workers run.
    run_child(tmp_path, f"""
        index = write_index(terms=400, sets=20_000, per_set=2)
        profiles = [["T398", "T399"]] * 300_000
        interrupt_call(index.rank_many, profiles, top=1, threads=2,
                       measure={measure!r}, ready=workers)
        assert index.rank(["T1", "T2"], top=1)  # still usable
    """)


def test_ctrl_c_stops_one_long_ranking(tmp_path):
    # A profile of thousands of terms takes long even alone: rank() itself,
    # and a single worker of rank_many, must stop inside the ranking.
    run_child(tmp_path, """
        index = write_index(terms=6_000, sets=6_000, per_set=20)
        profile = [f"T{i}" for i in range(6_000)]
        interrupt_call(index.rank, profile, measure="phenomizer")
        interrupt_call(index.rank_many, [profile], threads=1,
                       measure="phenomizer")
        assert len(index.rank(profile[:3], top=2, measure="phenomizer")) == 2
    """)


def test_ctrl_c_stops_rank_many_while_building_results(tmp_path):
    # SIGALRM every millisecond, with a handler that passes while workers
    # still rank and raises KeyboardInterrupt once they are gone: then only
    # the building of the result lists can take it.  The ranking lasts a
    # few hundred ms (wide profiles, a term-pair measure): shorter, and on a
    # loaded machine the workers could finish before this thread ever ran
    # the handler, which then never raised.
    run_child(tmp_path, """
        index = write_index(terms=400, sets=20_000, per_set=2)
        profiles = [[f"T{i}" for i in range(1, 80)]] * 150
        ranking = []
        def handler(signum, frame):
            if frame is not None and frame.f_code.co_name == "profile":
                # Raised inside interrupt_call's profile hook, the exception
                # would remove the hook and hide how the call ended: the
                # next alarm comes a millisecond later.
                return
            if workers():
                ranking.append(True)
            elif ranking:
                signal.setitimer(signal.ITIMER_REAL, 0)
                raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        interrupt_call(index.rank_many, profiles, threads=2, ready=None,
                       measure="phenomizer")
        assert ranking
    """)
