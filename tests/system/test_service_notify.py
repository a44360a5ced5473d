"""The gateway under a service manager: readiness and the watchdog's
keep-alive reach a notification socket (NOTIFY_SOCKET), from the gateway's
own process, and only when asked for."""

import os
import socket
import struct
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from velmora_env import Gateway, write_files  # noqa: E402


class NotifySocket:
    """The service manager's end: a datagram socket that also learns each
    sender's process id (SO_PASSCRED), as systemd does for NotifyAccess=main."""

    def __init__(self, path):
        self.path = str(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.bind(self.path)

    def next(self, timeout):
        """(message, sender pid), or (None, None) when none comes in time."""
        self.sock.settimeout(timeout)
        try:
            data, anc, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(12))
        except socket.timeout:
            return None, None
        pid = None
        for level, kind, payload in anc:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                pid = struct.unpack("iII", payload[:12])[0]
        return data.decode(), pid

    def close(self):
        self.sock.close()


@pytest.fixture
def config(tmp_path):
    conf = tmp_path / "config"
    conf.mkdir()
    write_files(conf, {
        "sip_general.conf": "[general]\nlocalip=127.0.0.1\nport=0\n",
        "skypes.conf": "",
    })
    return conf


@pytest.fixture
def notify(tmp_path):
    sock = NotifySocket(tmp_path / "notify")
    yield sock
    sock.close()


def start(config, tmp_path, notify, watchdog_usec=None):
    env = {"NOTIFY_SOCKET": notify.path, "VELMORA_SUPERVISION_PASS_MS": "100"}
    if watchdog_usec is not None:
        env["WATCHDOG_USEC"] = str(watchdog_usec)
    return Gateway(config, env=env, cwd=tmp_path)


def test_ready_once_started_then_a_keepalive_every_pass(config, tmp_path, notify):
    with start(config, tmp_path, notify, watchdog_usec=2_000_000) as gw:
        message, pid = notify.next(30)
        assert (message, pid) == ("READY=1", gw.proc.pid), gw.output()
        assert gw.wait_for("Velmora start!"), gw.output()
        # A pass every 100 ms, each followed by a keep-alive.
        began = time.monotonic()
        for _ in range(10):
            message, pid = notify.next(5)
            assert (message, pid) == ("WATCHDOG=1", gw.proc.pid)
        assert time.monotonic() - began < 5
        assert gw.proc.poll() is None


def test_without_a_watchdog_only_readiness_is_sent(config, tmp_path, notify):
    with start(config, tmp_path, notify) as gw:
        assert notify.next(30) == ("READY=1", gw.proc.pid), gw.output()
        # Twenty passes and more, and nothing further.
        assert notify.next(2) == (None, None)
        assert gw.proc.poll() is None
