#!/usr/bin/env python3
"""Calls under load and over time, through the real gateway.

Runs the real `velmora` with four Skype accounts (one runtime simulator
each, whose parties echo what they receive) and a SIP peer that streams
stamped RTP, and either holds N concurrent calls for T seconds (half from
SIP to Skype, half from Skype to SIP) or, with --soak, sets calls up and
tears them down continuously. Prints what the calls did and what the
gateway cost:

  load:  bench/call-load.sh --calls 32 --seconds 60
  soak:  bench/call-load.sh --soak 3600 --calls 16

Every packet the peer sends carries its send time and a counter; the echo
that comes back gives the round trip SIP peer -> gateway -> Skype party ->
gateway -> SIP peer. The same chain with the gateway replaced by a bare
relay (bench/bare_relay, no call logic: a UDP socket and the simulator's
voice interface) is measured in the same run as the baseline.

--check makes the run a test: it fails on a lost or doubled call record or a
channel left busy, and in a load run on a lost packet or a call that did not
connect (a soak reports the calls the gateway refused).
Needs root: it runs in a network namespace of its own (the runtime ports and
the voice sockets are fixed)."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))

# The test helpers find the gateway and the simulator through the environment
# when they are imported, so --build is read first.
_early = argparse.ArgumentParser(add_help=False)
_early.add_argument("--build", default=os.environ.get("VELMORA_BUILD_DIR", "build/release"))
os.environ["VELMORA_BUILD_DIR"] = str(Path(_early.parse_known_args()[0].build).resolve())

from call_env import GATEWAY, CallEnv, wait_until  # noqa: E402
from sippeer import PCMU  # noqa: E402

ACCOUNTS = ["load1", "load2", "load3", "load4"]
SKYPE_SETTINGS = ("balance = 100\nanswer_delay_ms = 200\nring_delay_ms = 50\necho = yes\ncaller_echo = yes\n"
                  "analysis = light\nincoming_timeout_ms = 3600000\n")


def routes():
    text = ("[out]\norder=1\nfrom_channel=sip:1001\nto_channel=loadpool\ndialmode=directdial\n")
    for n, name in enumerate(ACCOUNTS):
        text += ("[in%d]\norder=%d\nfrom_channel=skype:%s\nto_channel=2000\ndialmode=directdial\n"
                 "directsipnum=8%03d\n" % (n, n + 2, name, n))
    return text


GROUPS = "[loadpool]\nskypes=%s\nlimitcalls=0\nlimitcalltimes=0\noutcase=other\ninterval=0\n" % ",".join(ACCOUNTS)


# ---- process figures ----

class ProcessSampler:
    """CPU (user + system ticks), resident memory, descriptors and threads of
    some processes, sampled every `period` seconds."""

    def __init__(self, pids, period=2.0):
        self.pids = pids  # name -> pid or callable returning pids
        self.period = period
        self.samples = []  # (time, {name: (ticks, rss_kb, fds, threads)})
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @staticmethod
    def read(pid):
        try:
            stat = Path("/proc/%d/stat" % pid).read_text()
            fields = stat[stat.rindex(")") + 2:].split()
            ticks = int(fields[11]) + int(fields[12])
            status = Path("/proc/%d/status" % pid).read_text()
            rss = int(status.split("VmRSS:")[1].split()[0])
            threads = int(status.split("Threads:")[1].split()[0])
            fds = len(os.listdir("/proc/%d/fd" % pid))
            return ticks, rss, fds, threads
        except (OSError, IndexError, ValueError):
            return None

    def sample(self):
        now = time.monotonic()
        values = {}
        for name, pids in self.pids.items():
            total = None
            for pid in (pids() if callable(pids) else [pids]):
                got = self.read(pid)
                if got is None:
                    continue
                total = got if total is None else tuple(a + b for a, b in zip(total, got))
            if total is not None:
                values[name] = total
        self.samples.append((now, values))

    def _run(self):
        while self.running:
            self.sample()
            time.sleep(self.period)

    def stop(self):
        self.running = False
        self.thread.join()
        self.sample()

    def cpu_percent(self, name, since, until):
        """% of one core used by `name` between two moments."""
        points = [(t, v[name][0]) for t, v in self.samples if name in v and since <= t <= until]
        if len(points) < 2:
            return 0.0
        (t0, c0), (t1, c1) = points[0], points[-1]
        return 100.0 * (c1 - c0) / os.sysconf("SC_CLK_TCK") / (t1 - t0)

    def series(self, name, index):
        return [(t, v[name][index]) for t, v in self.samples if name in v]


def slope(points):
    """Least-squares slope of (t, y) per hour."""
    if len(points) < 3:
        return 0.0
    ts = [p[0] for p in points]
    ys = [p[1] for p in points]
    mt, my = statistics.fmean(ts), statistics.fmean(ys)
    den = sum((t - mt) ** 2 for t in ts)
    return 3600.0 * sum((t - mt) * (y - my) for t, y in zip(ts, ys)) / den if den else 0.0


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    k = min(len(ordered) - 1, max(0, int(round(p / 100.0 * (len(ordered) - 1)))))
    return ordered[k]


def simulator_pids(sim_dir):
    from call_env import simulator_pids as pids
    return pids(sim_dir)


# ---- calls ----

class LoadCall:
    """One call of the run, whichever way it goes, with what its peer saw."""

    def __init__(self, kind, number):
        self.kind = kind  # "sip" (SIP to Skype) or "skype" (Skype to SIP)
        self.number = number
        self.dialog = None
        self.sim_account = None
        self.sim_call = None
        self.started = None
        self.connected = None
        self.window = None  # (first counter, last counter) of the measured stretch


def start_sip_call(env, n):
    call = LoadCall("sip", "5559%03d" % n)
    call.started = time.monotonic()
    call.dialog = env.peer.call(call.number, GATEWAY, from_user="1001")
    return call


def start_skype_call(env, n):
    call = LoadCall("skype", "caller%03d" % n)
    call.sim_account = ACCOUNTS[n % len(ACCOUNTS)]
    call.started = time.monotonic()
    fields = env.sim(call.sim_account).fields("call %s" % call.number)
    call.sim_call = fields["call"]
    return call


def find_incoming(env, call, seen):
    """The dialog of the INVITE the gateway sent for a Skype call."""
    for d in list(env.peer.dialogs.values()):
        if not d.outgoing and d not in seen and d.invite is not None:
            seen.add(d)
            return d
    return None


def connected(call):
    d = call.dialog
    return d is not None and d.state == "confirmed"


def end_call(env, call):
    if call.kind == "sip":
        if call.dialog.state == "confirmed":
            call.dialog.bye()
        else:
            call.dialog.cancel()
    else:
        env.sim(call.sim_account)("hangup %s" % call.sim_call)


def release(env, call, seen):
    """Forgets an ended call's dialog and closes its RTP socket: a soak makes
    thousands of calls, and the peer must not keep them all."""
    d = call.dialog
    if d is None:
        return
    if d.rtp:
        d.rtp.close()
    with env.peer.lock:
        env.peer.dialogs.pop(d.call_id, None)
    seen.discard(d)


def echo_figures(calls):
    """Round trips (ms) and packets sent / echoed / lost / doubled in each call's window."""
    rtts, sent, echoed, lost, dups, late = [], 0, 0, 0, 0, 0
    for call in calls:
        if call.window is None:
            continue
        first, last = call.window
        stream = call.dialog.rtp
        with stream.lock:
            echoes = list(stream.echoes)
        seen = {}
        previous = 0
        for counter, rtt in echoes:
            if first <= counter <= last:
                seen[counter] = seen.get(counter, 0) + 1
                if seen[counter] == 1:
                    rtts.append(rtt * 1000.0)
                    if counter < previous:
                        late += 1
                    previous = max(previous, counter)
        n = last - first + 1
        sent += n
        echoed += len(seen)
        lost += n - len(seen)
        dups += sum(c - 1 for c in seen.values())
    return rtts, sent, echoed, lost, dups, late


