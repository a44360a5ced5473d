"""The runtime simulator, driven the way the gateway drives a runtime: a
client session of our own (TLS server role, handshake, binary protocol), a
test voice host on the abstract sockets, and the control socket."""

import os
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from simproto import (Control, ErrorResponse, Session, VoiceHost, f_b, f_e, f_o, f_s, f_u,  # noqa: E402
                      goertzel, make_cert, ulaw_decode, varint)
from velmora_env import SIMULATOR  # noqa: E402

PORT = 9100
ACCOUNT = "alice"

# Ids of the API, as the gateway uses them.
SKYPE, ACCOUNT_MOD, MESSAGE, CONVERSATION, PARTICIPANT = 0, 5, 9, 18, 19
START, GET_ACCOUNT, GET_CONV_LIST, GET_CONV_BY_ID = 145, 115, 18, 15
LOGIN, LOGOUT = 6, 8
JOIN, LEAVE, SEND_DTMF, POST_TEXT, GET_PARTICIPANTS, DELETE = 10, 15, 16, 19, 38, 47
RING, GET_VIDEO = 3, 4
P_STATUS, P_SKYPENAME, P_BALANCE, P_CURRENCY, P_LOGOUTREASON, P_BIRTHDAY = 70, 4, 75, 74, 73, 7
P_CONV_IDENTITY, P_LIVESTATUS = 972, 927
P_PART_IDENTITY, P_VOICE, P_DEBUGINFO, P_LEAVEREASON = 931, 935, 942, 955
P_MSG_TYPE, P_MSG_AUTHOR, P_MSG_BODY = 961, 122, 127
E_LIST_CHANGE, E_MESSAGE, E_DTMF = 4, 5, 1


