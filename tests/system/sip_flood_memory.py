#!/usr/bin/env python3
"""Memory figures of a flood: an idle gateway (one account, on 127.0.0.1:5060)
takes two bursts of 20,000 distinct INVITEs in 0.2 s, a minute apart; its
resident size is printed before, during and after each. The gateway must be
back near its starting size once the longest RFC 3261 timer (64*T1 = 32 s)
and the stack's release delay have passed, and stay there after the second
burst. Meant for a release build (under AddressSanitizer the allocator keeps
freed memory in quarantine).

  tests/system/netns.sh python3 tests/system/sip_flood_memory.py [BUILD_DIR]

Exits 1 when the size does not come back within the margin."""

import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
if len(sys.argv) > 1:
    os.environ["VELMORA_BUILD_DIR"] = sys.argv[1]
from sip_flood import Flood, rss_kb, wait_quiet_udp  # noqa: E402
from sipp_env import udp_bound, wait_until  # noqa: E402
from velmora_env import Gateway, write_files  # noqa: E402

BURST = 20000
BURST_SECONDS = 0.2
SETTLE = 40            # the longest timer, the release delay and a margin
MARGIN_KB = 2048       # "near its starting size"


def burst(gw, tag):
    flood = Flood(BURST, BURST_SECONDS, tag=tag)
    try:
        took = flood.send()
        wait_quiet_udp(timeout=20)
        time.sleep(1)
        finals = flood.finals()
    finally:
        flood.close()
    refused = sum(1 for status, _ in finals.values() if status == 503)
    print(f"  burst {tag}: {flood.sent} INVITEs sent in {took:.2f} s; answered {len(finals)} "
          f"({len(finals) - refused} taken, {refused} refused 503); RSS {rss_kb(gw.proc.pid)} kB")


def settle(gw, tag):
    peak = 0
    for second in range(1, SETTLE + 1):
        time.sleep(1)
        rss = rss_kb(gw.proc.pid)
        peak = max(peak, rss)
        if second % 5 == 0:
            print(f"  {tag} +{second:2d} s: RSS {rss} kB")
    return rss_kb(gw.proc.pid), peak


def main():
    config = Path(tempfile.mkdtemp(prefix="sipflood-"))
    write_files(config, {
        "sip.conf": "[1001]\ndisname=Front\nauthname=a1001\nsecret=s1\nregsip=no\nhost=127.0.0.1\nport=5070\n"
                    "codec=alaw\nstatus=unregisted\n",
        "sip_general.conf": "[general]\nlocalip=127.0.0.1\nport=5060\nRegSipInterval=60\nlanguage=English\n"
                            "codec=alaw\n",
        "skypes.conf": "", "linux.pem": "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"})
    with Gateway(config, args=()) as gw:
        if not wait_until(lambda: udp_bound(5060), timeout=10):
            print("gateway did not bind 127.0.0.1:5060:", gw.output())
            return 1
        time.sleep(2)
        start = rss_kb(gw.proc.pid)
        print(f"velmora ({gw.proc.pid}) idle: RSS {start} kB")
        burst(gw, "1")
        after1, peak1 = settle(gw, "after burst 1")
        burst(gw, "2")
        after2, peak2 = settle(gw, "after burst 2")
        alive = gw.proc.poll() is None
    limit = start + MARGIN_KB
    print(f"RSS kB: start {start}, peak {max(peak1, peak2)}, {SETTLE} s after burst 1 {after1}, "
          f"{SETTLE} s after burst 2 {after2} (limit {limit}); ratio after/start "
          f"{after1 / start:.2f} and {after2 / start:.2f}")
    if not alive:
        print("FAILED: the gateway died")
        return 1
    if after1 > limit or after2 > limit:
        print("FAILED: resident memory did not come back")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
