#!/usr/bin/env python3
"""CPU time of the runtime simulator per call, with full and with light
analysis of the audio it receives.

One simulator serves N incoming calls at once. A stand-in of the gateway's
voice host (tests/system/simproto.py) takes each call's packets and sends
each call 50 packets a second back, as the gateway does; the simulator's
own CPU time (user + system, from /proc) is read over a window of wall time.
The same run measures a baseline: the calls with nothing sent to the
simulator, so that only its own sending is counted. Prints the figures and
the ratios; asserts nothing about them.

    bench/sim_cpu_per_call.py [--build DIR] [--calls N] [--seconds S] [--codecs PCMU,G729]
"""

import argparse
import math
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
from simproto import Control, Session, VoiceHost, f_b, f_bin, f_i, f_o, f_s, make_cert, ulaw, varint  # noqa: E402

CODECS = {"PCMU": ("PCMU", 0), "G729": ("G729", 18)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def payloads(codec):
    """One second of a 600 Hz tone in 20 ms payloads (G.729: bytes that decode to noise)."""
    if codec == "G729":
        return [bytes((n * 37 + k * 11) & 0xFF for k in range(20)) for n in range(50)]
    out, phase = [], 0.0
    for _ in range(50):
        p = bytearray()
        for _ in range(160):
            p.append(ulaw(int(8000 * math.sin(phase))))
            phase += 2 * math.pi * 600 / 8000
        out.append(bytes(p))
    return out


def send_loop(voice, channels, codec, stop):
    """Each channel one packet every 20 ms until stop is set."""
    data = payloads(codec)
    pt = CODECS[codec][1]
    n = 0
    start = time.monotonic()
    while not stop.is_set():
        for ch in channels:
            rtp = struct.pack("!BBHII", 0x80, pt, n & 0xFFFF, (n * 160) & 0xFFFFFFFF, 0x1000 + ch) + data[n % 50]
            voice.cb.sendall(b"ZR\x00\x01" + varint(n & 0x7F) + f_i(1, ch) + f_bin(2, rtp) + b"z")
        n += 1
        delay = start + n * 0.02 - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def measure(binary, calls, seconds, codec, analysis, send, token):
    """The simulator's CPU seconds per wall second over the window, and the
    packets a second each call received."""
    account = "cpu%d%s%s" % (os.getpid(), codec.lower(), analysis)
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        Path(d, account + ".conf").write_text(
            "login_delay_ms = 0\nincoming_timeout_ms = 3600000\nanalysis = %s\n" % analysis)
        proc = subprocess.Popen([str(binary), "-p", str(port), "-s", "/%s/" % account],
                                env=dict(os.environ, VELMORA_SIM_DIR=d), stdout=subprocess.DEVNULL)
        try:
            ctl = Control(Path(d, account + ".ctl"))
            voice = VoiceHost(account, CODECS[codec])
            s = Session(port, token)
            s.call(0, 145)
            oid = s.call(0, 115, f_s(1, account))[1]
            s.call(5, 6, f_o(0, oid), f_s(1, "pw"), f_b(2, False))
            s.wait_change(5, oid, 70, 7)
            for n in range(calls):
                assert ctl("call caller%d" % n).startswith("OK"), "call %d" % n
            voice.wait_for(lambda v: len(v.packets) == calls and all(len(p) > 10 for p in v.packets.values()),
                           timeout=30, what="every call's audio")
            stop = threading.Event()
            sender = threading.Thread(target=send_loop, args=(voice, sorted(voice.packets), codec, stop))
            sent_from = time.monotonic()
            if send:
                sender.start()
            time.sleep(1)  # settle
            c0, t0 = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(seconds)
            c1, t1 = cpu_seconds(proc.pid), time.monotonic()
            stop.set()
            if send:
                sender.join()
            received = dict(w.split("=", 1) for w in ctl("info 1").split() if "=" in w)
            rate = int(received.get("received", 0)) / (time.monotonic() - sent_from)
            s.close()
            ctl("exit")
            proc.wait(timeout=10)
            if send and rate < 25:
                raise RuntimeError("the simulator received %.1f packets/s on a call, not 50" % rate)
            return (c1 - c0) / (t1 - t0), rate
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("VELMORA_BUILD_DIR", str(HERE.parent / "build" / "release")))
    ap.add_argument("--calls", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--codecs", default="PCMU,G729")
    args = ap.parse_args()
    binary = Path(args.build) / "Simulator" / "velmora-runtime-sim"
    if not binary.exists():
        sys.exit("no simulator at %s (build it, or give --build)" % binary)
    with tempfile.TemporaryDirectory() as d:
        token = make_cert(d)
        print("velmora-runtime-sim CPU per call: %d concurrent calls, %.0f s windows, 50 packets/s each way per call"
              % (args.calls, args.seconds))
        print("%-6s %-24s %12s %12s %14s" % ("codec", "what", "CPU %/call", "CPU % (all)", "rx pkts/s/call"))
        for codec in args.codecs.split(","):
            base, _ = measure(binary, args.calls, args.seconds, codec, "light", False, token)
            light, rate_l = measure(binary, args.calls, args.seconds, codec, "light", True, token)
            full, rate_f = measure(binary, args.calls, args.seconds, codec, "full", True, token)
            for what, v, rate in (("sending only (baseline)", base, 0), ("light analysis", light, rate_l),
                                  ("full analysis", full, rate_f)):
                print("%-6s %-24s %12.3f %12.2f %14.1f" % (codec, what, 100 * v / args.calls, 100 * v, rate))
            print("%-6s full/light %.1fx; over the baseline: light %+.3f, full %+.3f CPU %%/call"
                  % (codec, full / light if light > 0 else float("inf"), 100 * (light - base) / args.calls,
                     100 * (full - base) / args.calls))


if __name__ == "__main__":
    main()