class Sim:
    def __init__(self, directory, settings=None, port=PORT, account=ACCOUNT):
        self.dir = Path(directory)
        self.account = account
        self.port = port
        if settings is not None:
            (self.dir / ("%s.conf" % account)).write_text(settings)
        env = dict(os.environ, VELMORA_SIM_DIR=str(self.dir))
        self.proc = subprocess.Popen([str(SIMULATOR), "-p", str(port), "-s", "/%s/" % account], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.ctl = Control(self.dir / ("%s.ctl" % account))

    def log(self):
        return (self.dir / ("%s.log" % self.account)).read_text()

    def stop(self):
        try:
            assert self.ctl("exit") == "OK exiting"
            code = self.proc.wait(timeout=10)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        assert code == 0, self.proc.stdout.read().decode()


@pytest.fixture
def token(tmp_path_factory):
    return make_cert(tmp_path_factory.mktemp("token"))


@pytest.fixture
def sim_factory(tmp_path):
    made = []

    def make(settings=None):
        sim = Sim(tmp_path, settings)
        made.append(sim)
        return sim

    yield make
    for sim in made:
        sim.stop()


def connect(sim, token):
    return Session(sim.port, token)


def login(s, password="pw", expect=7):
    assert s.call(SKYPE, START) == {1: True}
    oid = s.call(SKYPE, GET_ACCOUNT, f_s(1, ACCOUNT))[1]
    assert s.call(ACCOUNT_MOD, LOGIN, f_o(0, oid), f_s(1, password), f_b(2, False)) == {}
    s.wait_change(ACCOUNT_MOD, oid, P_STATUS, expect)
    return oid


def props(s, triples):
    return {(m, o, p): v for m, o, p, v in s.get(triples)}


def prop(s, module, oid, p):
    return props(s, [(module, oid, p)])[(module, oid, p)]


def events(s, module, ev):
    with s.cond:
        return [f for m, e, f in s.events if (m, e) == (module, ev)]


def message_types(s):
    return [prop(s, MESSAGE, f[1], P_MSG_TYPE) for f in events(s, SKYPE, E_MESSAGE)]


# ---- connection and handshake ----


def test_handshake_answers_ok_inside_tls_and_a_second_process_exits(sim_factory, token):
    sim = sim_factory()
    s = connect(sim, token)
    assert s.handshake_reply == b"OK"
    assert s.call(SKYPE, START) == {1: True}
    # A second runtime for the same port goes at once, with a message.
    t0 = time.time()
    second = subprocess.run([str(SIMULATOR), "-p", str(PORT), "-s", "/%s/" % ACCOUNT],
                            env=dict(os.environ, VELMORA_SIM_DIR=str(sim.dir)), capture_output=True, timeout=10)
    assert second.returncode == 1
    assert b"Address already in use" in second.stderr
    assert time.time() - t0 < 3
    # The first one is untouched and still serving.
    assert s.call(SKYPE, START) == {1: True}
    s.close()
    log = sim.log()
    assert 'handshake "00000000" token of 0 bytes' in log
    assert 'SEND   handshake "OK"' in log


def test_a_token_length_that_is_not_hex_closes_the_connection_and_listening_goes_on(sim_factory, token):
    sim = sim_factory()
    bad = Session(sim.port, token, handshake=b"0000zz00")
    assert bad.handshake_reply in (b"", None)
    good = connect(sim, token)
    assert good.handshake_reply == b"OK"
    good.close()


def test_a_non_empty_token_is_read_whole_before_ok(sim_factory, token):
    sim = sim_factory()
    s = Session(sim.port, token, handshake=b"00000005hello")
    assert s.handshake_reply == b"OK"
    assert s.call(SKYPE, START) == {1: True}


def test_command_line_errors_exit_with_usage():
    for args in ([], ["-p", "0", "-s", "/a/"], ["-p", "9", "-s", "a"], ["-p", "9", "-s", "/a b/"], ["-x"]):
        r = subprocess.run([str(SIMULATOR), *args], capture_output=True, timeout=5)
        assert r.returncode == 2, args
        assert r.stderr.startswith(b"velmora-runtime-sim: ")


# ---- login and properties ----


def test_login_goes_through_logging_in_to_logged_in_and_properties_answer(sim_factory, token):
    sim = sim_factory("balance = 1234\ncurrency = USD\n")
    s = connect(sim, token)
    oid = login(s)
    assert s.change_values(ACCOUNT_MOD, oid, P_STATUS) == [5, 7]
    got = props(s, [(ACCOUNT_MOD, oid, P_STATUS), (ACCOUNT_MOD, oid, P_SKYPENAME), (ACCOUNT_MOD, oid, P_BALANCE),
                    (ACCOUNT_MOD, oid, P_CURRENCY), (ACCOUNT_MOD, oid, P_BIRTHDAY), (ACCOUNT_MOD, 999, P_STATUS)])
    assert got[(ACCOUNT_MOD, oid, P_STATUS)] == 7
    assert got[(ACCOUNT_MOD, oid, P_SKYPENAME)] == ACCOUNT
    assert got[(ACCOUNT_MOD, oid, P_BALANCE)] == 1234
    assert got[(ACCOUNT_MOD, oid, P_CURRENCY)] == "USD"
    # Properties it does not model, and objects that do not exist, come back as 'N'.
    assert got[(ACCOUNT_MOD, oid, P_BIRTHDAY)] is None
    assert got[(ACCOUNT_MOD, 999, P_STATUS)] is None
    assert "login=LOGGED_IN" in sim.ctl("status")


def test_a_wrong_password_logs_out_with_incorrect_password_and_the_right_one_logs_in(sim_factory, token):
    sim = sim_factory("password = secret\n")
    s = connect(sim, token)
    oid = login(s, "guess", expect=1)
    assert s.change_values(ACCOUNT_MOD, oid, P_LOGOUTREASON) == [14]
    assert prop(s, ACCOUNT_MOD, oid, P_STATUS) == 1
    s.call(ACCOUNT_MOD, LOGIN, f_o(0, oid), f_s(1, "secret"))
    s.wait_change(ACCOUNT_MOD, oid, P_STATUS, 7)


def test_another_account_name_is_refused(sim_factory, token):
    s = connect(sim_factory(), token)
    with pytest.raises(ErrorResponse):
        s.call(SKYPE, GET_ACCOUNT, f_s(1, "mallory"))


# ---- calls ----


def conversation(s, identity):
    conv = s.call(SKYPE, GET_CONV_BY_ID, f_s(1, identity))[1]
    others = s.call(CONVERSATION, GET_PARTICIPANTS, f_o(0, conv), f_e(1, 5))[1]
    everyone = s.call(CONVERSATION, GET_PARTICIPANTS, f_o(0, conv))[1]
    assert len(others) == 1 and len(everyone) == 2 and others[0] in everyone
    return conv, others[0], [p for p in everyone if p != others[0]][0]


def call_member_id(debuginfo):
    assert "ObjID: " in debuginfo
    return int(debuginfo.split("ObjID: ", 1)[1].split("\n", 1)[0])


def test_outgoing_call_rings_reaches_im_live_and_exchanges_audio(sim_factory, token):
    sim = sim_factory("tone_hz = 1000\nring_delay_ms = 100\nanswer_delay_ms = 300\n")
    voice = VoiceHost(ACCOUNT)
    s = connect(sim, token)
    login(s)
    conv, remote, own = conversation(s, "echo123")
    assert prop(s, CONVERSATION, conv, P_CONV_IDENTITY) == "echo123"
    assert prop(s, PARTICIPANT, remote, P_PART_IDENTITY) == "echo123"
    assert prop(s, PARTICIPANT, own, P_PART_IDENTITY) == ACCOUNT
    assert s.call(PARTICIPANT, RING, f_o(0, remote), f_s(1, ""), f_b(2, False)) == {}
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 3, timeout=5)
    assert s.change_values(PARTICIPANT, remote, P_VOICE)[:3] == [3, 4, 7]
    assert s.change_values(CONVERSATION, conv, P_LIVESTATUS) == [1, 3]
    assert any(f.get(1) == conv and f.get(2) == 3 and f.get(3) is True for f in events(s, SKYPE, E_LIST_CHANGE))
    assert 30 in message_types(s)  # STARTED_LIVESESSION
    cmid = call_member_id(prop(s, PARTICIPANT, remote, P_DEBUGINFO))
    assert call_member_id(prop(s, PARTICIPANT, own, P_DEBUGINFO)) == cmid

    # The voice side: codec, channel, send codec, playback, recording, packets.
    voice.wait_for(lambda v: 32 in v.methods() and len(v.packets.get(0, [])) >= 25, what="recording and packets")
    methods = voice.methods()
    assert methods[:5] == [21, 20, 10, 22, 30]
    create = [f for m, f in voice.calls if m == 10][0]
    assert create == {1: cmid, 2: conv}
    setcodec = [f for m, f in voice.calls if m == 22][0]
    assert setcodec[2] == "PCMU" and setcodec[3] == 20 and setcodec[5] == 0
    pkts = voice.packets[0][:25]
    assert all(len(p) == 172 and p[0] == 0x80 and p[1] & 0x7F == 0 for p in pkts)
    seqs = [int.from_bytes(p[2:4], "big") for p in pkts]
    assert all((b - a) & 0xFFFF == 1 for a, b in zip(seqs, seqs[1:]))
    samples = [ulaw_decode(b) for p in pkts[5:15] for b in p[12:]]
    assert goertzel(samples, 1000) > 50 * goertzel(samples, 600)

    # What the gateway sends back is analysed per call.
    voice.send_tone(0, 600, 50)
    time.sleep(0.3)
    info = sim.ctl.fields("info")
    assert info["state"] == "live" and int(info["received"]) == 50
    assert abs(int(info["top_freq"]) - 600) <= 10

    # The gateway hangs up.
    assert s.call(CONVERSATION, LEAVE, f_o(0, conv)) == {}
    s.wait_change(PARTICIPANT, remote, P_VOICE, 9)
    s.wait_for(lambda x: 39 in message_types(x), what="ENDED_LIVESESSION")
    voice.wait_for(lambda v: 11 in v.methods(), what="DeleteChannel")
    assert voice.methods()[-3:] == [31, 33, 11]
    assert sim.ctl.fields("info")["state"] == "ended"


