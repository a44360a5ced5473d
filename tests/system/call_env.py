"""The world of a call test: a configuration directory, one runtime
simulator per Skype account, the real gateway, and a SIP peer (sippeer) at
the SIP accounts' host. Also the readers of what the gateway writes: call
records, statistics and channel state."""

import os
import re
import signal
import time
from pathlib import Path

from simproto import Control, make_cert
from sippeer import PCMA, PCMU, SipPeer
from velmora_env import SIMULATOR, Gateway, write_files

GATEWAY = ("127.0.0.1", 5060)
PEER_PORT = 5070
CODEC_NAMES = {PCMU: "mulaw", PCMA: "alaw"}


def wait_until(predicate, timeout=20.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def sections(text):
    """INI text -> list of (name, {key: value})."""
    out = []
    for block in re.finditer(r"^\[([^\]\n]*)\]\n((?:[^\[\n][^\n]*\n)*)", text, re.M):
        keys = {}
        for line in block.group(2).splitlines():
            key, _, value = line.partition("=")
            keys[key] = value
        out.append((block.group(1), keys))
    return out


class CallEnv:
    """`skype`: account name -> simulator settings (NAME.conf text);
    `sip`: SIP user -> extra sip.conf lines; `routes`: routing.conf text;
    `groups`: skype_groups.conf text; `skyperoute`: skyperoute.conf text."""

    def __init__(self, tmp_path, skype, sip, routes, groups="", skyperoute="", codec=PCMU, general="",
                 channels=None, env=None, stamped=False, trace=True):
        self.dir = Path(tmp_path)
        self.conf = self.dir / "config"
        self.sim_dir = self.dir / "sim"
        self.conf.mkdir(exist_ok=True)
        self.sim_dir.mkdir(exist_ok=True)
        self.codec = codec
        self.accounts = list(skype)
        sip_conf = "".join(
            "[%s]\ndisname=%s\nauthname=%s\nsecret=s%s\nregsip=no\nhost=127.0.0.1\nport=%d\ncodec=%s\n"
            "status=unregisted\n%s" % (user, user, user, user, PEER_PORT, CODEC_NAMES[codec], extra)
            for user, extra in sip.items())
        write_files(self.conf, {
            "sip.conf": sip_conf,
            "sip_general.conf": "[general]\nlocalip=127.0.0.1\nport=%d\nDtmfLength=100\nRegSipInterval=60\n"
                                "language=English\ncodec=%s\n%s" % (GATEWAY[1], CODEC_NAMES[codec], general),
            "skypes.conf": "".join("[%s]\npwd=p%s\ntotaltime=0\nbalance=0\nstatus=offline\n" % (n, n)
                                   for n in skype),
            "skype_groups.conf": groups,
            "routing.conf": routes,
            "skyperoute.conf": skyperoute or "[skypeout]\nskype=none\n",
        })
        (self.conf / "linux.pem").write_bytes(make_cert(self.dir).read_bytes())
        write_files(self.sim_dir, {"%s.conf" % n: "password = p%s\nlogin_delay_ms = 20\n%s" % (n, text)
                                   for n, text in skype.items()})
        self.peer = SipPeer("peer", PEER_PORT, codec, stamped=stamped)
        environment = {"VELMORA_SIM_DIR": str(self.sim_dir), "VELMORA_SUPERVISION_PASS_MS": "200"}
        if channels is not None:
            environment["VELMORA_CHANNELS"] = str(channels)
        environment.update(env or {})
        self.gateway = Gateway(self.conf, args=("-d",) if trace else (), runtime=SIMULATOR, cwd=self.dir,
                               env=environment)
        self._controls = {}
        try:
            assert wait_until(self.online, 30), self.gateway.output()[-5000:]
        except BaseException:
            self.stop()
            raise

    def online(self):
        text = (self.conf / "skypes.conf").read_text()
        blocks = dict(sections(text))
        if not all(blocks.get(n, {}).get("status") == "online" for n in self.accounts):
            return False
        return all(self.sim(n).fields("status").get("login") == "LOGGED_IN" for n in self.accounts)

    def sim(self, name):
        if name not in self._controls:
            self._controls[name] = Control(self.sim_dir / ("%s.ctl" % name))
        return self._controls[name]

    def sim_call(self, account, peer_text, timeout=10.0):
        """The simulator's number of the call whose entry in its "calls" list
        mentions `peer_text`, once it exists; None if none comes."""
        def find():
            for entry in self.sim(account)("calls").split()[1:]:
                number, _, rest = entry.partition(":")
                if peer_text in rest:
                    return number
            return None
        return wait_until(find, timeout)

    def sim_log(self, name):
        path = self.sim_dir / ("%s.log" % name)
        return path.read_text() if path.exists() else ""

    # -- what the gateway wrote --

    def records(self):
        """The call records of every month file, in order."""
        out = []
        for path in sorted(self.conf.glob("cdr*.conf")):
            out.extend(keys for _, keys in sections(path.read_text()))
        return out

    def wait_records(self, n, timeout=20.0):
        assert wait_until(lambda: len(self.records()) >= n, timeout), (self.records(), self.gateway.output()[-4000:])
        return self.records()

    def statistics(self):
        out = {}
        for path in sorted(self.conf.glob("static*.conf")):
            out.update(dict(sections(path.read_text())))
        return out

    def channels(self):
        path = self.conf / "channelsstate.conf"
        return dict(sections(path.read_text())) if path.exists() else {}

    def busy_channels(self):
        return {k: v for k, v in self.channels().items() if v.get("st") not in (None, "1")}

    def stop(self):
        try:
            self.peer.close()
        finally:
            self.gateway.stop()
            for pid in simulator_pids(self.sim_dir):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def simulator_pids(sim_dir):
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            args = (entry / "cmdline").read_bytes().split(b"\0")
            env = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if args and args[0].endswith(b"velmora-runtime-sim") and ("VELMORA_SIM_DIR=%s" % sim_dir).encode() in env:
            pids.append(int(entry.name))
    return pids