def sip_leg_figures(calls):
    """Packets the peer sent and received on the SIP leg, and sequence faults
    of what it received (per stream: gaps, duplicates, out of order)."""
    sent = received = gaps = dups = reordered = 0
    for call in calls:
        if call.dialog is None:
            continue
        stream = call.dialog.rtp
        sent += stream.sent
        packets = stream.packets(pt=PCMU)
        received += len(packets)
        seen = set()
        highest = None
        for p in packets:
            seq = p[2]
            if seq in seen:
                dups += 1
                continue
            seen.add(seq)
            if highest is None:
                highest = seq
            elif (seq - highest) & 0xFFFF < 0x8000:
                gaps += ((seq - highest) & 0xFFFF) - 1
                highest = seq
            else:
                reordered += 1
    return sent, received, max(gaps, 0), dups, reordered


def skype_leg_figures(env):
    """Packets the simulators' parties sent and received, with sequence faults."""
    totals = {"sent": 0, "received": 0, "gaps": 0, "dups": 0, "reordered": 0}
    for name in ACCOUNTS:
        reply = env.sim(name)("calls")
        for entry in reply.split()[1:]:
            number = entry.split(":", 1)[0]
            info = env.sim(name)("info %s" % number)
            fields = dict(w.split("=", 1) for w in info.split()[1:] if "=" in w)
            for key in totals:
                try:
                    totals[key] += int(fields.get(key, "0"))
                except ValueError:
                    pass
    return totals