def test_remote_party_behaviours(sim_factory, token):
    sim = sim_factory("ring_delay_ms = 50\nanswer_delay_ms = 200\nearly_media_ms = 100\n"
                      "[party busyone]\nanswer = busy\n[party earlyone]\nanswer = early\n"
                      "[party manualone]\nanswer = manual\n[party +4412345]\nanswer = reject\n")
    s = connect(sim, token)
    login(s)
    cases = [  # identity, control command after ringing, voice statuses, live reached, leave reason
        ("busyone", None, [3, 9], False, 102),
        ("earlyone", None, [3, 4, 5, 7, 9], True, 101),
        ("manualone", "answer", [3, 4, 7, 9], True, 101),
        ("manualone", "busy", [3, 4, 9], False, 102),
        ("+4412345", None, [3, 4, 9], False, 116),
    ]
    for identity, command, statuses, live, reason in cases:
        conv, remote, _ = conversation(s, identity)
        before = len(s.change_values(PARTICIPANT, remote, P_VOICE))
        s.call(PARTICIPANT, RING, f_o(0, remote))
        if command:
            s.wait_change(PARTICIPANT, remote, P_VOICE, 4)
            assert sim.ctl(command).startswith("OK"), identity
        if live:
            s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 3)
            s.call(CONVERSATION, LEAVE, f_o(0, conv))
        s.wait_for(lambda x: 9 in x.change_values(PARTICIPANT, remote, P_VOICE)[before:], what=identity)
        assert s.change_values(PARTICIPANT, remote, P_VOICE)[before:] == statuses, identity
        assert prop(s, PARTICIPANT, remote, P_LEAVEREASON) == reason, identity
        # The gateway deletes a finished conversation; the next call gets a new one.
        s.call(CONVERSATION, DELETE, f_o(0, conv))
        assert conv not in s.call(SKYPE, GET_CONV_LIST).get(1, [])


