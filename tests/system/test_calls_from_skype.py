"""Calls from Skype to SIP through the real gateway: the runtime simulator
plays the Skype caller, a SIP peer that answers with SDP and streams RTP is
the callee. Each test asserts what both parties hear, the SIP messages, the
call record and the channel state."""

import os
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from call_env import CallEnv, wait_until  # noqa: E402

DIRECT = "[in]\norder=1\nfrom_channel=skype:gw\nto_channel=2000\ndialmode=directdial\ndirectsipnum=8000\n"
COLLECT = "[in]\norder=1\nfrom_channel=skype:gw\nto_channel=2000\ndialmode=twostage\n"


def make_env(tmp_path, routes, sim=""):
    return CallEnv(tmp_path, skype={"gw": "caller_tone_hz = 800\n" + sim}, sip={"2000": ""}, routes=routes)


@pytest.fixture
def direct(tmp_path):
    with make_env(tmp_path, DIRECT) as e:
        yield e


@pytest.fixture
def collect(tmp_path):
    with make_env(tmp_path, COLLECT) as e:
        yield e


def incoming(env, caller="carol"):
    fields = env.sim("gw").fields("call %s" % caller)
    return fields["call"]


def phase(env, call):
    return env.sim("gw").fields("phase %s" % call)


def test_direct_dial_rings_the_sip_number_with_ringback_then_both_talk(direct):
    direct.peer.on_invite = direct.peer.answer_with_tone(1500, ring_s=6.0)
    call = incoming(direct)
    phase(direct, call)
    rang = time.monotonic()
    dialog = direct.peer.incoming()
    invite = dialog.invite
    assert invite.first.startswith("INVITE sip:8000@127.0.0.1:5070")
    assert "2000@127.0.0.1" in invite.header("from")
    dialog.wait(lambda d: d.state == "confirmed", 15, "the answer")
    ringing = phase(direct, call)
    # One second of 450 Hz in five while the callee rang, nothing between.
    elapsed = time.monotonic() - rang
    assert ringing["top_freq"] == "450", ringing
    assert 40 <= int(ringing["received"]) <= 50 * (elapsed / 5 + 1.2), (ringing, elapsed)
    time.sleep(2.0)
    talking = phase(direct, call)
    assert talking["freq"] == "1500", talking
    assert dialog.rtp.mostly(since=time.monotonic() - 1.0) == 800
    assert direct.busy_channels()

    direct.sim("gw")("hangup %s" % call)
    dialog.wait(lambda d: d.state == "ended", 10, "BYE")
    assert dialog.requests("BYE")
    record = direct.wait_records(1)[0]
    assert (record["ct"], record["rs"], record["spr"], record["sk"]) == ("1", "0", "carol", "gw")
    assert wait_until(lambda: not direct.busy_channels(), 5)


def test_a_callee_bye_ends_the_skype_call(direct):
    call = incoming(direct)
    dialog = direct.peer.incoming()
    dialog.wait(lambda d: d.state == "confirmed", 10, "the answer")
    time.sleep(0.5)
    dialog.bye()
    assert wait_until(lambda: "state=ended" in direct.sim("gw")("info %s" % call), 10)
    record = direct.wait_records(1)[0]
    assert (record["ct"], record["rs"]) == ("1", "0")


def test_a_skype_digit_during_the_call_reaches_the_callee_as_info(direct):
    call = incoming(direct)
    dialog = direct.peer.incoming()
    dialog.wait(lambda d: d.state == "confirmed", 10, "the answer")
    time.sleep(0.5)
    direct.sim("gw")("dtmf 7# %s" % call)
    info = dialog.wait_request("INFO")
    dialog.wait(lambda d: len(d.requests("INFO")) >= 2, 5, "two INFO")
    bodies = [m.body for m in dialog.requests("INFO")]
    assert bodies[0].startswith("Signal=7\r\n") and bodies[1].startswith("Signal=11\r\n"), bodies
    assert info.header("content-type") == "application/dtmf-relay"


