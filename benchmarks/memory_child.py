"""One run() in a fresh interpreter, then its peak memory.

    python benchmarks/memory_child.py velmora|python|idle ASSOC CLOSURE

Prints the number of scores and the peak resident set size in KiB. Kept
apart from run.py so that the interpreter holds only what the measured
call needs (plain-Python baseline: benchmarks/baselines.py).
"""
import resource
import sys


def peak_rss_kib() -> int:
    """Peak resident set size of this process in KiB. On Linux VmHWM is read
    first: ru_maxrss can carry over the parent's peak through fork + exec."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main(kind: str, assoc: str, closure: str) -> None:
    if kind == "velmora":
        import velmora
        scores = {r.get_set_id(): r.get_best_score() for r in velmora.run(assoc, closure)}
    elif kind == "python":
        import baselines
        scores = baselines.run(assoc, closure)
    elif kind == "idle":
        scores = {}
    else:
        raise SystemExit(f"unknown kind {kind}")
    print(len(scores), peak_rss_kib())


if __name__ == "__main__":
    main(*sys.argv[1:4])