def test_incoming_call_rings_for_me_is_joined_and_carries_dtmf_chat_and_hangup(sim_factory, token):
    sim = sim_factory("caller_tone_hz = 440\n")
    voice = VoiceHost(ACCOUNT)
    s = connect(sim, token)
    login(s)
    assert sim.ctl("call bob").startswith("OK call=")
    s.wait_for(lambda x: events(x, SKYPE, E_LIST_CHANGE), what="OnConversationListChange")
    conv = events(s, SKYPE, E_LIST_CHANGE)[0][1]
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 2)
    assert prop(s, CONVERSATION, conv, P_LIVESTATUS) == 2
    assert s.call(SKYPE, GET_CONV_LIST, f_e(1, 3)) == {1: [conv]}
    _, caller, own = conversation(s, "bob")
    assert prop(s, PARTICIPANT, own, P_PART_IDENTITY) == ACCOUNT
    cmid = call_member_id(prop(s, PARTICIPANT, caller, P_DEBUGINFO))
    # The caller's audio flows while it rings, so the gateway can pace its prompt.
    voice.wait_for(lambda v: len(v.packets.get(0, [])) >= 10, what="caller audio")
    assert [f for m, f in voice.calls if m == 10][0][1] == cmid
    assert 32 not in voice.methods()

    assert s.call(CONVERSATION, JOIN, f_o(0, conv), f_s(1, "")) == {}
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 3)
    voice.wait_for(lambda v: 32 in v.methods(), what="StartRecording")
    samples = [ulaw_decode(b) for b in voice.packets[0][-1][12:]]
    assert goertzel(samples, 440) > 50 * goertzel(samples, 1000)

    assert sim.ctl("dtmf 12#*").startswith("OK")
    s.wait_for(lambda x: len(events(x, PARTICIPANT, E_DTMF)) == 4, what="DTMF events")
    got = events(s, PARTICIPANT, E_DTMF)
    assert all(f[0] == caller for f in got)
    assert [f.get(1, 0) for f in got] == [1, 2, 11, 10]

    assert sim.ctl("chat bob hello there").startswith("OK")
    s.wait_for(lambda x: 61 in message_types(x), what="POSTED_TEXT")
    msg = [f[1] for f in events(s, SKYPE, E_MESSAGE) if prop(s, MESSAGE, f[1], P_MSG_TYPE) == 61][0]
    assert prop(s, MESSAGE, msg, P_MSG_AUTHOR) == "bob"
    assert prop(s, MESSAGE, msg, P_MSG_BODY) == "hello there"

    # What the gateway does on the call is recorded.
    s.call(CONVERSATION, SEND_DTMF, f_o(0, conv), f_e(1, 5), f_u(2, 100))
    s.call(CONVERSATION, SEND_DTMF, f_o(0, conv), f_e(1, 11))
    reply = s.call(CONVERSATION, POST_TEXT, f_o(0, conv), f_s(1, "auto reply"), f_b(2, False))
    assert prop(s, MESSAGE, reply[1], P_MSG_AUTHOR) == ACCOUNT
    info = sim.ctl.fields("info")
    assert info["gateway_dtmf"] == "5#" and info["gateway_texts"] == "1"

    assert sim.ctl("hangup").startswith("OK")
    s.wait_change(PARTICIPANT, caller, P_VOICE, 9)
    s.wait_for(lambda x: 39 in message_types(x), what="ENDED_LIVESESSION")
    ended = [f for f in events(s, SKYPE, E_MESSAGE) if prop(s, MESSAGE, f[1], P_MSG_TYPE) == 39][0]
    assert ended[4] == conv and prop(s, MESSAGE, ended[1], P_MSG_AUTHOR) == "bob"
    voice.wait_for(lambda v: 11 in v.methods(), what="DeleteChannel")


def test_incoming_call_not_joined_gives_up(sim_factory, token):
    sim = sim_factory("incoming_timeout_ms = 300\n")
    s = connect(sim, token)
    login(s)
    sim.ctl("call carol")
    s.wait_for(lambda x: 39 in message_types(x), what="caller giving up")
    assert sim.ctl.fields("info")["state"] == "ended"


def test_voice_detects_dtmf_tones_from_the_gateway(sim_factory, token):
    sim = sim_factory()
    voice = VoiceHost(ACCOUNT)
    s = connect(sim, token)
    login(s)
    sim.ctl("call dave")
    voice.wait_for(lambda v: 0 in v.packets, what="channel")
    # "5" is 770 + 1336 Hz: two tones at once, then a gap, then "9" (852 + 1477).
    import math
    from simproto import f_bin, f_i, ulaw
    for n, (lo, hi) in enumerate([(770, 1336)] * 5 + [(0, 0)] * 3 + [(852, 1477)] * 5):
        payload = bytes(ulaw(int(4000 * (math.sin(2 * math.pi * lo * k / 8000) + math.sin(2 * math.pi * hi * k / 8000))))
                        for k in range(n * 160, n * 160 + 160))
        rtp = bytes([0x80, 0]) + n.to_bytes(2, "big") + (n * 160).to_bytes(4, "big") + b"\0\0\0\1" + payload
        voice.cb.sendall(b"ZR\x00\x01" + varint(n) + f_i(1, 0) + f_bin(2, rtp) + b"z")
    time.sleep(0.3)
    assert sim.ctl.fields("info")["dtmf"] == "59"


# ---- bad input and control ----


