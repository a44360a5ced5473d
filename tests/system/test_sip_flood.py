"""A flood of distinct INVITEs at the real gateway, from one address, to users
no account serves: past its share the flooding peer is answered 503 with
Retry-After at once and nothing is kept of its requests, while a call and an
OPTIONS from another address, sent during the flood with SIPp, are served.
(The memory figures of such a flood are measured by sip_flood_memory.py on a
release build.)"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from sip_flood import Flood, wait_quiet_udp  # noqa: E402
from sipp_env import SIPP_DIR, parse_messages, udp_bound, wait_until  # noqa: E402
from velmora_env import Gateway, write_files  # noqa: E402

SIP_CONF = ("[1001]\ndisname=Front\nauthname=a1001\nsecret=s1\nregsip=no\nhost=127.0.0.1\nport=5070\n"
            "codec=alaw\nstatus=unregisted\n")
GENERAL = "[general]\nlocalip=127.0.0.1\nport=5060\nRegSipInterval=60\nlanguage=English\ncodec=alaw\n"
# What one address may make the gateway hold at once (the stack's per-source
# bound): INVITEs past it are refused, so at most this many are taken.
PER_SOURCE = 64
OTHER_PEER = "127.0.0.2"


@pytest.fixture
def config(tmp_path):
    conf = tmp_path / "config"
    conf.mkdir()
    write_files(conf, {"sip.conf": SIP_CONF, "sip_general.conf": GENERAL, "skypes.conf": "",
                       "linux.pem": "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"})
    return conf


def sipp(tmp_path, name, port):
    """SIPp with scenario `name` from another address than the flood's, bound to it."""
    log = tmp_path / f"{name}.log"
    args = ["sipp", "-sf", str(SIPP_DIR / name), "-i", OTHER_PEER, "-bind_local", "-p", str(port),
            "-mi", OTHER_PEER, "-mp", str(port + 1000), "-nostdin", "-m", "1", "-trace_msg", "-message_file",
            str(log), "-trace_err", "-error_file", str(tmp_path / f"{name}-err.log"), "127.0.0.1:5060"]
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=str(tmp_path)), log


def test_flood_is_refused_past_its_share_and_other_peers_are_served(config, tmp_path):
    with Gateway(config, args=()) as gw:
        assert wait_until(lambda: udp_bound(5060), timeout=10), gw.output()
        flood = Flood(count=5000, seconds=0.5)
        peers = []
        try:
            took = flood.send(during=lambda: peers.extend([sipp(tmp_path, "options_served.xml", 5081),
                                                           sipp(tmp_path, "call_served.xml", 5082)]))
            codes = [proc.wait(timeout=30) for proc, _ in peers]
            assert wait_quiet_udp(), "the gateway did not read the whole flood"
            # Past its share the flooding address is refused anything new, an
            # OPTIONS included.
            flood.send_options("after-the-flood")
            assert wait_until(lambda: "after-the-flood" in flood.answers, timeout=5)
            finals = flood.finals()
        finally:
            for proc, _ in peers:
                if proc.poll() is None:
                    proc.kill()
            flood.close()
        assert gw.proc.poll() is None, gw.output()[-3000:]

    assert took < 5, f"the burst took {took:.1f} s"
    # The peer at the other address: its OPTIONS got 200, its call a final
    # answer other than 503 (SIPp fails a call on any message it does not expect).
    for (_, log), code in zip(peers, codes):
        received = [m.first for m in parse_messages(log) if m.direction == "received"]
        assert code == 0, (log.name, received)
        assert not any(first.startswith("SIP/2.0 503") for first in received), (log.name, received)
    # The flood: a share taken, then 503 with Retry-After at once for the rest.
    assert finals.pop("after-the-flood") == (503, "32")
    refused = [c for c, (status, _) in finals.items() if status == 503]
    taken = [c for c, (status, _) in finals.items() if status != 503]
    assert refused, "nothing refused: the flood was not bounded"
    assert all(finals[c][1] == "32" for c in refused), "503 without Retry-After: 32"
    assert 1 <= len(taken) <= PER_SOURCE, (len(taken), len(refused))
    # A refused INVITE got its 503 alone: no 100 Trying, nothing kept to answer later.
    assert all(flood.answers[c] == [(503, "32")] for c in refused)
