#!/usr/bin/env python3
"""Measures qsaupdate against the simulated instrument and checks the targets.

Run by scripts/bench after the Release builds; see docs/bench.md. Three
measurements, side by side in one run:

  paced   a whole update over a pty against `qsasim --baud 115200 --pace`:
          wall time against the simulator's lower bound, CPU share, peak RSS
          (once with the sample package, once with a small image), and a
          minimal host (tools/pingpong serial) on the same paced line, which
          shows how much of the time the simulator's side takes
  tcp     whole updates over loopback TCP, unpaced: flash records per second
          (timed by the updater's progress lines) against a lock-step
          ping-pong of the same sizes
  wine    (with --wine-build) the same TCP measurement for the Windows
          executable under wine, against the Windows ping-pong's client
          under the same wine: wine's own cost per call is in both rates

With --record-lengths only one thing is measured: the programming phase of
paced updates whose images pack the same binary with records of different
lengths (scripts/bench --records).

Exits 0 when every target is met, 1 when one is missed, 2 when a run failed.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

# Targets on the 2-core development machine.
MAX_WALL_OVER_BOUND = 1.05
# The simulator's bound counts the wire and the pauses after erase, speed
# switch and reset. It cannot see the discovery probes at the two speeds it
# does not hear: the protocol gives each two tries of a 100 ms reply timeout
# and a 100 ms pause, and a run searches twice (at start and after the
# switch to 115200), so the updater must wait 2 x 2 x 2 x 0.2 s there.
DISCOVERY_PROBES_S = 2 * 2 * 2 * (0.100 + 0.100)
MAX_CPU_SHARE = 0.03
RSS_ALLOWANCE_BYTES = 4 * 1024 * 1024
MIN_TCP_RATE_SHARE = 0.80
# Runs the Windows programs; the prefix comes from WINEPREFIX (scripts/bench
# makes one whose COM ports lead nowhere).
WINE = "wine"

# An instrument with older firmware than the package's, so every run erases
# and programs the whole image, then downloads every file.
OLD_FIRMWARE = ["--ident", "app=11.4.1.2"]
SIM_START_SECONDS = 10
SIM_STOP_SECONDS = 10
UPDATE_LIMIT_SECONDS = 1800
PINGPONG_LIMIT_SECONDS = 120
# How often a running updater's memory is looked at.
RSS_SAMPLE_SECONDS = 0.02
# A whole image is some 32000 records; the ping-pong runs as many.
PINGPONG_EXCHANGES = 32000
# Exchanges of the minimal host against the paced simulator (~20 s).
REFERENCE_EXCHANGES = 2000
# TCP updates and ping-pongs, alternating; the best of each counts.
TCP_REPEATS = 3
PINGPONG_RESULT = re.compile(r"exchanges (\d+) seconds ([0-9.]+) ")
# The progress line of the flash programming ("<label> <remaining> Errors:<n>",
# ended by a carriage return), printed every 50 image lines, and the log
# lines around the programming.
FLASH_PROGRESS = re.compile(r" \d{7} Errors:\d+\r")
PROGRESS_EVERY_LINES = 50
ERASE_DONE = "Flash Erased Successfully."
FIRMWARE_DONE = " Done Ec:"
TRACE_LINE = re.compile(r"^\s*(\d+) (TX|RX) (\S+) ")
# A flash record exchange on the wire: header, address word and 32 data
# bytes out, a bare header back; 10 bits a byte at 115200 baud.
FLASH_RECORD_WIRE_MS = (32 + 4 + 32 + 32) * 10 * 1000.0 / 115200
NO_PORTS = {"QSA_COM%d" % n: "" for n in range(1, 9)}
NO_PORTS["QSA_DEV_DIR"] = ""  # no USB adapter of the machine as COM9 and up


class BenchError(Exception):
    """A run that could not be measured at all (not a missed target)."""


@dataclass
class Child:
    wall: float
    cpu: float
    max_rss: int  # bytes
    exit_code: int
    output: str
    pieces: list  # (arrival time, offset just past the piece) of the console output


@dataclass
class Sim:
    proc: subprocess.Popen
    first_line: str
    report_path: Path
    report: dict = field(default_factory=dict)


def start_sim(qsasim, args, work):
    report = work / "qsasim.report"
    err = open(report, "w")
    proc = subprocess.Popen([str(qsasim)] + args, stdout=subprocess.PIPE, stderr=err,
                            stdin=subprocess.DEVNULL, text=True)
    err.close()
    # A simulator that never names its port is ended, which ends the read.
    killer = threading.Timer(SIM_START_SECONDS, proc.kill)
    killer.start()
    line = proc.stdout.readline().strip()
    killer.cancel()
    if not line:
        proc.kill()
        proc.wait()
        raise BenchError("qsasim did not start: " + report.read_text())
    return Sim(proc, line, report)


def stop_sim(sim):
    if sim.proc.poll() is None:
        sim.proc.send_signal(signal.SIGTERM)
    try:
        sim.proc.wait(SIM_STOP_SECONDS)
    except subprocess.TimeoutExpired:
        sim.proc.kill()
        sim.proc.wait()
        raise BenchError("qsasim did not stop")
    for line in sim.report_path.read_text().splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and re.fullmatch(r"\d+", parts[1]):
            sim.report[parts[0]] = int(parts[1])
    return sim.report


def peak_rss(pid, program):
    """The process's resident high-water mark in bytes, 0 before its exec.

    Not wait4's ru_maxrss: Linux carries the forking parent's high-water
    mark across exec into it, which here is the whole Python interpreter.
    """
    try:
        if Path("/proc/%d/comm" % pid).read_text().strip() != program[:15]:
            return 0
        for line in Path("/proc/%d/status" % pid).read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return 0


def run_measured(argv, stdin_text, cwd, env, limit):
    """Runs a child to its end: wall time, CPU time (wait4), peak RSS
    (sampled from a second thread, so the wall time is exact) and its
    console output as (arrival time, end offset) pieces."""
    out_path = cwd / "console.txt"
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    proc.stdin.write(stdin_text.encode())
    proc.stdin.close()
    peak = [0]
    pieces = []
    output = bytearray()
    done = threading.Event()

    def sample():
        while not done.wait(RSS_SAMPLE_SECONDS):
            peak[0] = max(peak[0], peak_rss(proc.pid, Path(argv[0]).name))

    def read_console():
        # Each status line is one write of the updater; its arrival time
        # here is the time of the progress it reports.
        while True:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                return
            output.extend(chunk)
            pieces.append((time.monotonic(), len(output)))

    helpers = [threading.Thread(target=sample), threading.Thread(target=read_console)]
    for helper in helpers:
        helper.start()
    killer = threading.Timer(limit, proc.kill)
    killer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    killer.cancel()
    done.set()
    for helper in helpers:
        helper.join()
    proc.stdout.close()
    out_path.write_bytes(bytes(output))
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode == -signal.SIGKILL:
        raise BenchError("%s ran longer than %d s" % (argv[0], limit))
    return Child(wall, usage.ru_utime + usage.ru_stime, peak[0], proc.returncode,
                 output.decode(errors="replace"), pieces)


def updater_env(**extra):
    env = dict(os.environ)
    env.pop("QSA_TRACE", None)
    env.update(NO_PORTS)
    env.update(extra)
    return env


def check_update(name, child, report):
    if child.exit_code != 0:
        raise BenchError("%s: qsaupdate exited with %d:\n%s" % (name, child.exit_code, child.output[-2000:]))
    if report.get("violations", 0) != 0:
        raise BenchError("%s: the instrument saw %d protocol violations" % (name, report["violations"]))


def checked_paced_run(name, qsaupdate, qsasim, work):
    """A whole traced update of the old-firmware instrument, paced at 115200
    baud over a pty; (child, trace rows, simulator report), checked."""
    work.mkdir(parents=True, exist_ok=True)
    sim = start_sim(qsasim, ["--baud", "115200", "--pace"] + OLD_FIRMWARE, work)
    try:
        kind, _, pty = sim.first_line.partition(" ")
        if kind != "PTY":
            raise BenchError("qsasim said %r instead of its pty" % sim.first_line)
        child, rows = traced_run(qsaupdate, "\n", work, updater_env(QSA_COM1=pty))
    finally:
        report = stop_sim(sim)
    check_update(name, child, report)
    return child, rows, report


def paced_update(name, qsaupdate, qsasim, work):
    child, rows, report = checked_paced_run(name, qsaupdate, qsasim, work)
    bound = report["lower-bound-ms"] / 1000.0 + DISCOVERY_PROBES_S
    wait, turn = flash_record_timing(rows)
    return {
        "name": name,
        "requests": report["requests"],
        "wall": child.wall,
        "bound": bound,
        "ratio": child.wall / bound,
        "cpu_share": child.cpu / child.wall,
        "rss": child.max_rss,
        "exe": qsaupdate.stat().st_size,
        "record_wait": wait,
        "record_turn": turn,
    }


def read_trace(path):
    """The wire trace as (ms, "TX"/"RX", command) rows."""
    rows = []
    for line in path.read_text().splitlines():
        m = TRACE_LINE.match(line)
        if m:
            rows.append((int(m.group(1)), m.group(2), m.group(3)))
    return rows


def flash_record_rate(rows):
    stamps = [t for t, direction, command in rows if direction == "TX" and command == "CMD_FLASH_RECORD"]
    if len(stamps) < 2 or stamps[-1] <= stamps[0]:
        raise BenchError("the wire trace holds too few flash records to time")
    # From the first request to the last: len - 1 whole exchanges.
    return len(stamps), (len(stamps) - 1) / ((stamps[-1] - stamps[0]) / 1000.0)


def flash_record_timing(rows):
    """Mean ms per flash record from request to checked reply, and from that
    reply to the next request (the updater's own turnaround). The trace
    counts whole ms; over thousands of records the means come out right."""
    waits, turns = [], []
    for (t0, d0, c0), (t1, d1, c1), (t2, d2, c2) in zip(rows, rows[1:], rows[2:]):
        if (d0, d1, d2) == ("TX", "RX", "TX") and c0 == c1 == c2 == "CMD_FLASH_RECORD":
            waits.append(t1 - t0)
            turns.append(t2 - t1)
    if not waits:
        return None, None
    return sum(waits) / len(waits), sum(turns) / len(turns)


def traced_run(qsaupdate, stdin_text, work, env):
    """Runs the updater with the wire trace on; the child and the trace rows."""
    trace_dir = tempfile.mkdtemp(prefix="qsabench.", dir=trace_folder())
    trace = Path(trace_dir) / "trace.txt"
    env = dict(env, QSA_TRACE=str(trace))
    try:
        child = run_measured([str(qsaupdate)], stdin_text, work, env, UPDATE_LIMIT_SECONDS)
        rows = read_trace(trace) if trace.exists() else []
    finally:
        trace.unlink(missing_ok=True)
        os.rmdir(trace_dir)
    return child, rows


def trace_folder():
    # Memory-backed when the machine has it: the trace writes a line per
    # packet and should cost the measured run as little as possible.
    shm = Path("/dev/shm")
    return shm if shm.is_dir() and os.access(shm, os.W_OK) else None


def flash_progress_rate(child):
    """Flash records per second from the updater's progress lines, which it
    prints every 50 image lines: between the first and the last of them lie
    only S3 records. Needs no wire trace, which would cost the updater two
    writes per exchange."""
    text = child.output
    begin = text.find(ERASE_DONE)
    end = text.find(FIRMWARE_DONE, begin)
    if begin < 0 or end < 0:
        raise BenchError("the console shows no complete firmware programming")
    ends = [m.end() for m in FLASH_PROGRESS.finditer(text, begin, end)]
    if len(ends) < 2:
        raise BenchError("too few progress lines to time the programming")
    times = [next(t for t, offset in child.pieces if offset >= e) for e in (ends[0], ends[-1])]
    records = PROGRESS_EVERY_LINES * (len(ends) - 1)
    if times[1] <= times[0]:
        raise BenchError("the progress lines came too close together to time")
    return {"records": records, "rate": records / (times[1] - times[0])}


def tcp_update(qsaupdate, qsasim, work, launcher=()):
    """Flash records per second of a whole unpaced update over loopback;
    `launcher` runs the program (wine for the Windows executable)."""
    work.mkdir(parents=True, exist_ok=True)
    sim = start_sim(qsasim, ["--tcp", "0"] + OLD_FIRMWARE, work)
    try:
        kind, _, address = sim.first_line.partition(" ")
        if kind != "TCP":
            raise BenchError("qsasim said %r instead of its TCP address" % sim.first_line)
        child = run_measured(list(launcher) + [str(qsaupdate)], address + "\n\n", work, updater_env(),
                             UPDATE_LIMIT_SECONDS)
    finally:
        report = stop_sim(sim)
    check_update("tcp", child, report)
    return flash_progress_rate(child)


def pingpong_rate(pingpong, client_argv=None):
    """Exchanges per second of the ping-pong; `client_argv` runs another
    build's client (the Windows one under wine) against this build's server."""
    client_argv = client_argv or [str(pingpong)]
    server = subprocess.Popen([str(pingpong), "serve"], stdout=subprocess.PIPE, text=True)
    try:
        m = re.fullmatch(r"TCP 127\.0\.0\.1:(\d+)", server.stdout.readline().strip())
        if not m:
            raise BenchError("pingpong server did not start")
        client = subprocess.run(client_argv + ["client", m.group(1), "--exchanges", str(PINGPONG_EXCHANGES)],
                                capture_output=True, text=True, timeout=PINGPONG_LIMIT_SECONDS)
        m = PINGPONG_RESULT.search(client.stdout)
        if client.returncode != 0 or not m:
            raise BenchError("pingpong failed: " + client.stderr)
        return int(m.group(1)) / float(m.group(2))
    finally:
        server.wait(SIM_STOP_SECONDS)


def paced_reference_ms(pingpong, qsasim, work):
    """Ms per flash-record-sized exchange of a minimal host against the
    paced simulator: the floor that the instrument's side of the line sets."""
    work.mkdir(parents=True, exist_ok=True)
    sim = start_sim(qsasim, ["--baud", "115200", "--pace"], work)
    try:
        kind, _, pty = sim.first_line.partition(" ")
        if kind != "PTY":
            raise BenchError("qsasim said %r instead of its pty" % sim.first_line)
        client = subprocess.run([str(pingpong), "serial", "1", "--exchanges", str(REFERENCE_EXCHANGES)],
                                capture_output=True, text=True, timeout=PINGPONG_LIMIT_SECONDS,
                                env=updater_env(QSA_COM1=pty))
    finally:
        stop_sim(sim)
    m = PINGPONG_RESULT.search(client.stdout)
    if client.returncode != 0 or not m:
        raise BenchError("pingpong over the paced line failed: " + client.stderr)
    return 1000.0 * float(m.group(2)) / int(m.group(1))


def mib(n):
    return n / (1024.0 * 1024.0)


def print_paced(rows, reference_ms):
    print("bound s: the simulator's lower bound plus %.1f s of discovery probes at the unheard speeds"
          % DISCOVERY_PROBES_S)
    print("%-8s %9s %9s %9s %7s %8s %9s %9s" % ("paced", "requests", "wall s", "bound s", "ratio",
                                                 "cpu %", "rss MiB", "limit MiB"))
    for r in rows:
        print("%-8s %9d %9.1f %9.1f %7.3f %8.2f %9.1f %9.1f" % (
            r["name"], r["requests"], r["wall"], r["bound"], r["ratio"], 100 * r["cpu_share"],
            mib(r["rss"]), mib(r["exe"] + RSS_ALLOWANCE_BYTES)))
    print()
    print("flash record, ms each: wire %.2f, minimal host on the paced line %.2f" % (FLASH_RECORD_WIRE_MS,
                                                                                  reference_ms))
    for r in rows:
        if r["record_wait"] is not None:
            each = r["record_wait"] + r["record_turn"]
            print("  %-8s %.2f (request to reply %.2f, reply to next request %.3f): %.3f x the minimal host" % (
                r["name"], each, r["record_wait"], r["record_turn"], each / reference_ms))


def judge(rows, tcp, ping):
    missed = []
    for r in rows:
        if r["ratio"] > MAX_WALL_OVER_BOUND:
            missed.append("%s: wall time %.3f x the lower bound (target %.2f)" % (r["name"], r["ratio"],
                                                                                  MAX_WALL_OVER_BOUND))
        if r["cpu_share"] >= MAX_CPU_SHARE:
            missed.append("%s: CPU %.2f %% of wall time (target < %.0f %%)" % (r["name"], 100 * r["cpu_share"],
                                                                              100 * MAX_CPU_SHARE))
        if r["rss"] >= r["exe"] + RSS_ALLOWANCE_BYTES:
            missed.append("%s: peak RSS %.1f MiB (target < %.1f MiB)" % (r["name"], mib(r["rss"]),
                                                                         mib(r["exe"] + RSS_ALLOWANCE_BYTES)))
    if tcp is not None:
        missed += tcp_share_missed("tcp", tcp, ping)
    return missed


# --- record length ------------------------------------------------------------
# The same firmware binary packed with records of different lengths: the
# programming phase of a paced update, from the first flash record out to
# the last one's reply, as the wire trace times them.

def flash_record_wire_ms(data_bytes):
    """Wire time of one flash record exchange: header, address word and the
    data out, a bare header back; 10 bits a byte at 115200 baud."""
    return (32 + 4 + data_bytes + 32) * 10 * 1000.0 / 115200


def programming_phase(rows):
    """(records, seconds) from the first flash record request to the reply
    to the last one."""
    out = [t for t, direction, command in rows if direction == "TX" and command == "CMD_FLASH_RECORD"]
    back = [t for t, direction, command in rows if direction == "RX" and command == "CMD_FLASH_RECORD"]
    if not out or not back:
        raise BenchError("the wire trace holds no flash records")
    return len(out), (back[-1] - out[0]) / 1000.0


def record_length_run(record_bytes, qsaupdate, qsasim, work):
    child, rows, _ = checked_paced_run("records of %d bytes" % record_bytes, qsaupdate, qsasim, work)
    records, seconds = programming_phase(rows)
    return {"bytes": record_bytes, "records": records, "seconds": seconds, "wall": child.wall,
            "wire": records * flash_record_wire_ms(record_bytes) / 1000.0}


def record_lengths(builds, qsasim, work):
    """builds: "BYTES=QSAUPDATE" texts; prints one row per record length."""
    rows = []
    for item in builds:
        record_bytes, _, qsaupdate = item.partition("=")
        rows.append(record_length_run(int(record_bytes), Path(qsaupdate).resolve(), qsasim,
                                      work / ("records-" + record_bytes)))
    print("programming phase of the same binary, paced at 115200 baud")
    print("%-13s %9s %13s %13s %12s" % ("record bytes", "records", "programming s", "wire bound s",
                                         "update s"))
    for r in rows:
        print("%-13d %9d %13.1f %13.1f %12.1f" % (r["bytes"], r["records"], r["seconds"], r["wire"], r["wall"]))
    return 0


def tcp_share_missed(name, tcp, ping):
    if tcp["rate"] >= MIN_TCP_RATE_SHARE * ping:
        return []
    return ["%s: %.0f exchanges/s, %.0f %% of the ping-pong's %.0f (target %.0f %%)" % (
        name, tcp["rate"], 100 * tcp["rate"] / ping, ping, 100 * MIN_TCP_RATE_SHARE)]


def print_tcp(name, tcp, ping):
    print()
    print("%-8s %9s %12s %12s %7s" % (name, "records", "updater /s", "pingpong /s", "share"))
    print("%-8s %9d %12.0f %12.0f %6.1f%%" % ("loopback", tcp["records"], tcp["rate"], ping,
                                           100 * tcp["rate"] / ping))


def best_tcp_rates(measure_update, measure_pingpong):
    """Updates and ping-pongs alternating, the ping-pong around the updates:
    the machine's limit at that moment. The best of each side counts; the
    machine is shared."""
    best = None
    ping = measure_pingpong()
    for _ in range(TCP_REPEATS):
        run = measure_update()
        best = run if best is None or run["rate"] > best["rate"] else best
        ping = max(ping, measure_pingpong())
    return best, ping


def wine_tcp_rates(wine_build, qsasim, pingpong, work):
    """The Windows executable's TCP record rate under wine and the Windows
    ping-pong client's under the same wine, both against native peers."""
    wine = [WINE]
    client = wine + [str(wine_build / "pingpong.exe")]
    return best_tcp_rates(lambda: tcp_update(wine_build / "qsaupdate.exe", qsasim, work, launcher=wine),
                          lambda: pingpong_rate(pingpong, client))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, type=Path, help="Release build with qsasim and pingpong")
    parser.add_argument("--quick-build", type=Path, help="Release build of qsaupdate with a small image")
    parser.add_argument("--work", required=True, type=Path, help="folder for logs and reports")
    parser.add_argument("--skip-full", action="store_true", help="leave out the paced sample-package update")
    parser.add_argument("--skip-tcp", action="store_true", help="leave out the TCP measurement")
    parser.add_argument("--record-lengths", nargs="+", metavar="BYTES=QSAUPDATE",
                        help="only the programming phase of updaters whose images differ in record length")
    parser.add_argument("--wine-build", type=Path,
                        help="Windows Release build (qsaupdate.exe, pingpong.exe) to measure under wine")
    parser.add_argument("--wine-only", action="store_true", help="only the measurement under wine")
    args = parser.parse_args()
    if args.wine_only:
        return wine_main(args)
    if args.quick_build is None:
        parser.error("--quick-build is needed unless --wine-only")
    # The programs run in their own working folders.
    args.build = args.build.resolve()
    args.work = args.work.resolve()
    args.quick_build = args.quick_build.resolve()
    qsasim, pingpong = args.build / "qsasim", args.build / "pingpong"
    if args.record_lengths:
        try:
            return record_lengths(args.record_lengths, qsasim, args.work)
        except (BenchError, OSError, subprocess.SubprocessError) as e:
            print("bench: %s" % e, file=sys.stderr)
            return 2

    rows = []
    tcp = ping = reference_ms = wine = None
    try:
        if not args.skip_tcp:
            tcp, ping = best_tcp_rates(lambda: tcp_update(args.build / "qsaupdate", qsasim, args.work / "tcp"),
                                       lambda: pingpong_rate(pingpong))
        if args.wine_build:
            wine = wine_tcp_rates(args.wine_build.resolve(), qsasim, pingpong, args.work / "wine")
        reference_ms = paced_reference_ms(pingpong, qsasim, args.work / "reference")
        rows.append(paced_update("quick", args.quick_build / "qsaupdate", qsasim, args.work / "quick"))
        if not args.skip_full:
            rows.append(paced_update("sample", args.build / "qsaupdate", qsasim, args.work / "sample"))
    except (BenchError, OSError, subprocess.SubprocessError) as e:
        print("bench: %s" % e, file=sys.stderr)
        return 2

    if rows:
        print_paced(rows, reference_ms)
    if tcp is not None:
        print_tcp("tcp", tcp, ping)
    missed = judge(rows, tcp, ping)
    if wine is not None:
        print_tcp("wine tcp", *wine)
        missed += tcp_share_missed("wine tcp", *wine)
    return report_missed(missed)


def report_missed(missed):
    print()
    for m in missed:
        print("MISSED " + m)
    print("all targets met" if not missed else "%d target(s) missed" % len(missed))
    return 1 if missed else 0


def wine_main(args):
    """The measurement under wine on its own (scripts/bench --wine)."""
    if args.wine_build is None:
        print("bench: --wine-only needs --wine-build", file=sys.stderr)
        return 2
    build = args.build.resolve()
    try:
        tcp, ping = wine_tcp_rates(args.wine_build.resolve(), build / "qsasim", build / "pingpong",
                                   args.work.resolve() / "wine")
    except (BenchError, OSError, subprocess.SubprocessError) as e:
        print("bench: %s" % e, file=sys.stderr)
        return 2
    print_tcp("wine tcp", tcp, ping)
    return report_missed(tcp_share_missed("wine tcp", tcp, ping))


if __name__ == "__main__":
    sys.exit(main())
