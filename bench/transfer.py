#!/usr/bin/env python3
"""File-transfer benchmark: our `skcomm send`/`receive` against lrzsz on a simulated serial line.

Every run gets a line of its own: two pseudo-terminal pairs joined by a relay that carries the
bytes as a serial line would (paced at the character rate, with a one-way latency, and with bit
errors and dropped bytes from a seeded generator when asked). The relay is `skcomm line` when the
program has that command, else the relay in this file (`--line builtin` forces it). Each side of a
transfer opens one of the two slave devices, as it would open a serial port.

Modes:
  (default)     every protocol, on both sides and mixed, clean line: payload B/s, efficiency
                (payload rate / the line's character rate), ratio ours/lrzsz.
  --unthrottled ZMODEM with a large file over an unpaced relay: MB/s and ratio.
  --noise       ZMODEM under bit errors, many seeds: how every run ended, and the time taken.

Every received file is compared byte for byte with the one sent. lrzsz often loses its last
bytes when it exits on a pseudo-terminal, so a run is timed to the moment the received file is
complete, and an lrzsz program still running some seconds after that is ended by the harness.
Only the Python 3 standard library is used.
"""

import argparse
import collections
import concurrent.futures
import math
import multiprocessing
import os
import pty
import random
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

# xmodem is the 128-byte block variant with the 8-bit checksum, the one our XMODEM has (our CRC
# variant is XMODEM-1K); xmodem-crc, 128-byte blocks with CRC-16, is lrzsz's only.
PROTOCOLS = ["xmodem", "xmodem-crc", "xmodem-1k", "ymodem", "zmodem"]
LRZSZ_ONLY = {"xmodem-crc"}
PROTOCOL_TITLES = {
    "xmodem": "XMODEM (checksum)",
    "xmodem-crc": "XMODEM-CRC",
    "xmodem-1k": "XMODEM-1K",
    "ymodem": "YMODEM-1K",
    "zmodem": "ZMODEM",
}
PAIRS = [("ours", "ours"), ("lrzsz", "lrzsz"), ("ours", "lrzsz"), ("lrzsz", "ours")]
PAYLOAD_NAME = "payload.bin"


# ---------------------------------------------------------------------------------------------
# The line


def frame_bits(frame):
    """Bits on the wire per character for a frame such as 8N1 or 7E2: start, data, parity, stop."""
    if len(frame) < 3 or frame[0] not in "5678" or frame[1].upper() not in "NOEMS" or \
            frame[2:] not in ("1", "1.5", "2"):
        raise ValueError("frame '%s' is not like 8N1" % frame)
    return 1 + int(frame[0]) + (0 if frame[1].upper() == "N" else 1) + float(frame[2:])


class ErrorModel:
    """Seeded bit errors and dropped characters for one direction of the line."""

    def __init__(self, ber, drop, seed):
        self.ber = ber
        self.drop = drop
        self.rng = random.Random(seed)
        self.bit_errors = 0
        self.dropped = 0
        self.bits_to_error = self._gap(ber)
        self.chars_to_drop = self._gap(drop)

    def _gap(self, p):
        """Trials before the next event of probability p (geometric), or None for never."""
        if p <= 0:
            return None
        if p >= 1:
            return 0
        return int(math.log(1.0 - self.rng.random()) / math.log(1.0 - p))

    def apply(self, data):
        if self.bits_to_error is None and self.chars_to_drop is None:
            return data
        out = bytearray()
        for b in data:
            if self.chars_to_drop is not None:
                if self.chars_to_drop == 0:
                    self.dropped += 1
                    self.chars_to_drop = self._gap(self.drop)
                    continue
                self.chars_to_drop -= 1
            if self.bits_to_error is not None:
                # Errors fall on the 8 data bits of each character.
                bit = self.bits_to_error
                while bit < 8:
                    b ^= 1 << bit
                    self.bit_errors += 1
                    bit += 1 + self._gap(self.ber)
                self.bits_to_error = bit - 8
            out.append(b)
        return bytes(out)