def test_extension_collection_plays_the_prompt_and_calls_the_keyed_extension(collect):
    call = incoming(collect)
    assert wait_until(lambda: "state=live" in collect.sim("gw")("info %s" % call), 10)
    time.sleep(2.0)
    prompt = phase(collect, call)
    assert int(prompt["received"]) >= 50 and int(prompt["silent"]) < int(prompt["blocks"]), prompt
    collect.sim("gw")("dtmf 4712# %s" % call)
    dialog = collect.peer.incoming()
    assert dialog.invite.first.startswith("INVITE sip:4712@127.0.0.1:5070"), dialog.invite.first
    dialog.wait(lambda d: d.state == "confirmed", 10, "the answer")
    time.sleep(1.5)
    assert phase(collect, call)["freq"] == "1500"
    dialog.bye()
    record = collect.wait_records(1)[0]
    assert (record["rs"], record["pr"]) == ("0", "4712")


def test_a_refusal_before_ringing_marks_the_request_failed_and_ends_later(tmp_path):
    with make_env(tmp_path, DIRECT, "packet_ms = 5\n") as env:
        env.peer.on_invite = lambda d: d.respond(486)
        incoming(env)
        dialog = env.peer.incoming()
        assert dialog.state == "ended"
        first = time.monotonic()
        record = env.wait_records(1)[0]
        # About 150 Skype packets after the refusal: well under a second at 5 ms.
        assert time.monotonic() - first < 5
        assert (record["ct"], record["rs"]) == ("1", "3")


def test_a_refusal_while_ringing_ends_the_call_at_once(direct):
    def ring_then_refuse(d):
        d.respond(180)
        time.sleep(0.5)
        d.respond(486)
    direct.peer.on_invite = ring_then_refuse
    call = incoming(direct)
    record = direct.wait_records(1)[0]
    assert (record["ct"], record["rs"]) == ("1", "1")
    assert wait_until(lambda: "state=ended" in direct.sim("gw")("info %s" % call), 5)


def test_a_callee_that_never_answers_is_cancelled_after_twenty_thousand_packets(direct):
    direct.peer.on_invite = lambda d: d.respond(180)
    call = incoming(direct)
    dialog = direct.peer.incoming()
    dialog.wait(lambda d: 180 in [m.code for m in d.messages() if m.direction == "out" and m.code], 5, "180")
    time.sleep(0.3)
    direct.sim("gw")("burst 20100 %s" % call)
    dialog.wait(lambda d: d.requests("CANCEL"), 10, "CANCEL")
    record = direct.wait_records(1)[0]
    assert record["rs"] == "1"


def test_the_same_caller_again_within_a_second_is_refused_without_a_record(direct):
    direct.peer.on_invite = lambda d: d.respond(180)
    # Within one second of the gateway's clock, which counts whole seconds:
    # both calls come early in the same second.
    time.sleep(1.05 - time.time() % 1.0)
    first = incoming(direct)
    direct.peer.incoming()
    direct.sim("gw")("hangup %s" % first)
    assert wait_until(lambda: len(direct.records()) == 1, 5)
    second = incoming(direct)
    assert time.time() % 1.0 < 0.9, "the test ran too slowly to stay within one second"
    assert wait_until(lambda: "state=ended" in direct.sim("gw")("info %s" % second), 5)
    time.sleep(0.5)
    assert len(direct.records()) == 1
    assert len([m for m in direct.peer.log() if m.direction == "in" and m.method == "INVITE"]) == 1
    assert not direct.busy_channels()


def test_chat_gets_the_fixed_reply_but_the_account_itself_does_not(direct):
    direct.sim("gw")("chat carol hello")
    reply = "This Skype version does not support text chat, please call directly."
    assert wait_until(lambda: "post" in direct.sim("gw")("history"), 5), direct.sim("gw")("history")
    history = direct.sim("gw")("history")
    assert reply.replace(" ", "%20").replace(",", "%2C") in history or reply.replace(" ", "%20") in history, history
    posts = history.count("=post:")
    direct.sim("gw")("chat gw hello")
    time.sleep(1.0)
    assert direct.sim("gw")("history").count("=post:") == posts
