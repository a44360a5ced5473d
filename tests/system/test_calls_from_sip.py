"""Calls from SIP to Skype through the real gateway: a SIP peer that streams
RTP calls the gateway, the runtime simulator plays the Skype party. Each
test asserts what both parties hear, the SIP messages, the call record, the
statistics and the channel state."""

import os
import re
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from call_env import GATEWAY, CallEnv, wait_until  # noqa: E402

ROUTES = (
    "[direct]\norder=1\nfrom_channel=sip:1001\nto_channel=pool\ndialmode=directdial\n"
    "[collect]\norder=2\nfrom_channel=sip:1002\nto_channel=pool\ndialmode=twostage\n"
)
GROUPS = "[pool]\nskypes=poor,rich\nlimitcalls=0\nlimitcalltimes=0\noutcase=other\ninterval=0\n"


@pytest.fixture
def env(tmp_path):
    with CallEnv(tmp_path,
                 skype={"poor": "balance = 5\ntone_hz = 1000\n", "rich": "balance = 9\ntone_hz = 1000\n"},
                 sip={"1001": "", "1002": ""},
                 routes=ROUTES, groups=GROUPS,
                 skyperoute="[skypeout]\nskype=poor\ndial_pattern=5550000|talk.bot\n") as e:
        # The account choice reads the balances the runtimes reported.
        assert wait_until(lambda: "balance=9" in (e.conf / "skypes.conf").read_text(), 20)
        yield e


def sim_call(env, account, peer_text):
    """The simulator's call number of the call with `peer_text`, once it exists."""
    number = env.sim_call(account, peer_text)
    assert number, env.sim(account)("calls")
    return number


def test_a_direct_dial_call_to_a_number_is_placed_from_the_richer_account_and_both_sides_talk(env):
    call = env.peer.call("5551234", GATEWAY, from_user="1001", tone_hz=1200)
    call.wait_response(183)
    call.wait_response(200, timeout=15)
    codes = call.responses()
    assert codes.index(183) < codes.index(200)
    assert wait_until(lambda: env.busy_channels(), 5)
    busy = list(env.busy_channels().values())[0]
    assert busy["sk"] == "rich" and busy["skpr"] == "5551234" and busy["ct"] == "2"

    number = sim_call(env, "rich", "+5551234")
    assert "GetConversationByIdentity" in env.sim_log("rich")
    time.sleep(2.0)
    info = env.sim("rich").fields("info %s" % number)
    assert info["freq"] == "1200", info
    assert call.rtp.mostly(since=time.monotonic() - 1.5) == 1000

    call.bye()
    call.wait_response(200, method="BYE")
    assert wait_until(lambda: "ended" in env.sim("rich")("calls"), 10)
    record = env.wait_records(1)[0]
    assert (record["ct"], record["rs"], record["spr"], record["sk"], record["pr"]) == ("2", "0", "5551234", "rich",
                                                                                     "1001")
    assert wait_until(lambda: not env.busy_channels(), 5)
    stats = list(env.statistics().values())[0]
    assert stats["outcs"] == "1" and stats["outgts"] not in ("", "0")


def test_number_collection_with_rfc2833_digits_places_the_keyed_number(env):
    call = env.peer.call("gw", GATEWAY, from_user="1002", tone_hz=1200)
    call.wait_response(180)
    call.wait_response(200)
    # The prompt: the gateway sends audio at once.
    assert wait_until(lambda: len(call.rtp.packets()) > 25, 5)
    call.rtp.send_digits("5550042#")
    number = sim_call(env, "rich", "+5550042")
    assert wait_until(lambda: "state=live" in env.sim("rich")("info %s" % number), 15)
    time.sleep(1.5)
    assert call.rtp.mostly(since=time.monotonic() - 1.0) == 1000
    call.bye()
    record = env.wait_records(1)[0]
    assert (record["rs"], record["spr"]) == ("0", "5550042")


def test_the_caller_hears_ringback_while_a_skype_name_rings_then_the_callee(env):
    env.sim("poor")("set party talk.bot answer manual")
    call = env.peer.call("5550000", GATEWAY, from_user="1001")
    call.wait_response(183)
    start = time.monotonic()
    number = sim_call(env, "poor", "talk.bot")
    time.sleep(2.5)
    heard = call.rtp.heard(since=start)
    assert 450 in heard, heard
    env.sim("poor")("answer %s" % number)
    call.wait_response(200)
    time.sleep(1.5)
    assert call.rtp.mostly(since=time.monotonic() - 1.0) == 1000
    call.bye()
    record = env.wait_records(1)[0]
    assert (record["rs"], record["spr"], record["sk"]) == ("0", "talk.bot", "poor")


@pytest.mark.parametrize("answer,setting", [("busy", ""), ("reject", "answer_delay_ms 300"),
                                            ("noanswer", "noanswer_ms 1500")])
def test_a_skype_party_that_does_not_answer_ends_the_sip_call(env, answer, setting):
    party = "+5557777"
    env.sim("rich")("set party %s answer %s" % (party, answer))
    if setting:
        env.sim("rich")("set party %s %s" % (party, setting))
    call = env.peer.call("5557777", GATEWAY, from_user="1001")
    call.wait_response(183)
    call.wait(lambda d: any(c >= 300 for c in d.responses()), 15, "a final refusal")
    record = env.wait_records(1)[0]
    assert record["rs"] in ("1", "3") and record["spr"] == "5557777"
    assert wait_until(lambda: not env.busy_channels(), 5)


def test_a_hang_up_on_the_skype_side_sends_bye(env):
    call = env.peer.call("5551111", GATEWAY, from_user="1001")
    call.wait_response(200, timeout=15)
    number = sim_call(env, "rich", "+5551111")
    env.sim("rich")("hangup %s" % number)
    call.wait_request("BYE")
    record = env.wait_records(1)[0]
    assert record["rs"] == "0"


def test_a_sip_info_digit_is_heard_on_skype(env):
    call = env.peer.call("5552222", GATEWAY, from_user="1001")
    call.wait_response(200, timeout=15)
    number = sim_call(env, "rich", "+5552222")
    time.sleep(0.5)
    call.info("5")
    call.wait_response(200, method="INFO")
    assert wait_until(lambda: "5" in env.sim("rich").fields("info %s" % number).get("dtmf", ""), 5), \
        env.sim("rich")("info %s" % number)
    call.bye()


def test_a_cancel_while_the_skype_side_rings_ends_both_legs(env):
    env.sim("rich")("set party +5553333 answer manual")
    call = env.peer.call("5553333", GATEWAY, from_user="1001")
    call.wait_response(183)
    number = sim_call(env, "rich", "+5553333")
    call.cancel()
    call.wait_response(487)
    assert wait_until(lambda: "ended" in env.sim("rich")("calls"), 5), env.sim("rich")("calls")
    record = env.wait_records(1)[0]
    assert (record["rs"], record["spr"]) == ("1", "5553333")
    assert number
