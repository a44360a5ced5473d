#!/usr/bin/env python3
"""Address space of the gateway with several Skype accounts, idle and with
every account session's command processors busy: prints figures.

    measure_vsize.py --gateway BUILD/Velmora/velmora --simulator SIM
                     [--emulator qemu-i386 --cc i686-linux-gnu-gcc]
                     [--accounts 4] [--budget-mib N]

The gateway runs on a fresh configuration with one simulated runtime per
account. Once every account is logged in, its size is read (idle); then each
simulator sends a burst of balance changes while the Skype account file is
held locked, so every change keeps its processor thread for the 60 ms of the
file layer's retries and each session's pool grows to its 32 processors.
The largest size seen is the busy figure.

Natively the size is the process's VmSize. Under an emulator (the 32-bit
appliance's build on this machine) the host process's size is the
emulator's, so a probe preloaded into the gateway copies its own
/proc/self/maps, which qemu gives a guest in guest addresses.

Runs in a network namespace of its own (the runtimes' ports are fixed):
    tests/system/netns.sh bench/vsize/measure_vsize.py ...
"""

import argparse
import fcntl
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "system"))
from simproto import Control, make_cert  # noqa: E402

MIB = 1024 * 1024


def mappings(text):
    """(start, end, permissions) of each line of a maps file."""
    out = []
    for line in text.splitlines():
        m = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+)", line)
        if m:
            out.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3)))
    return out


def thread_stacks(maps):
    """Sizes of the writable areas that follow a one-page guard: thread stacks."""
    return [b[1] - b[0] for a, b in zip(maps, maps[1:])
            if a[2] == "---p" and a[1] - a[0] == 4096 and a[1] == b[0] and b[2] == "rw-p"]


class Sizer:
    """Reads the gateway's size, natively or through the probe."""

    def __init__(self, proc, maps_file):
        self.proc = proc
        self.maps_file = maps_file

    def maps(self):
        if self.maps_file is None:
            return Path(f"/proc/{self.proc.pid}/maps").read_text()
        try:
            return self.maps_file.read_text()
        except OSError:
            return ""

    def threads(self):
        status = Path(f"/proc/{self.proc.pid}/status").read_text()
        return int(re.search(r"Threads:\s+(\d+)", status).group(1))

    def sample(self):
        maps = mappings(self.maps())
        return {"size": sum(e - s for s, e, _ in maps), "stacks": thread_stacks(maps), "threads": self.threads()}


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise SystemExit(f"measure_vsize: timed out waiting for {what}")


def describe(label, s):
    stacks = s["stacks"]
    print(f"{label}: {s['size'] / MIB:.1f} MiB mapped, {s['threads']} threads, "
          f"{len(stacks)} thread stacks of {sum(stacks) / MIB:.1f} MiB "
          f"(largest {max(stacks, default=0) // 1024} KiB)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--simulator", required=True)
    ap.add_argument("--emulator", help="qemu-user program for a gateway of another architecture")
    ap.add_argument("--cc", help="C compiler for the probe (the gateway's architecture)")
    ap.add_argument("--accounts", type=int, default=4)
    ap.add_argument("--burst", type=int, default=150, help="balance changes per account")
    ap.add_argument("--budget-mib", type=float, help="fail when the busy size is larger")
    args = ap.parse_args()

    work = Path(tempfile.mkdtemp(prefix="velmora-vsize-"))
    conf, sim_dir = work / "config", work / "sim"
    conf.mkdir()
    sim_dir.mkdir()
    names = [f"vsize{n}" for n in range(args.accounts)]
    (conf / "skypes.conf").write_text("".join(f"[{n}]\npwd=pw\n" for n in names))
    (conf / "sip_general.conf").write_text("[general]\nlocalip=127.0.0.1\nport=0\n")
    (conf / "linux.pem").write_bytes(make_cert(work).read_bytes())
    for n in names:
        (sim_dir / f"{n}.conf").write_text("password = pw\nlogin_delay_ms = 20\n")

    env = dict(os.environ, VELMORA_CONFIG_DIR=str(conf), VELMORA_RUNTIME=str(Path(args.simulator).resolve()),
               VELMORA_SIM_DIR=str(sim_dir), VELMORA_SUPERVISION_PASS_MS="200")
    command = [str(Path(args.gateway).resolve())]
    maps_file = None
    if args.emulator:
        probe = work / "maps_probe.so"
        subprocess.run([args.cc or "cc", "-shared", "-fPIC", "-O2", "-o", str(probe), str(HERE / "maps_probe.c"),
                        "-pthread"], check=True)
        maps_file = work / "maps.txt"
        command = [args.emulator, "-E", f"LD_PRELOAD={probe}", "-E", f"VELMORA_MAPS_OUT={maps_file}"] + command

    proc = subprocess.Popen(command, env=env, cwd=str(work), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sizer = Sizer(proc, maps_file)
    try:
        def all_online():
            text = (conf / "skypes.conf").read_text()
            return text.count("status=online") == len(names)
        wait_until(all_online, 120, "every account to log in")
        time.sleep(2)
        idle = sizer.sample()
        describe("idle", idle)

        controls = [Control(sim_dir / f"{n}.ctl") for n in names]
        busiest = dict(idle)
        with open(conf / "skypes.conf", "r+") as held:
            fcntl.lockf(held, fcntl.LOCK_EX)

            def burst(control):
                for i in range(args.burst):
                    control.f.write(f"balance {1000 + i}\n".encode())
                control.f.flush()
                for _ in range(args.burst):
                    control.f.readline()

            senders = [threading.Thread(target=burst, args=(c,)) for c in controls]
            for t in senders:
                t.start()
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                s = sizer.sample()
                if s["size"] >= busiest["size"]:
                    busiest = s
                if not any(t.is_alive() for t in senders) and s["threads"] < busiest["threads"]:
                    break
                time.sleep(0.1)
            for t in senders:
                t.join()
            time.sleep(1)
            s = sizer.sample()
            if s["size"] >= busiest["size"]:
                busiest = s
            fcntl.lockf(held, fcntl.LOCK_UN)
        describe("busy", busiest)
        space = 3 * 1024 if args.emulator else None
        if space:
            print(f"busy size is {100 * busiest['size'] / (space * MIB):.1f}% of the {space} MiB "
                  f"a 32-bit process has under a 32-bit kernel")
        if args.budget_mib and busiest["size"] > args.budget_mib * MIB:
            print(f"measure_vsize: busy size {busiest['size'] / MIB:.1f} MiB is over the budget "
                  f"of {args.budget_mib} MiB")
            return 1
        return 0
    finally:
        proc.kill()
        proc.wait()
        for n in names:
            try:
                Control(sim_dir / f"{n}.ctl", timeout=1)("exit")
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
