#!/usr/bin/env python3
"""Time from starting `orvo tui` on a pseudo-terminal to its first screen.

    tui_first_frame.py ORVO MARKER [RUNS [QUERY]]

Runs ORVO tui (ORVO tui QUERY when a query is given, so that the first
screen is a ranking) RUNS times (default 10) on an 40x120 pseudo-terminal
with the environment as given (HOME names the cache), and reports the median
time until MARKER (for example the first resource's name) has appeared on
the screen. Each run is then ended with Ctrl-C. The largest peak memory of the
runs follows the time.
"""
import os
import pty
import resource
import select
import signal
import statistics
import struct
import sys
import time
import fcntl
import termios


def first_frame(orvo: str, marker: bytes, query: list) -> float:
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execv(orvo, [orvo, "tui"] + query)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    seen = b""
    elapsed = None
    deadline = start + 30
    while time.perf_counter() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        if marker in seen:
            elapsed = time.perf_counter() - start
            break
    try:
        os.write(fd, b"\x03")
        time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    if elapsed is None:
        sys.exit(f"tui_first_frame: {marker!r} never appeared")
    return elapsed


def main() -> None:
    orvo, marker = sys.argv[1], sys.argv[2].encode()
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    query = sys.argv[4:5]
    first_frame(orvo, marker, query)  # warm-up
    times = [first_frame(orvo, marker, query) for _ in range(runs)]
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
    print(f"{statistics.median(times) * 1000:.1f} ms, peak memory {peak_mb} MB")


if __name__ == "__main__":
    main()