def test_bad_input_gets_the_error_response_or_a_resync_and_never_a_crash(sim_factory, token):
    sim = sim_factory()
    s = connect(sim, token)
    oid = login(s)
    with pytest.raises(ErrorResponse):
        s.call(SKYPE, 99)  # unknown method
    with pytest.raises(ErrorResponse):
        s.call(CONVERSATION, JOIN, f_o(0, 4242))  # no such object
    with pytest.raises(ErrorResponse):
        s.call(ACCOUNT_MOD, LOGIN, f_o(0, oid + 1000))
    with pytest.raises(ErrorResponse):
        s.call(77, 1)  # unknown module
    # Tags out of order: the parameters cannot be decoded.
    with pytest.raises(ErrorResponse):
        s.call(SKYPE, GET_CONV_BY_ID, f_s(2, "x"), f_s(1, "y"))
    # Garbage between messages, an unknown command and an overlong varint.
    s.send_raw(b"\x01\x02garbage")
    s.send_raw(b"ZQ")
    s.send_raw(b"ZR\xff\xff\xff\xff\xff\xff")
    assert s.call(SKYPE, START) == {1: True}
    with pytest.raises(ErrorResponse):
        s.call(PARTICIPANT, GET_VIDEO, f_o(0, oid))  # the account is not a participant
    _, remote, own = conversation(s, "zed")
    assert s.call(PARTICIPANT, GET_VIDEO, f_o(0, remote)) == {}  # no video: the null reference
    with pytest.raises(ErrorResponse):
        s.call(PARTICIPANT, RING, f_o(0, own))  # the account cannot ring itself
    assert sim.proc.poll() is None
    log = sim.log()
    assert "unknown method" in log and "resynchronising" in log


def test_control_commands(sim_factory, token):
    sim = sim_factory("balance = 10\n")
    s = connect(sim, token)
    oid = login(s)
    assert sim.ctl("balance 777 GBP") == "OK balance=777 currency=GBP"
    s.wait_change(ACCOUNT_MOD, oid, P_BALANCE, 777)
    assert s.change_values(ACCOUNT_MOD, oid, P_CURRENCY) == ["GBP"]
    # Stop answering, then answer again.
    assert sim.ctl("stall") == "OK stalled"
    with s.lock:
        rid = s.rid
        s.rid += 1
        s.send_raw(b"ZR" + varint(SKYPE) + varint(START) + varint(rid) + b"z")
    with pytest.raises(TimeoutError):
        s.wait_reply(rid, timeout=0.5)
    assert sim.ctl("resume") == "OK resumed"
    assert s.call(SKYPE, START) == {1: True}
    # A runtime-side logout.
    assert sim.ctl("logout 5") == "OK logged out reason=5"
    s.wait_change(ACCOUNT_MOD, oid, P_STATUS, 1)
    assert prop(s, ACCOUNT_MOD, oid, P_LOGOUTREASON) == 5
    # Drop the connection: the client sees it close, and a new one is served.
    assert sim.ctl("drop") == "OK dropped"
    s.wait_for(lambda x: x.closed, what="connection closed")
    s2 = connect(sim, token)
    login(s2)
    for bad in ["call", "dtmf 12x", "tone 9999", "balance -1", "logout 99", "nonsense", "answer 5"]:
        assert sim.ctl(bad).startswith("ERR"), bad
    assert sim.ctl("help").startswith("OK commands:")


def test_random_bytes_on_every_socket_leave_the_simulator_serving(sim_factory, token):
    import random
    import socket as so
    from simproto import abstract_name
    rng = random.Random(1234)
    sim = sim_factory()
    voice = VoiceHost(ACCOUNT)
    s = connect(sim, token)
    login(s)
    sim.ctl("call erin")
    voice.wait_for(lambda v: 0 in v.packets, what="channel")
    # The voice callback: random bytes, some with message starts in them.
    for _ in range(20):
        junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 400)))
        voice.cb.sendall(junk + b"ZR\x00\x01")
    # The client connection: random messages after valid starts, then a valid call.
    for n in range(30):
        junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
        s.send_raw(rng.choice([b"ZR", b"ZG", b"Z", b""]) + junk)
    s.send_raw(b"z" * 64)  # ends any half-read message
    time.sleep(0.5)
    assert sim.proc.poll() is None
    # Whatever the stream did to this session, a new one is served.
    s.close()
    s2 = connect(sim, token)
    assert s2.call(SKYPE, START) == {1: True}
    # The control socket: an endless line is refused, the socket keeps working.
    c = so.socket(so.AF_UNIX)
    c.connect(str(sim.dir / ("%s.ctl" % ACCOUNT)))
    c.sendall(b"x" * 10000)
    assert c.recv(100).startswith(b"ERR line too long")
    c.close()
    assert sim.ctl("status").startswith("OK")


# ---- what end-to-end call tests need ----


def up(sim_factory, token, settings=""):
    """A simulator with its settings, a test voice host, and a logged-in session."""
    sim = sim_factory(settings)
    voice = VoiceHost(ACCOUNT)
    s = connect(sim, token)
    login(s)
    return sim, voice, s


def change_time(s, module, oid, prop, value=None):
    """When the first change of the property (to the value, if given) arrived."""
    with s.cond:
        for (m, o, p, v), t in zip(s.changes, s.change_times):
            if (m, o, p) == (module, oid, prop) and (value is None or v == value):
                return t
    raise AssertionError("no change %d.%d.%d = %r" % (module, oid, prop, value))