# ---- the baseline ----

def baseline(build, n_calls, seconds):
    """Round trips (ms) of stamped packets through the bare relay and an
    echoing simulator party, measured by the same peer code."""
    from sippeer import RtpStream
    relay = build / "bench" / "bare_relay"
    if not relay.exists():
        print("no %s: no baseline" % relay)
        return None
    proc = subprocess.Popen([str(relay), "--calls", str(n_calls), "--seconds", str(seconds + 30)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    ports = []
    for line in proc.stdout:
        if line.startswith("channel "):
            ports.append(int(line.split()[3]))
        elif line.strip() == "ready":
            break
    streams = []
    try:
        if len(ports) != n_calls:
            print("bare relay: %d of %d calls" % (len(ports), n_calls))
            return None
        for port in ports:
            stream = RtpStream(PCMU, stamped=True)
            stream.remote = ("127.0.0.1", port)
            stream.play(1000)
            streams.append(stream)
        time.sleep(1.0)
        first = [s.counter + 1 for s in streams]
        time.sleep(seconds)
        for s in streams:
            s.stop_sending()
        time.sleep(0.5)
        rtts = []
        for s, lo in zip(streams, first):
            with s.lock:
                rtts.extend(rtt * 1000.0 for counter, rtt in s.echoes if counter >= lo)
        return rtts
    finally:
        for s in streams:
            s.close()
        proc.stdin.close()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()


# ---- runs ----

def make_env(tmp, channels=None):
    return CallEnv(tmp, skype={n: SKYPE_SETTINGS for n in ACCOUNTS}, sip={"1001": "", "2000": ""},
                   routes=routes(), groups=GROUPS, channels=channels, stamped=True, trace=False)


def answer_at_once(peer):
    def handler(d):
        d.respond(200, sdp=True)
        d.rtp.play(1000)
    return handler


def setup_calls(env, n_calls, timeout=30.0):
    """Sets up n_calls, half each way, and returns them once all are connected."""
    calls = []
    seen = set()
    skype_calls = []
    for i in range(n_calls):
        if i % 2 == 0:
            calls.append(start_sip_call(env, i))
        else:
            call = start_skype_call(env, i)
            calls.append(call)
            skype_calls.append(call)
        time.sleep(0.02)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for call in skype_calls:
            if call.dialog is None:
                call.dialog = find_incoming(env, call, seen)
        for call in calls:
            if call.connected is None and connected(call):
                call.connected = time.monotonic()
        if all(c.connected for c in calls):
            break
        time.sleep(0.01)
    return calls


def setup_times(calls):
    """INVITE to 200 (ms) of the calls from SIP; call request to the INVITE's
    answer for the calls from Skype."""
    from_sip, from_skype = [], []
    for call in calls:
        if not call.connected:
            continue
        if call.kind == "sip":
            sent = [m.when for m in call.dialog.messages() if m.direction == "out" and m.method == "INVITE"]
            ok = [m.when for m in call.dialog.messages() if m.direction == "in" and m.code == 200]
            if sent and ok:
                from_sip.append((ok[0] - sent[0]) * 1000.0)
        else:
            from_skype.append((call.connected - call.started) * 1000.0)
    return from_sip, from_skype


def run_load(args):
    report = {}
    failures = []
    rtts = []
    with tempfile.TemporaryDirectory() as tmp:
        env = make_env(tmp)
        try:
            env.peer.on_invite = answer_at_once(env.peer)
            sampler = ProcessSampler({"gateway": env.gateway.proc.pid,
                                      "simulators": lambda: simulator_pids(env.sim_dir),
                                      "peer": os.getpid()}, period=2.0)
            calls = setup_calls(env, args.calls)
            up = [c for c in calls if c.connected]
            report["calls set up"] = "%d of %d" % (len(up), len(calls))
            if len(up) != len(calls):
                failures.append("%d calls did not connect" % (len(calls) - len(up)))
            time.sleep(1.0)  # the echo parties start once answered
            for call in up:
                call.window = (call.dialog.rtp.counter + 1, None)
            hold_start = time.monotonic()
            time.sleep(args.seconds)
            hold_end = time.monotonic()
            for call in up:
                call.window = (call.window[0], call.dialog.rtp.counter)
                call.dialog.rtp.stop_sending()
            time.sleep(0.5)  # what is under way comes back
            sampler.sample()
            skype = skype_leg_figures(env)
            for call in calls:
                end_call(env, call)
            ok = wait_until(lambda: len(env.records()) >= len(calls), 30)
            time.sleep(1.0)
            records = env.records()
            busy = env.busy_channels()
            sampler.stop()

            from_sip, from_skype = setup_times(calls)
            rtts, sent, echoed, lost, dups, late = echo_figures(up)
            leg = sip_leg_figures(calls)
            n_records = len(records)
            report.update({
                "set-up INVITE->200, calls from SIP (ms) p50/p99": "%.1f / %.1f" % (
                    percentile(from_sip, 50), percentile(from_sip, 99)),
                "set-up call->connected, calls from Skype (ms) p50/p99": "%.1f / %.1f" % (
                    percentile(from_skype, 50), percentile(from_skype, 99)),
                "SIP leg: peer sent / received": "%d / %d" % (leg[0], leg[1]),
                "SIP leg: received gaps / dups / out of order": "%d / %d / %d" % leg[2:],
                "Skype leg: parties sent / received": "%d / %d" % (skype["sent"], skype["received"]),
                "Skype leg: received gaps / dups / out of order": "%d / %d / %d" % (
                    skype["gaps"], skype["dups"], skype["reordered"]),
                "echo: stamped packets sent / came back / lost / doubled / late": "%d / %d / %d / %d / %d" % (
                    sent, echoed, lost, dups, late),
                "round trip through the gateway (ms) p50/p99": "%.3f / %.3f" % (
                    percentile(rtts, 50), percentile(rtts, 99)),
            })
            g_cpu = sampler.cpu_percent("gateway", hold_start, hold_end)
            report["gateway CPU during the hold (% of one core)"] = "%.2f (%.3f per call)" % (
                g_cpu, g_cpu / max(len(up), 1))
            report["simulators' CPU / peer's CPU (% of one core)"] = "%.1f / %.1f" % (
                sampler.cpu_percent("simulators", hold_start, hold_end),
                sampler.cpu_percent("peer", hold_start, hold_end))
            rss = [v for t, v in sampler.series("gateway", 1) if hold_start <= t <= hold_end]
            fds = [v for t, v in sampler.series("gateway", 2) if hold_start <= t <= hold_end]
            threads = [v for t, v in sampler.series("gateway", 3) if hold_start <= t <= hold_end]
            if rss:
                report["gateway RSS (kB) min/max"] = "%d / %d" % (min(rss), max(rss))
                report["gateway descriptors / threads (max)"] = "%d / %d" % (max(fds), max(threads))
            report["call records written / calls"] = "%d / %d" % (n_records, len(calls))
            stats = env.statistics()
            report["statistics: calls from Skype / from SIP"] = " / ".join(
                str(sum(int(s.get(k, 0)) for s in stats.values())) for k in ("incs", "outcs"))
            report["channels left busy"] = str(len(busy))
            if not ok or n_records != len(calls):
                failures.append("%d call records for %d calls" % (n_records, len(calls)))
            if busy:
                failures.append("channels left busy: %s" % busy)
            if lost or dups:
                failures.append("%d packets lost, %d doubled on the echo path" % (lost, dups))
                for call in up:
                    got = len({c for c, _ in call.dialog.rtp.echoes if c >= call.window[0]})
                    if got < call.window[1] - call.window[0] + 1:
                        failures.append("  %s call %s (%s %s): %d of %d came back, %d received" % (
                            call.kind, call.number, call.sim_account or "", call.sim_call or "", got,
                            call.window[1] - call.window[0] + 1, len(call.dialog.rtp.received)))
            if leg[2] or skype["gaps"]:
                failures.append("sequence gaps: SIP leg %d, Skype leg %d" % (leg[2], skype["gaps"]))
        finally:
            env.stop()
    if args.baseline:
        base = baseline(Path(args.build), args.calls, min(args.seconds, 20))
        if base:
            report["round trip through the bare relay (ms) p50/p99"] = "%.3f / %.3f" % (
                percentile(base, 50), percentile(base, 99))
            if rtts:
                report["added by the gateway (ms) p50/p99"] = "%.3f / %.3f" % (
                    percentile(rtts, 50) - percentile(base, 50), percentile(rtts, 99) - percentile(base, 99))
    return report, failures


def run_soak(args):
    report = {}
    failures = []
    made = 0
    with tempfile.TemporaryDirectory() as tmp:
        env = make_env(tmp)
        try:
            env.peer.on_invite = answer_at_once(env.peer)
            sampler = ProcessSampler({"gateway": env.gateway.proc.pid}, period=max(2.0, args.soak / 300.0))
            seen = set()
            live = []
            ending = []  # (call, when it was ended)
            unconnected = []  # calls not connected within 20 s
            started = time.monotonic()
            end = started + args.soak
            n = 0
            # Keep `calls` calls going, each for 1 to 4 s once connected; at
            # the end, let those under way finish their turn.
            while time.monotonic() < end or (live and time.monotonic() < end + 30):
                while time.monotonic() < end and len(live) < args.calls:
                    call = start_sip_call(env, n % 1000) if n % 2 == 0 else start_skype_call(env, n % 1000)
                    call.hold = 1.0 + (n % 7) / 2.0
                    live.append(call)
                    n += 1
                    made += 1
                now = time.monotonic()
                for call in list(live):
                    if call.kind == "skype" and call.dialog is None:
                        call.dialog = find_incoming(env, call, seen)
                    if call.connected is None and connected(call):
                        call.connected = now
                    if call.connected and now - call.connected > call.hold:
                        end_call(env, call)
                        live.remove(call)
                        ending.append((call, now))
                    elif call.connected is None and now - call.started > 20:
                        unconnected.append(call.number)
                        end_call(env, call)
                        live.remove(call)
                        ending.append((call, now))
                for call, when in list(ending):
                    if (call.dialog is not None and call.dialog.state == "ended") or now - when > 10:
                        release(env, call, seen)
                        ending.remove((call, when))
                time.sleep(0.05)
            for call in live:
                end_call(env, call)
            ok = wait_until(lambda: len(env.records()) >= made, 60)
            time.sleep(2.0)
            sampler.stop()
            records = env.records()
            busy = env.busy_channels()
            half = started + args.soak / 2.0
            rss = [(t, v) for t, v in sampler.series("gateway", 1) if t >= half]
            fds = [(t, v) for t, v in sampler.series("gateway", 2) if t >= half]
            threads = [(t, v) for t, v in sampler.series("gateway", 3) if t >= half]
            all_rss = sampler.series("gateway", 1)
            report.update({
                "soak": "%d s, %d concurrent, %d calls made" % (args.soak, args.calls, made),
                "call records written / calls": "%d / %d" % (len(records), made),
                "connected calls (rs=0)": str(sum(1 for r in records if r.get("rs") == "0")),
                "channels left busy": str(len(busy)),
                "gateway RSS (kB) start / end / max": "%d / %d / %d" % (
                    all_rss[0][1], all_rss[-1][1], max(v for _, v in all_rss)) if all_rss else "-",
                "RSS slope, second half (kB per hour)": "%.1f" % slope(rss),
                "descriptors min/max, slope per hour": "%d / %d, %.1f" % (
                    min(v for _, v in fds), max(v for _, v in fds), slope(fds)) if fds else "-",
                "threads min/max, slope per hour": "%d / %d, %.1f" % (
                    min(v for _, v in threads), max(v for _, v in threads), slope(threads)) if threads else "-",
            })
            if not ok or len(records) != made:
                failures.append("%d call records for %d calls" % (len(records), made))
            # A call the gateway refused is a figure, not a fault of the run:
            # the soak checks that every call is recorded once and that no
            # channel stays busy.
            bad = [r for r in records if r.get("rs") != "0"]
            report["calls not connected within 20 s"] = str(len(unconnected))
            report["records with another result"] = "%d %s" % (len(bad), bad[:2] if bad else "")
            if busy:
                failures.append("channels left busy: %s" % busy)
        finally:
            env.stop()
    return report, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=32, help="concurrent calls (default 32)")
    parser.add_argument("--seconds", type=int, default=60, help="how long the calls are held (load)")
    parser.add_argument("--soak", type=int, default=0, help="soak for this many seconds instead")
    parser.add_argument("--build", default=os.environ.get("VELMORA_BUILD_DIR", "build/release"))
    parser.add_argument("--no-baseline", dest="baseline", action="store_false")
    parser.add_argument("--check", action="store_true", help="fail on a lost record, busy channel or lost packet")
    args = parser.parse_args()
    report, failures = run_soak(args) if args.soak else run_load(args)
    width = max(len(k) for k in report)
    print("\n%s" % ("soak" if args.soak else "load: %d calls for %d s" % (args.calls, args.seconds)))
    for key, value in report.items():
        print("  %-*s  %s" % (width, key, value))
    for failure in failures:
        print("FAIL: %s" % failure)
    return 1 if failures and args.check else 0


if __name__ == "__main__":
    sys.exit(main())
