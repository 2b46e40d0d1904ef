#!/usr/bin/env python3
"""Processor time of `skcomm cat` receiving a steady stream, against a plain program.

A `skcomm line` carries a steady stream at the line's character rate from a writer on one of its
devices to the reader on the other: `skcomm cat DEVICE --idle MS` with its standard output
thrown away, or, as the reference, the system's `cat` reading the same device in raw mode. Each
reader runs for the same time on a line of its own, the two take turns, and the processor time
of the reader (user + system, from the kernel's accounting of the child) is divided by the time
it ran: the share of one processor it took. Every byte the writer sent is counted at the reader
(`skcomm cat` through a pipe, `cat` likewise), so a run that lost bytes is reported as failed.

Only the Python 3 standard library is used; `transfer.py` beside this file provides the line.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer  # noqa: E402  (the line and the frame arithmetic)


class Writer(threading.Thread):
    """Writes a repeating pattern to the device as fast as the line takes it."""

    def __init__(self, path, seconds):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.seconds = seconds
        self.sent = 0

    def run(self):
        block = bytes(range(256)) * 4
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            self.sent += os.write(self.fd, block)
        termios.tcdrain(self.fd)

    def close(self):
        os.close(self.fd)


class Counter(threading.Thread):
    """Counts what the reader writes to its standard output."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.count = 0

    def run(self):
        while True:
            data = os.read(self.pipe, 65536)
            if not data:
                return
            self.count += len(data)


def run_reader(cfg, kind):
    """One run of one reader on a line of its own: (share of a processor, bytes sent, read)."""
    line = transfer.SkcommLine(cfg.skcomm, cfg.baud, cfg.frame, 0.0, 0.0, 0.0, 1)
    try:
        src, dst = line.paths()
        out_r, out_w = os.pipe()
        tty_fd = None
        if kind in ("skcomm", "baseline"):
            # Its input stays open until the stream has been read; it ends --idle ms after.
            program = cfg.skcomm if kind == "skcomm" else cfg.baseline
            cmd = [program, "cat", dst, "--baud", str(cfg.baud), "--idle", str(cfg.idle_ms)]
            proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=out_w,
                                    stderr=subprocess.DEVNULL)
        else:
            tty_fd = os.open(dst, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(tty_fd)
            proc = subprocess.Popen(["cat"], stdin=tty_fd, stdout=out_w,
                                    stderr=subprocess.DEVNULL)
        os.close(out_w)
        counter = Counter(out_r)
        counter.start()
        time.sleep(0.5)  # the reader has opened its device before the stream starts
        started = time.monotonic()
        writer = Writer(src, cfg.seconds)
        writer.start()
        writer.join()
        # Every byte through the line and out of the reader, then the end: skcomm cat ends by
        # itself once the port has been idle; cat is stopped.
        limit = time.monotonic() + 10
        while counter.count < writer.sent and time.monotonic() < limit:
            time.sleep(0.02)
        if kind != "cat":
            proc.stdin.close()
        else:
            proc.send_signal(signal.SIGTERM)
        _, _, usage = os.wait4(proc.pid, 0)
        ended = time.monotonic()
        counter.join()
        os.close(out_r)
        writer.close()
        if tty_fd is not None:
            os.close(tty_fd)
        cpu = usage.ru_utime + usage.ru_stime
        return cpu / (ended - started), writer.sent, counter.count
    finally:
        line.close()


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--skcomm", default=os.environ.get("SKCOMM", os.path.join(top, "build",
                                                                              "skcomm")))
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--frame", default="8N1")
    ap.add_argument("--seconds", type=float, default=20.0, help="length of each stream")
    ap.add_argument("--idle-ms", type=int, default=300, help="skcomm cat's --idle")
    ap.add_argument("--runs", type=int, default=3, help="runs of each reader, taking turns")
    ap.add_argument("--only", choices=["skcomm", "cat"], help="measure one reader alone")
    ap.add_argument("--baseline", help="another skcomm program (an earlier build, say), measured "
                                       "in the same run as a third reader")
    cfg = ap.parse_args()
    cfg.skcomm = os.path.abspath(cfg.skcomm)
    for program in [cfg.skcomm] + ([cfg.baseline] if cfg.baseline else []):
        if not os.access(program, os.X_OK):
            sys.exit("bench/cat: no skcomm program at %s (build it, or give --skcomm)" % program)
    kinds = [cfg.only] if cfg.only else ["skcomm", "cat"]
    if cfg.baseline and not cfg.only:
        kinds.append("baseline")
    shares = {k: [] for k in kinds}
    print("Command: %s" % " ".join(["bench/cat.py"] + sys.argv[1:]))
    print("Line: %d baud %s (%.0f characters/s), %g s of steady stream per run" %
          (cfg.baud, cfg.frame, cfg.baud / transfer.frame_bits(cfg.frame), cfg.seconds))
    failed = False
    for run in range(cfg.runs):
        for kind in (kinds if run % 2 == 0 else kinds[::-1]):
            share, sent, got = run_reader(cfg, kind)
            ok = got == sent
            failed = failed or not ok
            print("run %d %-6s %6.2f %% of a processor, %d bytes sent, %d read%s" %
                  (run + 1, kind, 100 * share, sent, got, "" if ok else "  FAILED"), flush=True)
            if ok:
                shares[kind].append(share)
    print("")
    print("| reader | share of a processor (median of %d runs) | runs |" % cfg.runs)
    print("|---|---|---|")
    for k in kinds:
        v = shares[k]
        text = "%.2f %%" % (100 * statistics.median(v)) if v else "failed"
        title = {"skcomm": "skcomm cat", "cat": "cat (raw tty)",
                 "baseline": "skcomm cat (baseline %s)" % cfg.baseline}[k]
        print("| %s | %s | %s |" % (title, text,
                                    ", ".join("%.2f" % (100 * x) for x in v)))
    if "cat" in kinds and shares["cat"]:
        print("")
        for k in [k for k in kinds if k != "cat" and shares[k]]:
            print("%s / cat: %.2fx" % (k, statistics.median(shares[k]) /
                                        statistics.median(shares["cat"])))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