class Direction(threading.Thread):
    """Moves bytes from one master side to the other, at most at the line's character rate."""

    SLACK = 0.004  # how far ahead of the wire the relay takes bytes from the sender's queue

    def __init__(self, src, dst, char_time, latency, errors, stop):
        super().__init__(daemon=True)
        self.src, self.dst = src, dst
        self.char_time, self.latency = char_time, latency
        self.errors, self.stop = errors, stop
        self.carried = 0
        self.tap = None  # a file that gets a copy of every byte taken from the sender

    def _write_all(self, data):
        view = memoryview(data)
        while view and not self.stop.is_set():
            try:
                n = os.write(self.dst, view)
                view = view[n:]
            except BlockingIOError:
                select.select([], [self.dst], [], 0.05)  # receiver full: back-pressure
            except OSError:
                return

    def run(self):
        if self.char_time == 0 and self.latency == 0:
            self._run_unpaced()
            return
        pending = collections.deque()  # (arrival time, bytes)
        line_free = time.monotonic()
        while not self.stop.is_set():
            now = time.monotonic()
            out = bytearray()
            while pending and pending[0][0] <= now:
                out += pending.popleft()[1]
            if out:
                self._write_all(out)
                self.carried += len(out)
                continue
            start = max(line_free, now)
            room = int((now + self.SLACK - start) / self.char_time) if start < now + self.SLACK \
                else 0
            waits = [0.05]
            if pending:
                waits.append(pending[0][0] - now)
            if room == 0:
                waits.append(start - now - self.SLACK + self.char_time)
            timeout = max(0.0, min(waits))
            readable, _, _ = select.select([self.src] if room > 0 else [], [], [], timeout)
            if not readable:
                continue
            try:
                data = os.read(self.src, min(room, 4096))
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                time.sleep(0.01)
                continue
            if not data:
                continue
            if self.tap:
                self.tap.write(data)
            # The select may have slept: the frame starts now at the earliest, never in the past.
            line_free = max(line_free, time.monotonic()) + len(data) * self.char_time
            data = self.errors.apply(data)
            if data:
                pending.append((line_free + self.latency, data))

    def _run_unpaced(self):
        while not self.stop.is_set():
            readable, _, _ = select.select([self.src], [], [], 0.05)
            if not readable:
                continue
            try:
                data = os.read(self.src, 65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                time.sleep(0.01)
                continue
            if data:
                if self.tap:
                    self.tap.write(data)
                self._write_all(data)
                self.carried += len(data)


def open_pty_pair():
    master, slave = pty.openpty()
    tty.setraw(slave)
    # Echo off and raw on the slave before anyone opens it: nothing comes back by itself.
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~(termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN)
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


class BuiltinLine:
    """Two pseudo-terminal pairs and a relay between their master sides, in this process."""

    def __init__(self, baud, frame, latency_ms, ber, drop, seed, paced=True, tap=None):
        self.stop = threading.Event()
        ma, self.sa, self.path_a = open_pty_pair()
        mb, self.sb, self.path_b = open_pty_pair()
        self.masters = (ma, mb)
        char_time = frame_bits(frame) / baud if paced else 0.0
        latency = latency_ms / 1000.0 if paced else 0.0
        self.errors = (ErrorModel(ber, drop, seed * 2 + 1), ErrorModel(ber, drop, seed * 2 + 2))
        self.dirs = (Direction(ma, mb, char_time, latency, self.errors[0], self.stop),
                     Direction(mb, ma, char_time, latency, self.errors[1], self.stop))
        self.taps = []
        if tap:
            for d, name in zip(self.dirs, ("a-to-b.bin", "b-to-a.bin")):
                d.tap = open(os.path.join(tap, name), "wb")
                self.taps.append(d.tap)
        for d in self.dirs:
            d.start()

    def paths(self):
        return self.path_a, self.path_b

    def close(self):
        self.stop.set()
        for d in self.dirs:
            d.join()
        for fd in self.masters + (self.sa, self.sb):
            os.close(fd)
        for f in self.taps:
            f.close()
        e = self.errors
        return "a->b %d bytes, b->a %d bytes, %d bit errors, %d dropped" % (
            self.dirs[0].carried, self.dirs[1].carried, e[0].bit_errors + e[1].bit_errors,
            e[0].dropped + e[1].dropped)


class SkcommLine:
    """`skcomm line` as a child process: it prints the two device paths, runs until SIGINT."""

    def __init__(self, skcomm, baud, frame, latency_ms, ber, drop, seed):
        args = [skcomm, "line", "--baud", str(baud), "--frame", frame, "--latency",
                str(latency_ms), "--ber", repr(ber), "--drop", repr(drop), "--seed", str(seed)]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.path_a = self.proc.stdout.readline().strip()
        self.path_b = self.proc.stdout.readline().strip()
        if not self.path_a.startswith("/") or not self.path_b.startswith("/"):
            rest = self.proc.stdout.read() if self.proc.poll() is not None else ""
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("skcomm line printed no device paths: %r %r %s" %
                               (self.path_a, self.path_b, rest))

    def paths(self):
        return self.path_a, self.path_b

    def close(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            out, _ = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        text = " ".join(out.split())
        # The counts; the line's own description repeats the settings.
        return text[text.find("A>B"):] if "A>B" in text else text


class PlainLine:
    """One pseudo-terminal pair and nothing between: an lrzsz program sits on the master side
    (given to it as `fd:N`), the other program opens the slave device."""

    def __init__(self, master_first):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.master_first = master_first

    def paths(self):
        ends = ("fd:%d" % self.master, os.ttyname(self.slave))
        return ends if self.master_first else ends[::-1]

    def close(self):
        os.close(self.master)
        os.close(self.slave)
        return "plain pair"


def skcomm_has_line(skcomm):
    """Whether the program knows the `line` command (its usage names it)."""
    try:
        r = subprocess.run([skcomm, "help"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    text = r.stdout + r.stderr
    return any(l.strip().split(" ")[0] == "line" for l in text.splitlines())


def make_line(cfg, seed, paced=True, plain=None, tap=None):
    if plain is not None:
        return PlainLine(plain == "sender")
    if tap:  # only the relay here can keep a copy of the bytes
        return BuiltinLine(cfg.baud, cfg.frame, cfg.latency, cfg.ber, cfg.drop, seed, paced, tap)
    if cfg.line == "skcomm" and paced:
        return SkcommLine(cfg.skcomm, cfg.baud, cfg.frame, cfg.latency, cfg.ber, cfg.drop, seed)
    return BuiltinLine(cfg.baud, cfg.frame, cfg.latency, cfg.ber, cfg.drop, seed, paced)


# ---------------------------------------------------------------------------------------------
# The programs on either side


def sender_command(cfg, impl, protocol, port, path, max_errors):
    if impl == "ours":
        cmd = [cfg.skcomm, "send", port, "--protocol", protocol, "--baud", str(cfg.baud),
               "--timeout", str(cfg.timeout_ms)]
        if max_errors is not None:
            cmd += ["--max-errors", str(max_errors)]
        return cmd + [path], False
    lrzsz = {"xmodem": ["sx", "-b"], "xmodem-crc": ["sx", "-b"], "xmodem-1k": ["sx", "-b", "-k"],
             "ymodem": ["sb", "-b", "-k"], "zmodem": ["sz", "-b"]}[protocol]
    return lrzsz + [path], True


def receiver_command(cfg, impl, protocol, port, folder, max_errors):
    if impl == "ours":
        cmd = [cfg.skcomm, "receive", port, "--protocol", protocol, "--baud", str(cfg.baud),
               "--timeout", str(cfg.timeout_ms), "--dir", folder]
        if max_errors is not None:
            cmd += ["--max-errors", str(max_errors)]
        if protocol.startswith("xmodem"):
            cmd += ["--file", PAYLOAD_NAME]
        return cmd, False
    lrzsz = {"xmodem": ["rx", "-b", PAYLOAD_NAME], "xmodem-crc": ["rx", "-b", "-c", PAYLOAD_NAME],
             "xmodem-1k": ["rx", "-b", "-c", PAYLOAD_NAME], "ymodem": ["rb", "-b", "-y"],
             "zmodem": ["rz", "-b", "-y"]}[protocol]
    return lrzsz, True


class Program:
    """One side of a transfer, on its device, with its output in a log file."""

    def __init__(self, cmd, on_tty, port, cwd, log_path):
        self.cmd = cmd
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.log.write((" ".join(cmd) + "\n").encode())
        self.log.flush()
        self.tty = None
        stdin = subprocess.DEVNULL
        stdout = self.log
        if port.startswith("fd:"):  # a master side: only lrzsz, over its input and output
            self.tty = os.dup(int(port[3:]))
            stdin = stdout = self.tty
        elif on_tty:  # lrzsz talks over its standard input and output
            self.tty = os.open(port, os.O_RDWR | os.O_NOCTTY)
            stdin = stdout = self.tty
        self.proc = subprocess.Popen(cmd, stdin=stdin, stdout=stdout, stderr=self.log, cwd=cwd,
                                     start_new_session=True)
        self.started = time.monotonic()
        self.ended = None
        self.killed = False
        self.cpu = None  # seconds of processor time (user and system) the program used

    def _reap(self, block):
        """Collects the program with its resource use; True once it has ended."""
        if self.ended is not None:
            return True
        pid, status, usage = os.wait4(self.proc.pid, 0 if block else os.WNOHANG)
        if pid == 0:
            return False
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.cpu = usage.ru_utime + usage.ru_stime
        self.ended = time.monotonic()
        return True

    def poll(self):
        return self._reap(False)

    def returncode(self):
        """The exit status, or None when the harness had to end the program."""
        return None if self.killed else self.proc.returncode

    def end(self):
        if not self.poll():
            self.killed = True
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            limit = time.monotonic() + 3
            while not self.poll() and time.monotonic() < limit:
                time.sleep(0.02)
            if not self.poll():
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self._reap(True)
        if self.tty is not None:
            os.close(self.tty)
            self.tty = None
        self.log.close()


def received_size(folder):
    total = 0
    for name in os.listdir(folder):
        try:
            total = max(total, os.stat(os.path.join(folder, name)).st_size)
        except FileNotFoundError:
            pass
    return total


def received_intact(folder, data):
    names = os.listdir(folder)
    if len(names) != 1:
        return False
    with open(os.path.join(folder, names[0]), "rb") as f:
        return f.read() == data


# ---------------------------------------------------------------------------------------------
# One run


def run_one(job):
    """Runs one transfer; returns a dict of what happened. `job` is a plain dict (picklable)."""
    cfg = argparse.Namespace(**job["cfg"])
    protocol, sender_impl, receiver_impl = job["protocol"], job["sender"], job["receiver"]
    seed, max_errors = job["seed"], job["max_errors"]
    work = tempfile.mkdtemp(prefix="run-", dir=cfg.workdir)
    src = os.path.join(work, "send")
    dst = os.path.join(work, "recv")
    os.mkdir(src)
    os.mkdir(dst)
    path = os.path.join(src, PAYLOAD_NAME)
    shutil.copyfile(cfg.payload, path)
    with open(path, "rb") as f:
        data = f.read()
    result = {"protocol": protocol, "sender": sender_impl, "receiver": receiver_impl,
              "seed": seed, "max_errors": max_errors, "work": work, "size": len(data)}
    line = make_line(cfg, seed, paced=job["paced"], plain=job.get("plain"),
                     tap=work if cfg.tap else None)
    result["plain"] = job.get("plain")
    programs = []
    try:
        port_s, port_r = line.paths()
        scmd, s_tty = sender_command(cfg, sender_impl, protocol, port_s, path, max_errors)
        rcmd, r_tty = receiver_command(cfg, receiver_impl, protocol, port_r, dst, max_errors)
        sender = Program(scmd, s_tty, port_s, src, os.path.join(work, "sender.log"))
        programs.append(sender)
        time.sleep(0.3)  # the sender waits for the receiver's start; nothing is timed yet
        receiver = Program(rcmd, r_tty, port_r, dst, os.path.join(work, "receiver.log"))
        programs.append(receiver)
        t0 = receiver.started
        complete_at = None
        ours = [p for p, impl in ((sender, sender_impl), (receiver, receiver_impl))
                if impl == "ours"]
        judged = ours if ours else [receiver]
        deadline = t0 + cfg.run_limit
        grace_end = None
        while True:
            now = time.monotonic()
            for p in programs:
                p.poll()
            if complete_at is None and received_size(dst) >= len(data):
                complete_at = now
            if all(p.ended is not None for p in programs):
                break
            if now >= deadline:
                break
            # Once one side has ended, the other gets a while to notice and end too.
            first_end = min((p.ended for p in programs if p.ended is not None), default=None)
            if first_end is not None and now >= first_end + cfg.peer_grace:
                break
            if cfg.wait_for_ours:
                settled = all(p.ended is not None for p in judged)
            else:
                settled = complete_at is not None or all(p.ended is not None for p in judged)
            if settled:
                if grace_end is None:
                    grace_end = now + cfg.grace
                elif now >= grace_end:
                    break
            time.sleep(0.005)
        for p in programs:
            p.end()
        result["intact"] = received_intact(dst, data)
        result["elapsed"] = (complete_at - t0) if complete_at is not None else None
        result["ended"] = max((p.ended for p in judged), default=now) - t0
        result["exits"] = [p.returncode() for p in judged]
        result["timed_out"] = any(p.killed for p in judged)
        result["cpu"] = {"sender": sender.cpu, "receiver": receiver.cpu}
        result["wall"] = {"sender": sender.ended - sender.started,
                          "receiver": receiver.ended - receiver.started}
    finally:
        for p in programs:
            p.end()
        result["line"] = line.close()
    if result["intact"] and not cfg.keep:
        shutil.rmtree(work, ignore_errors=True)
    return result


def run_jobs(cfg, jobs, workers):
    cfgdict = vars(cfg)
    for j in jobs:
        j["cfg"] = cfgdict
    if workers <= 1:
        for j in jobs:
            r = run_one(j)
            yield r
        return
    ctx = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=ctx) as pool:
        futures = [pool.submit(run_one, j) for j in jobs]
        for f in concurrent.futures.as_completed(futures):
            yield f.result()


def cpu_text(r):
    c = r.get("cpu") or {}
    if c.get("sender") is None or c.get("receiver") is None:
        return ""
    return "  cpu sender %.2f s, receiver %.2f s" % (c["sender"], c["receiver"])


def describe(r):
    exits = ",".join("killed" if e is None else str(e) for e in r["exits"])
    t = "%.2f s" % r["elapsed"] if r["elapsed"] is not None else "incomplete"
    where = " (plain pair, %s on the master side)" % r["plain"] if r.get("plain") else ""
    return "%-10s %5s -> %-5s seed %-3d maxerr %-4s %-6s %s exit %s, ended %.1f s  [%s]%s" % (
        PROTOCOL_TITLES[r["protocol"]], r["sender"], r["receiver"], r["seed"],
        "def" if r["max_errors"] is None else r["max_errors"],
        "intact" if r["intact"] else "BAD", t, exits, r["ended"], r["line"],
        "" if r["intact"] else "  logs: " + r["work"]) + where + cpu_text(r)


# ---------------------------------------------------------------------------------------------
# Modes


def make_payload(cfg, size):
    path = os.path.join(cfg.workdir, "payload-%d.bin" % size)
    with open(path, "wb") as f:
        f.write(random.Random(cfg.data_seed).randbytes(size))
    return path


def char_rate(cfg):
    return cfg.baud / frame_bits(cfg.frame)


def table_mode(cfg, out):
    cfg.payload = make_payload(cfg, cfg.size)
    jobs = [dict(protocol=p, sender=s, receiver=r, seed=cfg.seed, max_errors=None, paced=True)
            for p in cfg.protocols for s, r in PAIRS if (s, r) in cfg.pairs and
            not (p in LRZSZ_ONLY and "ours" in (s, r))]
    results = {}
    for r in run_jobs(cfg, jobs, cfg.jobs):
        print(describe(r), file=sys.stderr, flush=True)
        results[(r["protocol"], r["sender"], r["receiver"])] = r
    rate = char_rate(cfg)
    print("Line: %d baud %s (%.0f characters/s), latency %g ms, BER %g, drop %g; file %d bytes "
          "of random data; line relay: %s" % (cfg.baud, cfg.frame, rate, cfg.latency, cfg.ber,
                                               cfg.drop, cfg.size, cfg.line), file=out)
    print("", file=out)
    head = "| Protocol | " + " | ".join("%s -> %s" % pr for pr in cfg.pairs) + " | ours/lrzsz |"
    print(head, file=out)
    print("|" + "---|" * (len(cfg.pairs) + 2), file=out)
    for p in cfg.protocols:
        cells = []
        rates = {}
        for pr in cfg.pairs:
            r = results.get((p,) + pr)
            if r is None or not r["intact"] or r["elapsed"] is None:
                cells.append("failed" if r is not None else "n/a")
                continue
            bps = r["size"] / r["elapsed"]
            rates[pr] = bps
            note = ""
            if any(e != 0 for e in r["exits"]) and "ours" in pr:
                note = " (exit %s)" % ",".join("killed" if e is None else str(e) for e in r["exits"])
            cells.append("%.0f B/s, %.3f%s" % (bps, bps / rate, note))
        ours, theirs = rates.get(("ours", "ours")), rates.get(("lrzsz", "lrzsz"))
        ratio = "%.3f" % (ours / theirs) if ours and theirs else "-"
        print("| %s | %s | %s |" % (PROTOCOL_TITLES[p], " | ".join(cells), ratio), file=out)
    print("", file=out)
    print("Cells: payload bytes per second, efficiency (payload rate / character rate). Every "
          "file compared byte for byte; a failed cell is a run whose file was not intact.",
          file=out)
    print("", file=out)
    print("Processor time of each program for the whole run (user + system, seconds), "
          "sender / receiver:", file=out)
    print("", file=out)
    print("| Protocol | ours -> ours | lrzsz -> lrzsz |", file=out)
    print("|---|---|---|", file=out)
    for p in cfg.protocols:
        cells = []
        for pr in (("ours", "ours"), ("lrzsz", "lrzsz")):
            r = results.get((p,) + pr)
            c = (r or {}).get("cpu") or {}
            cells.append("%.2f / %.2f" % (c["sender"], c["receiver"])
                         if c.get("sender") is not None and c.get("receiver") is not None
                         else "-")
        print("| %s | %s |" % (PROTOCOL_TITLES[p], " | ".join(cells)), file=out)


def unthrottled_mode(cfg, out):
    """ZMODEM without pacing. Over the relay (two pairs) every pairing runs; on one plain pair an
    lrzsz program takes the master side, so our side and lrzsz's are each measured against the
    same lrzsz peer."""
    cfg.payload = make_payload(cfg, cfg.size)
    jobs = [dict(protocol="zmodem", sender=s, receiver=r, seed=cfg.seed, max_errors=None,
                 paced=False) for s, r in PAIRS if (s, r) in cfg.pairs]
    # On the plain pair: sz on the master side to ours or rz; ours or sz to rz on the master side.
    plain = [("lrzsz", "ours", "sender"), ("lrzsz", "lrzsz", "sender"),
             ("ours", "lrzsz", "receiver"), ("lrzsz", "lrzsz", "receiver")]
    jobs += [dict(protocol="zmodem", sender=s, receiver=r, seed=cfg.seed, max_errors=None,
                  paced=False, plain=m) for s, r, m in plain]
    results = {}
    for _ in range(cfg.repeat):
        for r in run_jobs(cfg, [dict(j) for j in jobs], 1):
            print(describe(r), file=sys.stderr, flush=True)
            if r["intact"] and r["elapsed"] is not None:
                key = (r["sender"], r["receiver"], r["plain"])
                results[key] = max(results.get(key, 0), r["size"] / r["elapsed"] / 1e6)

    def cell(key):
        return "%.1f MB/s" % results[key] if key in results else "failed"

    def ratio(a, b):
        return "%.3f" % (results[a] / results[b]) if a in results and b in results else "-"

    print("ZMODEM, %d MiB of random data, no pacing; best of %d runs each" %
          (cfg.size >> 20, cfg.repeat), file=out)
    print("", file=out)
    print("| Setup | ours | lrzsz | ours/lrzsz |", file=out)
    print("|---|---|---|---|", file=out)
    rows = [("relay between two pairs, sender and receiver", ("ours", "ours", None),
             ("lrzsz", "lrzsz", None)),
            ("plain pair, receiver (sz on the master side)", ("lrzsz", "ours", "sender"),
             ("lrzsz", "lrzsz", "sender")),
            ("plain pair, sender (rz on the master side)", ("ours", "lrzsz", "receiver"),
             ("lrzsz", "lrzsz", "receiver"))]
    for title, a, b in rows:
        print("| %s | %s | %s | %s |" % (title, cell(a), cell(b), ratio(a, b)), file=out)
    mixed = [pr for pr in (("ours", "lrzsz"), ("lrzsz", "ours")) if pr in cfg.pairs]
    for s, r in mixed:
        print("| relay, %s -> %s | %s | | |" % (s, r, cell((s, r, None))), file=out)


NOISE_CONFIGS = {
    "ours": ("ours", "ours", None),
    "ours-unlimited": ("ours", "ours", 0),
    "ours-lrzsz": ("ours", "lrzsz", None),
    "lrzsz-ours": ("lrzsz", "ours", None),
    "lrzsz-ours-unlimited": ("lrzsz", "ours", 0),
    "ours-lrzsz-unlimited": ("ours", "lrzsz", 0),
    "lrzsz": ("lrzsz", "lrzsz", None),
}


def noise_mode(cfg, out):
    cfg.payload = make_payload(cfg, cfg.size)
    cfg.wait_for_ours = True
    jobs = []
    for ber in cfg.bers:
        for name in cfg.noise_configs:
            s, r, maxerr = NOISE_CONFIGS[name]
            seeds = cfg.reference_seeds if name == "lrzsz" and cfg.reference_seeds else cfg.seeds
            for seed in range(1, seeds + 1):
                jobs.append(dict(protocol="zmodem", sender=s, receiver=r, seed=seed,
                                 max_errors=maxerr, paced=True, ber=ber, config=name))
    # The longest runs first (highest error rate, no error limit), so that none of them is left
    # running alone at the end.
    jobs.sort(key=lambda j: (-j["ber"], j["max_errors"] is None))
    results = collections.defaultdict(list)
    start = time.monotonic()
    # The error rate differs per job: each job carries its own copy of the settings.
    cfgdict = vars(cfg)
    for j in jobs:
        j["cfg"] = dict(cfgdict, ber=j["ber"])
    ctx = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(max_workers=cfg.jobs, mp_context=ctx) as pool:
        futures = {pool.submit(run_one, j): j for j in jobs}
        for f in concurrent.futures.as_completed(futures):
            j, r = futures[f], f.result()
            print("BER %g %s" % (j["ber"], describe(r)), file=sys.stderr, flush=True)
            results[(j["ber"], j["config"])].append(r)
    wall = time.monotonic() - start
    print_noise_table(cfg, results, out)
    print("Wall time of this run: %.0f s with %d runs at a time." % (wall, cfg.jobs), file=out)


RUN_LINE = re.compile(
    r"^BER (\S+) ZMODEM\s+(\w+) -> (\w+)\s+seed (\d+)\s+maxerr (\S+)\s+(intact|BAD)\s+"
    r"(?:([\d.]+) s|incomplete) exit (\S+), ended ([\d.]+) s")


def noise_from_logs(cfg, out):
    """The noise table again, from the run lines that noise runs wrote to standard error. A run
    (error rate, configuration, seed) found in more than one log counts as in the last one."""
    by_key = {}
    names = {v: k for k, v in NOISE_CONFIGS.items()}
    for path in cfg.from_log:
        with open(path) as f:
            for line in f:
                m = RUN_LINE.match(line)
                if not m:
                    continue
                ber, s, r, seed, maxerr, state, elapsed, exits, ended = m.groups()
                maxerr = None if maxerr == "def" else int(maxerr)
                name = names.get((s, r, maxerr))
                if name is None:
                    continue
                by_key[(float(ber), name, int(seed))] = {
                    "intact": state == "intact",
                    "elapsed": float(elapsed) if elapsed else None,
                    "exits": [None if e == "killed" else int(e) for e in exits.split(",") if e],
                    "ended": float(ended)}
    results = collections.defaultdict(list)
    for (ber, name, _), r in sorted(by_key.items()):
        results[(ber, name)].append(r)
    cfg.bers = sorted({k[0] for k in results}, reverse=False)
    present = {k[1] for k in results}
    cfg.noise_configs = [n for n in NOISE_CONFIGS if n in present]
    print_noise_table(cfg, results, out)
    print("Rebuilt from: %s" % ", ".join(os.path.basename(p) for p in cfg.from_log), file=out)


def print_noise_table(cfg, results, out):
    clean = cfg.size / char_rate(cfg)
    print("ZMODEM, %d baud %s, %d bytes of random data; line relay: %s; our --timeout %d ms; "
          "per-run limit %d s; the data alone take %.1f s on this line" % (
              cfg.baud, cfg.frame, cfg.size, cfg.line, cfg.timeout_ms, cfg.run_limit, clean),
          file=out)
    print("", file=out)
    print("| BER | sender -> receiver | MaxErrors | runs | intact, exit 0 | non-zero exit (file "
          "intact) | corrupted, exit 0 | time to file, median / max | time to exit, max |",
          file=out)
    print("|---|---|---|---|---|---|---|---|---|", file=out)
    for ber in cfg.bers:
        for name in cfg.noise_configs:
            rs = results[(ber, name)]
            if not rs:
                continue
            s, r, maxerr = NOISE_CONFIGS[name]
            ok = [x for x in rs if x["intact"] and all(e == 0 for e in x["exits"])]
            bad_exit = [x for x in rs if any(e != 0 for e in x["exits"])]
            corrupt = [x for x in rs if not x["intact"] and all(e == 0 for e in x["exits"])]
            times = [x["elapsed"] for x in ok if x["elapsed"] is not None]
            t = "%.1f / %.1f s" % (statistics.median(times), max(times)) if times else "-"
            ended = "%.1f s" % max(x["ended"] for x in rs)
            print("| %g | %s -> %s | %s | %d | %d | %d (%d) | %d | %s | %s |" % (
                ber, s, r, "default" if maxerr is None else maxerr, len(rs), len(ok),
                len(bad_exit), sum(1 for x in bad_exit if x["intact"]), len(corrupt), t, ended),
                file=out)
    print("", file=out)
    print("Exit: of our program(s) when one side is ours (both must exit 0), else of rz; a "
          "program the harness had to end (the per-run limit, or long after the other side had "
          "ended) counts as a non-zero exit.", file=out)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--skcomm", help="the skcomm program (default: build/skcomm)", default=os.environ.get("SKCOMM", os.path.join(top, "build",
                                                                              "skcomm")))
    ap.add_argument("--line", choices=["auto", "skcomm", "builtin"], default="auto",
                    help="the line: `skcomm line`, or the relay in this script (auto: the "
                    "first when the program has it)")
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--frame", default="8N1")
    ap.add_argument("--latency", type=float, default=0.0, help="one-way latency in ms")
    ap.add_argument("--ber", type=float, default=0.0, help="bit error rate (table mode)")
    ap.add_argument("--drop", type=float, default=0.0, help="rate of dropped characters")
    ap.add_argument("--size", type=int, default=None,
                    help="file size in bytes (default 256 KiB; 64 MiB unthrottled)")
    ap.add_argument("--seed", type=int, default=1, help="line seed (table mode)")
    ap.add_argument("--data-seed", type=int, default=7, help="seed of the random file")
    ap.add_argument("--protocols", default=",".join(PROTOCOLS))
    ap.add_argument("--pairs", default="all",
                    help="comma-separated SENDER-RECEIVER, e.g. ours-lrzsz (default all four)")
    ap.add_argument("--timeout-ms", type=int, default=10000, help="our --timeout")
    ap.add_argument("--grace", type=float, default=5.0,
                    help="seconds the programs may run on once the file is complete (not in noise mode, "
                    "where our programs must end by themselves)")
    ap.add_argument("--peer-grace", type=float, default=40.0,
                    help="seconds a program may run on after the other side has ended")
    ap.add_argument("--run-limit", type=float, default=None,
                    help="seconds a run may take (default: 4x the clean time + 60; noise 600)")
    ap.add_argument("--jobs", type=int, default=None,
                    help="runs at a time (default 1; noise mode 8)")
    ap.add_argument("--unthrottled", action="store_true",
                    help="ZMODEM with a large file and no pacing")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each unthrottled setup")
    ap.add_argument("--noise", action="store_true", help="ZMODEM under bit errors, many seeds")
    ap.add_argument("--seeds", type=int, default=20, help="noise mode: seeds 1..N")
    ap.add_argument("--bers", default="1e-5,1e-4", help="noise mode: the bit error rates")
    ap.add_argument("--reference-seeds", type=int, default=None,
                    help="seeds for lrzsz -> lrzsz in noise mode (default: --seeds)")
    ap.add_argument("--noise-configs",
                    default="ours,ours-unlimited,ours-lrzsz,lrzsz-ours,lrzsz-ours-unlimited,lrzsz",
                    help="of: " + ", ".join(NOISE_CONFIGS))
    ap.add_argument("--from-log", nargs="+", metavar="LOG",
                    help="noise mode: print the table from the run lines of earlier runs' "
                    "standard error instead of running")
    ap.add_argument("--keep", action="store_true", help="keep the folders of intact runs too")
    ap.add_argument("--tap", action="store_true",
                    help="keep the bytes of each direction in the run's folder (builtin relay; "
                    "implies --keep)")
    ap.add_argument("--output", help="also write the table to this file")
    cfg = ap.parse_args()
    cfg.skcomm = os.path.abspath(cfg.skcomm)

    if not os.access(cfg.skcomm, os.X_OK):
        sys.exit("bench/transfer: no skcomm program at %s (build it, or give --skcomm)" %
                 cfg.skcomm)
    for prog in ("sz", "rz", "sb", "rb", "sx", "rx"):
        if shutil.which(prog) is None:
            sys.exit("bench/transfer: lrzsz's %s is missing (apt-get install lrzsz)" % prog)
    if cfg.line == "auto":
        cfg.line = "skcomm" if skcomm_has_line(cfg.skcomm) else "builtin"
    cfg.protocols = [p for p in cfg.protocols.split(",") if p]
    for p in cfg.protocols:
        if p not in PROTOCOLS:
            sys.exit("bench/transfer: unknown protocol %s" % p)
    if cfg.pairs == "all":
        cfg.pairs = PAIRS
    else:
        cfg.pairs = [tuple(x.split("-")) for x in cfg.pairs.split(",")]
        for pr in cfg.pairs:
            if pr not in PAIRS:
                sys.exit("bench/transfer: unknown pair %s" % "-".join(pr))
    cfg.bers = [float(x) for x in cfg.bers.split(",") if x]
    cfg.noise_configs = [x for x in cfg.noise_configs.split(",") if x]
    for n in cfg.noise_configs:
        if n not in NOISE_CONFIGS:
            sys.exit("bench/transfer: unknown noise configuration %s" % n)
    if cfg.size is None:
        cfg.size = (64 << 20) if cfg.unthrottled else (256 << 10)
    if cfg.jobs is None:
        cfg.jobs = 8 if cfg.noise else 1
    if cfg.run_limit is None:
        cfg.run_limit = 600.0 if cfg.noise else \
            4 * cfg.size / char_rate(cfg) + 60 + 4 * cfg.latency / 1000 * cfg.size / 128
    cfg.wait_for_ours = False
    cfg.keep = cfg.keep or cfg.tap
    cfg.workdir = tempfile.mkdtemp(prefix="skcomm-bench-transfer-")
    print("bench/transfer: skcomm %s, line %s, work folder %s" % (cfg.skcomm, cfg.line,
                                                                  cfg.workdir), file=sys.stderr)

    class Tee:
        def __init__(self, *files):
            self.files = files

        def write(self, s):
            for f in self.files:
                f.write(s)

        def flush(self):
            for f in self.files:
                f.flush()

    outfile = open(cfg.output, "w") if cfg.output else None
    out = Tee(sys.stdout, outfile) if outfile else sys.stdout
    print("Command: %s" % " ".join(["bench/transfer.py"] + sys.argv[1:]), file=out)
    print("", file=out)
    if cfg.noise and cfg.from_log:
        noise_from_logs(cfg, out)
    elif cfg.noise:
        noise_mode(cfg, out)
    elif cfg.unthrottled:
        unthrottled_mode(cfg, out)
    else:
        table_mode(cfg, out)
    out.flush()
    if outfile:
        outfile.close()
    if not cfg.keep:
        for name in os.listdir(cfg.workdir):
            if name.startswith("payload-"):
                os.remove(os.path.join(cfg.workdir, name))
        if not os.listdir(cfg.workdir):
            os.rmdir(cfg.workdir)


if __name__ == "__main__":
    main()