def rtp_packet(seq, payload, ssrc=0x1234, pt=0):
    return struct.pack("!BBHII", 0x80, pt, seq & 0xFFFF, seq * 160, ssrc) + payload


@pytest.mark.parametrize("when", ["before", "with", "after_answer"])
def test_an_outgoing_call_makes_its_voice_channel_before_with_or_after_its_events(sim_factory, token, when):
    sim, voice, s = up(sim_factory, token,
                       "ring_delay_ms = 50\nanswer_delay_ms = 600\nchannel_delay_ms = 150\nvoice_channel = %s\n" % when)
    voice.reply_delay[10] = 0.3  # CreateChannel is answered late
    conv, remote, _ = conversation(s, "dora")
    s.call(PARTICIPANT, RING, f_o(0, remote))
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 3)
    voice.wait_for(lambda v: 10 in v.methods(), what="CreateChannel")
    created = voice.call_time(10)
    first_event = change_time(s, PARTICIPANT, remote, P_DEBUGINFO)
    live = change_time(s, CONVERSATION, conv, P_LIVESTATUS, 3)
    if when == "before":
        # Nothing of the call is sent until CreateChannel has been answered.
        assert first_event > created + 0.3
    elif when == "with":
        assert first_event < created < live
    else:
        assert created > live
    # Whatever the order, the answered call records and carries audio.
    voice.wait_for(lambda v: 32 in v.methods() and len(v.packets.get(0, [])) >= 5, what="audio")
    assert voice.methods().index(10) < voice.methods().index(32)


def test_an_incoming_call_whose_channel_comes_first_or_after_the_answer_with_debuginfo_again(sim_factory, token):
    sim, voice, s = up(sim_factory, token, "channel_delay_ms = 150\n[party early]\nvoice_channel = before\n"
                                           "[party late]\nvoice_channel = after_answer\ndebuginfo_again = yes\n")
    voice.reply_delay[10] = 0.2
    # Made before the call rings: the gateway has no record for it yet and parks it.
    first = sim.ctl.fields("call early")
    conv = int(first["conv"])
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 2)
    assert change_time(s, CONVERSATION, conv, P_LIVESTATUS, 2) > voice.call_time(10) + 0.2
    assert [f for m, f in voice.calls if m == 10][0] == {1: int(first["cmid"]), 2: conv}
    assert sim.ctl("hangup").startswith("OK")
    voice.wait_for(lambda v: 11 in v.methods(), what="DeleteChannel")

    # Made only once the gateway has joined, then the account's DEBUGINFO once more.
    second = sim.ctl.fields("call late")
    conv = int(second["conv"])
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 2)
    _, caller, own = conversation(s, "late")
    time.sleep(0.4)
    assert voice.methods().count(10) == 1 and len(voice.packets.get(1, [])) == 0
    assert len(s.change_values(PARTICIPANT, own, P_DEBUGINFO)) == 1
    s.call(CONVERSATION, JOIN, f_o(0, conv), f_s(1, ""))
    s.wait_for(lambda x: len(x.change_values(PARTICIPANT, own, P_DEBUGINFO)) == 2, what="DEBUGINFO again")
    creates = [t for (m, _), t in zip(voice.calls, voice.call_times) if m == 10]
    with s.cond:
        again = [t for (m, o, p, _), t in zip(s.changes, s.change_times) if (m, o, p) == (PARTICIPANT, own, P_DEBUGINFO)]
    assert change_time(s, CONVERSATION, conv, P_LIVESTATUS, 3) < creates[1] < again[1]
    assert {call_member_id(v) for v in s.change_values(PARTICIPANT, own, P_DEBUGINFO)} == {int(second["cmid"])}
    voice.wait_for(lambda v: len(v.packets.get(1, [])) >= 5, what="the caller's audio after the answer")


def test_packet_pace_and_a_burst_of_separate_submit_calls(sim_factory, token):
    sim, voice, s = up(sim_factory, token, "caller_tone_hz = 500\n[party fast]\npacket_ms = 2\n")
    sim.ctl("call slow")
    voice.wait_for(lambda v: len(v.packets.get(0, [])) >= 5, what="caller audio")
    reply = sim.ctl.fields("burst 3000")
    assert reply["submitted"] == "3000"
    voice.wait_for(lambda v: len(v.packets[0]) >= 3005, timeout=30, what="the burst")
    pkts = voice.packets[0]
    seqs = [int.from_bytes(p[2:4], "big") for p in pkts]
    assert all((b - a) & 0xFFFF == 1 for a, b in zip(seqs, seqs[1:]))  # one stream, none skipped
    assert all(len(p) == 172 for p in pkts)
    samples = [ulaw_decode(b) for p in pkts[-50:] for b in p[12:]]
    assert goertzel(samples, 500) > 50 * goertzel(samples, 1000)
    assert int(sim.ctl.fields("info")["sent"]) >= 3005
    sim.ctl("hangup")
    for bad in ["burst", "burst 0", "burst 100001", "burst x", "burst 5 99"]:
        assert sim.ctl(bad).startswith("ERR"), bad
    # 20 ms packets every 2 ms: 300 packets in well under the 6 s they take at 20 ms.
    sim.ctl("call fast")
    voice.wait_for(lambda v: len(v.packets.get(1, [])) >= 300, what="fast packets")
    times = voice.packet_times[1]
    assert times[299] - times[0] < 3.0


