#!/usr/bin/env python3
"""The gateway doing its job, on this machine: starts `velmora` with two
simulated Skype accounts on a generated configuration, places one call each
way through it with the project's SIP peer, prints what happened, then
keeps serving for a SIP softphone until Ctrl-C.

Run through scripts/demo.sh, which builds first."""

import argparse
import os
import shutil
import signal
import sys
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "system"))

from call_env import GATEWAY, PEER_PORT, CallEnv, wait_until  # noqa: E402

ROUTES = ("[sip_to_skype]\norder=1\nfrom_channel=sip:1001\nto_channel=demo\ndialmode=directdial\n"
          "[skype_to_sip]\norder=2\nfrom_channel=skype:demo.alice\nto_channel=1002\ndialmode=directdial\n"
          "directsipnum=1002\n")
GROUPS = "[demo]\nskypes=demo.alice,demo.bob\nlimitcalls=0\nlimitcalltimes=0\noutcase=other\ninterval=0\n"
# The Skype parties answer with a 1000 Hz tone; a Skype caller speaks 800 Hz.
SKYPE = {"demo.alice": "balance = 9\ntone_hz = 1000\ncaller_tone_hz = 800\nanswer_delay_ms = 1000\n",
         "demo.bob": "balance = 5\ntone_hz = 1000\n"}
SIP = {"1001": "", "1002": ""}
RESULTS = {"0": "answered", "1": "not answered", "2": "busy", "3": "failed"}
TALK_S = 3.0


def say(text=""):
    print(text, flush=True)


def call_from_sip(env):
    say("1) SIP user 1001 calls 5551234; the route sends it to Skype (group 'demo').")
    start = time.monotonic()
    call = env.peer.call("5551234", GATEWAY, from_user="1001", tone_hz=1200)
    call.wait_response(183)
    say("   183 Session Progress after %.2f s: the gateway is placing the Skype call" % (time.monotonic() - start))
    call.wait_response(200, timeout=15)
    say("   200 OK after %.2f s: the Skype party answered" % (time.monotonic() - start))
    number = env.sim_call("demo.alice", "+5551234")
    time.sleep(TALK_S)
    skype_heard = env.sim("demo.alice").fields("info %s" % number).get("freq", "nothing")
    sip_heard = call.rtp.mostly(since=time.monotonic() - 1.5)
    call.bye()
    call.wait_response(200, method="BYE")
    say("   the SIP caller sent 1200 Hz and heard %s Hz; the Skype party (on demo.alice) sent 1000 Hz and heard"
        " %s Hz" % (sip_heard, skype_heard))
    say("   the SIP caller hung up after %.1f s" % (time.monotonic() - start))
    return sip_heard == 1000 and skype_heard == "1200"


def call_from_skype(env):
    say("2) Skype user carol calls demo.alice; the route sends it to SIP user 1002 (number 1002).")
    env.peer.on_invite = env.peer.answer_with_tone(1500, ring_s=6.0)
    start = time.monotonic()
    call = env.sim("demo.alice").fields("call carol")["call"]
    env.sim("demo.alice")("phase %s" % call)
    dialog = env.peer.incoming()
    say("   INVITE %s reached the SIP peer after %.2f s" % (dialog.invite.first.split()[1], time.monotonic() - start))
    dialog.wait(lambda d: d.state == "confirmed", 15, "the answer")
    ringing = env.sim("demo.alice").fields("phase %s" % call)
    say("   the SIP phone rang 6 s and answered; meanwhile carol heard %s Hz (ringback)" % ringing.get("top_freq"))
    time.sleep(TALK_S)
    talking = env.sim("demo.alice").fields("phase %s" % call)
    sip_heard = dialog.rtp.mostly(since=time.monotonic() - 1.5)
    env.sim("demo.alice")("hangup %s" % call)
    dialog.wait(lambda d: d.state == "ended", 10, "BYE")
    say("   carol sent 800 Hz and heard %s Hz; the SIP phone sent 1500 Hz and heard %s Hz"
        % (talking.get("freq"), sip_heard))
    say("   carol hung up after %.1f s; the gateway sent BYE to the SIP phone" % (time.monotonic() - start))
    return ringing.get("top_freq") == "450" and talking.get("freq") == "1500" and sip_heard == 800


def show_records(env, count):
    records = env.wait_records(count)
    say()
    say("Call records (%s):" % ", ".join(p.name for p in sorted(env.conf.glob("cdr*.conf"))))
    row = "   %-10s %-12s %-10s %-8s %-10s %-19s %s"
    say(row % ("direction", "result", "skype", "sip", "account", "start", "end"))
    for r in records:
        direction = "SIP->Skype" if r.get("ct") == "2" else "Skype->SIP"
        say(row % (direction, RESULTS.get(r.get("rs"), r.get("rs")), r.get("spr"), r.get("pr"), r.get("sk"),
                   r.get("s"), r.get("e")))
    return len(records) == count and all(r.get("rs") == "0" for r in records)


def serve(env):
    host, port = GATEWAY
    say()
    say("The gateway keeps serving (Ctrl-C stops it, with its simulated runtimes).")
    say("From any SIP softphone on this machine:")
    say("  - call sip:<any number>@%s:%d as SIP user 1001 (From: sip:1001@%s): the call goes to Skype and"
        % (host, port, host))
    say("    the simulated party answers with a 1000 Hz tone and hears you;")
    say("  - to be called, listen as user 1002 on %s:%d and type 'call' here: carol calls demo.alice on"
        % (host, PEER_PORT))
    say("    Skype and the gateway rings you.")
    say("Configuration, records and statistics: %s; the simulators' logs: %s" % (env.conf, env.sim_dir))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    def commands():
        for line in sys.stdin:
            if line.strip() == "call":
                say(env.sim("demo.alice")("call carol"))
            elif line.strip():
                say("type 'call', or Ctrl-C to stop")

    threading.Thread(target=commands, daemon=True).start()
    while not stop.is_set() and env.gateway.proc.poll() is None:
        stop.wait(1.0)
    if env.gateway.proc.poll() is not None:
        say("the gateway exited with status %s" % env.gateway.proc.returncode)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", default=str(SOURCE / "build" / "demo"), help="configuration and logs go here")
    parser.add_argument("--no-serve", dest="serve", action="store_false", help="stop after the two calls")
    args = parser.parse_args()
    directory = Path(args.dir)
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)

    say("Starting velmora (%s) with Skype accounts demo.alice and demo.bob, each served by a runtime simulator..."
        % os.environ.get("VELMORA_BUILD_DIR", "build/dev"))
    started = time.monotonic()
    with CallEnv(directory, skype=SKYPE, sip=SIP, routes=ROUTES, groups=GROUPS, trace=False) as env:
        # The account choice reads the balances the runtimes report.
        wait_until(lambda: "balance=9" in (env.conf / "skypes.conf").read_text(), 20)
        say("Both accounts are online after %.1f s; SIP on %s:%d." % (time.monotonic() - started, *GATEWAY))
        say()
        ok = call_from_sip(env)
        say()
        ok = call_from_skype(env) and ok
        ok = show_records(env, 2) and ok
        wait_until(lambda: not env.busy_channels(), 5)
        say()
        say("Both calls connected and both sides heard each other." if ok else
            "Something was not as expected: see the lines above.")
        env.peer.close()  # frees the SIP phone's port for a softphone
        if not args.serve:
            return 0 if ok else 1
        return serve(env)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print()
        sys.exit(0)