def test_timed_dtmf_and_hangup_after_the_answer_and_a_command_given_in_advance(sim_factory, token):
    sim, _, s = up(sim_factory, token, "ring_delay_ms = 20\nanswer_delay_ms = 50\n"
                                       "[party gina]\ndtmf = 12#\ndtmf_after_ms = 100\nhangup_after_ms = 800\n"
                                       "leave_reason = LIVE_PSTN_CALL_TERMINATED\n")
    conv, remote, _ = conversation(s, "gina")
    s.call(PARTICIPANT, RING, f_o(0, remote))
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 3)
    s.wait_for(lambda x: len(events(x, PARTICIPANT, E_DTMF)) == 3, what="timed DTMF")
    assert [f.get(1, 0) for f in events(s, PARTICIPANT, E_DTMF)] == [1, 2, 11]
    s.wait_change(PARTICIPANT, remote, P_VOICE, 9)
    assert change_time(s, PARTICIPANT, remote, P_VOICE, 9) - change_time(s, CONVERSATION, conv, P_LIVESTATUS, 3) > 0.7
    assert prop(s, PARTICIPANT, remote, P_LEAVEREASON) == 113
    assert "ended_by=remote_hangup_(timed)" in sim.ctl("info")

    call = sim.ctl.fields("call hank")
    assert sim.ctl("after 300 hangup %s" % call["call"]) == "OK after=300 command=hangup"
    s.wait_change(CONVERSATION, int(call["conv"]), P_LIVESTATUS, 10)
    assert "hangup %s -> OK call=%s ended" % (call["call"], call["call"]) in sim.log()
    for bad in ["after", "after 10", "after x hangup", "after 10 after 10 hangup", "after -1 hangup"]:
        assert sim.ctl(bad).startswith("ERR"), bad


def test_injected_failures_as_the_gateway_sees_them(sim_factory, token):
    sim, voice, s = up(sim_factory, token, "ring_delay_ms = 20\nearly_media_ms = 50\n"
                                           "[party lostone]\nlookup = fail\n[party nobody]\nlookup = none\n"
                                           "[party 5551234]\nidentity_as = +5551234\n[party deaf]\nring = fail\n"
                                           "[party pstnbusy]\nanswer = busy\nleave_reason = LIVE_PSTN_BUSY\n"
                                           "[party announcer]\nanswer = early_fail\nfail_after_ms = 400\n")
    with pytest.raises(ErrorResponse):
        s.call(SKYPE, GET_CONV_BY_ID, f_s(1, "lostone"))
    assert s.call(SKYPE, GET_CONV_BY_ID, f_s(1, "nobody")) == {}  # the null reference
    conv = s.call(SKYPE, GET_CONV_BY_ID, f_s(1, "5551234"))[1]
    assert prop(s, CONVERSATION, conv, P_CONV_IDENTITY) == "+5551234"
    assert s.call(SKYPE, GET_CONV_BY_ID, f_s(1, "5551234"))[1] == conv
    _, deaf, _ = conversation(s, "deaf")
    with pytest.raises(ErrorResponse):
        s.call(PARTICIPANT, RING, f_o(0, deaf))
    assert sim.ctl("calls") == "OK"

    conv, remote, _ = conversation(s, "pstnbusy")
    s.call(PARTICIPANT, RING, f_o(0, remote))
    s.wait_change(PARTICIPANT, remote, P_VOICE, 9)
    assert prop(s, PARTICIPANT, remote, P_LEAVEREASON) == 112

    # Early media, audio during it, then the end without an answer.
    for reason in (115, 109):
        conv, remote, _ = conversation(s, "announcer")
        s.call(PARTICIPANT, RING, f_o(0, remote))
        s.wait_change(PARTICIPANT, remote, P_VOICE, 9)
        assert s.change_values(PARTICIPANT, remote, P_VOICE) == [3, 4, 5, 9]
        assert 3 not in s.change_values(CONVERSATION, conv, P_LIVESTATUS)
        assert prop(s, PARTICIPANT, remote, P_LEAVEREASON) == reason
        s.call(CONVERSATION, DELETE, f_o(0, conv))
        # The same party, changed at run time.
        assert sim.ctl("set party Announcer leave_reason LIVE_PSTN_INVALID_NUMBER") == \
            "OK party=announcer leave_reason=LIVE_PSTN_INVALID_NUMBER"
    assert len(voice.packets.get(0, [])) >= 5  # the early media's audio
    assert sim.ctl("set party x leave_reason NOT_A_REASON").startswith("ERR")
    assert sim.ctl("set party x bogus 1").startswith("ERR")


def test_phases_split_what_a_party_heard(sim_factory, token):
    sim, voice, s = up(sim_factory, token)
    sim.ctl("call ivan")
    voice.wait_for(lambda v: 0 in v.packets, what="channel")
    voice.send_tone(0, 450, 25)
    time.sleep(0.2)
    assert sim.ctl("phase").startswith("OK call=1 phase=2 received=25 ")
    voice.send_tone(0, 1200, 25, seq=25)
    time.sleep(0.2)
    closed = sim.ctl.fields("phase")
    assert closed["received"] == "25" and closed["top_freq"] == "1200" and closed["gaps"] == "0"
    time.sleep(0.2)
    third = sim.ctl.fields("phase")  # nothing arrived in between
    assert third["received"] == "0" and third["dtmf"] == "-"
    info = sim.ctl.fields("info")
    assert info["received"] == "50" and info["phase"] == "4"
    assert (info["p1_top_freq"], info["p2_top_freq"], info["p3_received"]) == ("450", "1200", "0")
    assert sim.ctl("phase 99").startswith("ERR")


def test_light_analysis_counts_packets_gaps_and_silence_only(sim_factory, token):
    sim, voice, s = up(sim_factory, token, "[party quiet]\nanalysis = light\n")
    sim.ctl("call quiet")
    voice.wait_for(lambda v: 0 in v.packets, what="channel")
    voice.send_tone(0, 700, 20)
    # Silence (0xFF in PCMU), with sequence 25 to 29 lost, then 31 twice and 30 late.
    for seq in list(range(20, 25)) + list(range(30, 40)) + [31, 30]:
        voice.send_rtp(0, rtp_packet(seq, b"\xff" * 160), rid=seq)
    time.sleep(0.3)
    info = sim.ctl.fields("info")
    assert info["analysis"] == "light"
    assert info["received"] == "37" and info["bytes"] == str(37 * 172)
    assert (info["gaps"], info["dups"]) == ("5", "2")
    assert info["top_freq"] == "0" and info["dtmf"] == "-"  # not analysed
    assert int(info["blocks"]) >= 5 and int(info["silent"]) >= 2


def test_an_echo_party_sends_back_each_payload_and_sequence_faults_are_counted(sim_factory, token):
    sim, voice, s = up(sim_factory, token, "ring_delay_ms = 20\nanswer_delay_ms = 50\n[party mirror]\necho = yes\n")
    conv, remote, _ = conversation(s, "mirror")
    s.call(PARTICIPANT, RING, f_o(0, remote))
    s.wait_change(CONVERSATION, conv, P_LIVESTATUS, 3)
    voice.wait_for(lambda v: 32 in v.methods(), what="StartRecording")
    time.sleep(0.2)
    assert len(voice.packets.get(0, [])) == 0  # no tone of its own
    payloads = [bytes([n] * 160) for n in range(10)]
    for seq in [0, 1, 2, 4, 3, 4, 5, 6, 7, 8, 9]:  # 4 early, 3 late, 4 again
        voice.send_rtp(0, rtp_packet(seq, payloads[seq]), rid=seq)
    voice.wait_for(lambda v: len(v.packets.get(0, [])) >= 11, what="the echo")
    back = voice.packets[0]
    assert [p[12:] for p in back] == [payloads[n] for n in [0, 1, 2, 4, 3, 4, 5, 6, 7, 8, 9]]
    seqs = [int.from_bytes(p[2:4], "big") for p in back]
    assert all((b - a) & 0xFFFF == 1 for a, b in zip(seqs, seqs[1:]))  # its own header
    info = sim.ctl.fields("info")
    assert (info["received"], info["gaps"], info["reordered"], info["dups"]) == ("11", "1", "1", "1")


def test_history_lists_the_gateways_actions_also_outside_calls(sim_factory, token):
    sim, _, s = up(sim_factory, token, "ring_delay_ms = 20\nanswer = manual\n")
    conv, remote, _ = conversation(s, "kate")
    s.call(CONVERSATION, POST_TEXT, f_o(0, conv), f_s(1, "hi: 100%"), f_b(2, False))
    s.call(CONVERSATION, SEND_DTMF, f_o(0, conv), f_e(1, 11))
    s.call(PARTICIPANT, RING, f_o(0, remote))
    s.call(CONVERSATION, LEAVE, f_o(0, conv))
    s.call(CONVERSATION, DELETE, f_o(0, conv))
    reply = sim.ctl.fields("history")
    entries = [reply[str(n)] for n in range(1, int(reply["last"]) + 1)]
    assert entries == ["login:alice", "lookup:kate:#%d" % conv, "post:kate:hi%3A%20100%25", "dtmf:kate:#",
                       "ring:kate:1", "leave:kate", "delete:kate"]
    assert sim.ctl("history 5") == "OK last=7 6=leave:kate 7=delete:kate"
    assert sim.ctl("history x").startswith("ERR")
