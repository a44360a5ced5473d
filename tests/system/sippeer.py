"""A small SIP user agent with RTP for the call tests and the load benchmark:
it places and answers calls over UDP, streams a tone (PCMU or PCMA, 20 ms
packets) or RFC 2833 digits to the gateway, records every RTP packet it gets
back and tells what it heard (dominant frequency per stretch of time,
packets, gaps). Every SIP message it sends or receives is kept, with its
time, for the tests to inspect."""

import math
import random
import re
import select
import socket
import struct
import threading
import time

PCMU, PCMA = 0, 8
TELEPHONE_EVENT = 101


# ---- G.711 ----

def _ulaw_encode(sample):
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    mag = min(abs(sample), clip) + bias
    exponent = 7
    mask = 0x4000
    while not mag & mask and exponent > 0:
        exponent -= 1
        mask >>= 1
    mantissa = (mag >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def _ulaw_decode(code):
    code = ~code & 0xFF
    sign, exponent, mantissa = code & 0x80, (code >> 4) & 7, code & 0x0F
    mag = (((mantissa << 3) + 0x84) << exponent) - 0x84
    return -mag if sign else mag


def _alaw_encode(sample):
    sign = 0x80 if sample >= 0 else 0
    mag = min(abs(sample), 32767) >> 3
    if mag < 32:
        code = mag >> 1
    else:
        exponent = 1
        while mag >= 64 and exponent < 7:
            mag >>= 1
            exponent += 1
        code = (exponent << 4) | ((mag >> 1) & 0x0F)
    return (code | sign) ^ 0x55


def _alaw_decode(code):
    code ^= 0x55
    sign, exponent, mantissa = code & 0x80, (code >> 4) & 7, code & 0x0F
    mag = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
    return mag if sign else -mag


ENCODE = {PCMU: _ulaw_encode, PCMA: _alaw_encode}
DECODE_TABLE = {PCMU: [_ulaw_decode(c) for c in range(256)], PCMA: [_alaw_decode(c) for c in range(256)]}


def tone(freq, codec, packets=50, level=8000):
    """`packets` 20 ms payloads of a sine at `freq` (0: silence)."""
    encode = ENCODE[codec]
    out = []
    phase = 0.0
    for _ in range(packets):
        payload = bytearray()
        for _ in range(160):
            payload.append(encode(int(level * math.sin(phase)) if freq else 0))
            phase += 2 * math.pi * freq / 8000
        out.append(bytes(payload))
    return out


def goertzel(samples, freq, rate=8000):
    coeff = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def dominant(samples, candidates):
    """The candidate frequency with the most energy, or 0 for near silence."""
    energy = sum(x * x for x in samples) / max(len(samples), 1)
    if energy < 200 * 200:
        return 0
    best = max(candidates, key=lambda f: goertzel(samples, f))
    return best


# ---- SIP messages ----

class Message:
    def __init__(self, text, when, direction):
        self.when = when
        self.direction = direction  # "in" or "out"
        head, _, self.body = text.partition("\r\n\r\n")
        lines = head.split("\r\n")
        self.first = lines[0]
        self.headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.append((name.strip().lower(), value.strip()))
        if self.first.startswith("SIP/2.0"):
            self.code = int(self.first.split()[1])
            self.method = None
        else:
            self.code = None
            self.method = self.first.split()[0]

    def header(self, name):
        for n, v in self.headers:
            if n == name.lower():
                return v
        return None

    def all(self, name):
        return [v for n, v in self.headers if n == name.lower()]

    @property
    def cseq_method(self):
        return (self.header("cseq") or " ").split()[-1]

    @property
    def call_id(self):
        return self.header("call-id")

    def tag(self, which):
        value = self.header(which) or ""
        m = re.search(r";tag=([^;>\s]+)", value)
        return m.group(1) if m else None

    def sdp_media(self):
        """(address, port) of the SDP's audio stream, or None."""
        addr = port = None
        for line in self.body.split("\r\n"):
            if line.startswith("c=IN IP4 "):
                addr = line[9:].strip()
            elif line.startswith("m=audio "):
                port = int(line.split()[1])
        return (addr, port) if addr and port else None

    def __repr__(self):
        return f"<{self.direction} {self.first}>"


# ---- RTP ----

class RtpLoop:
    """One thread that serves the RTP of every call of the process: a packet
    every 20 ms on each stream that has somewhere to send, and whatever
    arrives on any of them."""

    _instance = None
    _instance_lock = threading.Lock()

    @classmethod
    def shared(cls):
        with cls._instance_lock:
            if cls._instance is None:
                cls._instance = RtpLoop()
            return cls._instance

    def __init__(self):
        self.streams = {}  # fd -> stream
        self.lock = threading.Lock()
        self.wake_r, self.wake_w = socket.socketpair()
        self.wake_r.setblocking(False)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def add(self, stream):
        with self.lock:
            self.streams[stream.sock.fileno()] = stream
        self.wake_w.send(b"x")

    def remove(self, stream):
        with self.lock:
            self.streams.pop(stream.sock.fileno(), None)
        self.wake_w.send(b"x")

    def _run(self):
        next_tick = time.monotonic()
        while True:
            with self.lock:
                streams = dict(self.streams)
            timeout = max(0.0, next_tick - time.monotonic())
            try:
                ready, _, _ = select.select([self.wake_r] + [s.sock for s in streams.values()], [], [], timeout)
            except (OSError, ValueError):
                continue  # a stream was closed after the snapshot: take a new one
            now = time.monotonic()
            for r in ready:
                if r is self.wake_r:
                    try:
                        self.wake_r.recv(4096)
                    except BlockingIOError:
                        pass
                    continue
                stream = streams.get(r.fileno())
                if stream is not None:
                    stream._receive(now)
            if now >= next_tick:
                next_tick += 0.02
                if next_tick < now - 0.2:
                    next_tick = now + 0.02
                for stream in streams.values():
                    stream._tick(now)


class RtpStream:
    """One call's RTP socket: sends a payload every 20 ms, records what arrives.
    With `stamped`, each payload begins with the time it was sent and a
    counter, so that an echo of it tells the round trip."""

    def __init__(self, codec=PCMU, host="127.0.0.1", stamped=False):
        self.codec = codec
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self.remote = None
        self.received = []  # (time, payload type, seq, timestamp, marker, payload)
        self.sent = 0
        self.lock = threading.Lock()
        self.source = None  # iterator of payloads, or None for silence
        self.events = []    # pending RFC 2833 packets
        self.stamped = stamped
        self.counter = 0
        self.echoes = []    # (counter, round trip in seconds) of stamped packets that came back
        self.keep_received = not stamped
        self.seq = random.randint(0, 0xFFFF)
        self.ts = random.randint(0, 0xFFFFFFFF)
        self.ssrc = random.randint(0, 0xFFFFFFFF)
        self.loop = RtpLoop.shared()
        self.loop.add(self)

    def play(self, freq, level=8000):
        """A continuous tone from now on (0: silence)."""
        payloads = tone(freq, self.codec, 50, level)

        def loop():
            while True:
                yield from payloads
        with self.lock:
            self.source = loop()

    def stop_sending(self):
        with self.lock:
            self.source = None

    def send_digits(self, digits, duration_packets=5):
        """RFC 2833 events: `duration_packets` packets per digit, the end packet
        sent three times, one packet of audio between digits."""
        codes = {str(d): d for d in range(10)}
        codes.update({"*": 10, "#": 11})
        packets = []
        for ch in digits:
            event = codes[ch]
            for i in range(duration_packets):
                packets.append((event, False, (i + 1) * 160))
            for _ in range(3):
                packets.append((event, True, duration_packets * 160))
            packets.append(None)
        with self.lock:
            self.events.extend(packets)

    def _packet(self, pt, payload, marker=False):
        header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | pt, self.seq & 0xFFFF,
                             self.ts & 0xFFFFFFFF, self.ssrc)
        self.seq += 1
        return header + payload

    def _next(self, now):
        with self.lock:
            if self.events:
                item = self.events.pop(0)
                if item is not None:
                    event, end, duration = item
                    payload = struct.pack("!BBH", event, (0x80 if end else 0) | 10, duration)
                    return self._packet(TELEPHONE_EVENT, payload)
            if self.source is None:
                return None
            payload = next(self.source)
            if self.stamped:
                self.counter += 1
                payload = struct.pack("!dI", now, self.counter) + payload[12:]
        return self._packet(self.codec, payload)

    def _tick(self, now):
        if self.remote:
            packet = self._next(now)
            if packet is not None:
                try:
                    self.sock.sendto(packet, self.remote)
                    self.sent += 1
                except OSError:
                    pass
        self.ts += 160

    def _receive(self, now):
        while True:
            try:
                data = self.sock.recv(2048)
            except (BlockingIOError, OSError):
                return
            if len(data) < 12:
                continue
            _, mpt, seq, ts, _ = struct.unpack("!BBHII", data[:12])
            payload = data[12:]
            with self.lock:
                if self.keep_received or mpt & 0x7F != self.codec:
                    self.received.append((now, mpt & 0x7F, seq, ts, bool(mpt & 0x80), payload))
                else:
                    self.received.append((now, mpt & 0x7F, seq, ts, bool(mpt & 0x80), b""))
                if self.stamped and len(payload) >= 12:
                    sent_at, counter = struct.unpack("!dI", payload[:12])
                    if 0 <= now - sent_at < 10:
                        self.echoes.append((counter, now - sent_at))

    def close(self):
        self.loop.remove(self)
        self.sock.close()

    # -- what was heard --

    def packets(self, since=0.0, until=None, pt=None):
        with self.lock:
            got = list(self.received)
        return [p for p in got if p[0] >= since and (until is None or p[0] < until) and (pt is None or p[1] == pt)]

    def heard(self, since=0.0, until=None, candidates=(450, 800, 1000, 1200, 1500, 2000)):
        """Dominant frequency of each received audio packet in the window, as
        a list (0 for silence)."""
        table = DECODE_TABLE[self.codec]
        out = []
        for p in self.packets(since, until):
            if p[1] != self.codec or not p[5]:
                out.append(0)
                continue
            out.append(dominant([table[b] for b in p[5]], candidates))
        return out

    def mostly(self, since=0.0, until=None, candidates=(450, 800, 1000, 1200, 1500, 2000)):
        """The frequency heard in most packets of the window that were not silent."""
        counts = {}
        for f in self.heard(since, until, candidates):
            if f:
                counts[f] = counts.get(f, 0) + 1
        return max(counts, key=counts.get) if counts else 0


# ---- the user agent ----

class Dialog:
    def __init__(self, peer, call_id, local_tag, local_uri, remote_uri, outgoing):
        self.peer = peer
        self.call_id = call_id
        self.local_tag = local_tag
        self.remote_tag = None
        self.local_uri = local_uri
        self.remote_uri = remote_uri
        self.remote_target = None
        self.outgoing = outgoing
        self.cseq = 1
        self.invite = None      # the INVITE (sent or received)
        self.invite_branch = None
        self.rtp = None
        self.state = "new"      # new, early, confirmed, ended
        self.cond = threading.Condition()

    def messages(self):
        return [m for m in self.peer.log() if m.call_id == self.call_id]

    def responses(self, method="INVITE"):
        return [m.code for m in self.messages() if m.direction == "in" and m.code and m.cseq_method == method]

    def requests(self, method):
        return [m for m in self.messages() if m.direction == "in" and m.method == method]

    def wait(self, predicate, timeout=10.0, what="dialog condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self):
                return True
            time.sleep(0.01)
        raise AssertionError("timed out waiting for %s: %s" % (what, self.messages()))

    def wait_response(self, code, method="INVITE", timeout=10.0):
        self.wait(lambda d: code in d.responses(method), timeout, "%d to %s" % (code, method))

    def wait_request(self, method, timeout=10.0):
        self.wait(lambda d: d.requests(method), timeout, method)
        return self.requests(method)[-1]

    def wait_ended(self, timeout=10.0):
        self.wait(lambda d: d.state == "ended", timeout, "the end of the call")

    # -- requests in the dialog --

    def _request(self, method, body="", content_type=None, cseq=None):
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        target = self.remote_target or self.remote_uri
        return self.peer._request(method, target, self.local_uri, self.local_tag, self.remote_uri, self.remote_tag,
                                  self.call_id, cseq, body, content_type)

    def bye(self):
        self._request("BYE")
        self.state = "ended"

    def info(self, digit):
        self._request("INFO", "Signal=%s\r\nDuration=100\r\n" % digit, "application/dtmf-relay")

    def cancel(self):
        # Same branch and CSeq number as the INVITE.
        self.peer._request("CANCEL", self.remote_uri, self.local_uri, self.local_tag, self.remote_uri, None,
                           self.call_id, 1, branch=self.invite_branch)

    # -- answering an INVITE from the gateway --

    def respond(self, code, reason="", sdp=False):
        self.peer._respond(self.invite, code, reason, self.local_tag, self.rtp if sdp else None)
        if 200 <= code < 300:
            self.state = "confirmed"
        elif code >= 300:
            self.state = "ended"


class SipPeer:
    """A user agent on 127.0.0.1. `user` is its SIP user; incoming INVITEs
    are handled by `on_invite(dialog)` (default: ring, then answer with SDP)."""

    def __init__(self, user="peer", port=0, codec=PCMU, host="127.0.0.1", stamped=False):
        self.user = user
        self.codec = codec
        self.stamped = stamped
        self.host = host
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.port = self.sock.getsockname()[1]
        self.dialogs = {}
        self._log = []
        self.lock = threading.Lock()
        self.on_invite = self.answer_with_tone(1500)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join(timeout=2)
        for d in list(self.dialogs.values()):
            if d.rtp:
                d.rtp.close()
        self.sock.close()

    def log(self):
        with self.lock:
            return list(self._log)

    # -- placing calls --

    def call(self, to_user, gateway=("127.0.0.1", 5060), from_user=None, display="Caller", sdp=True, tone_hz=1200):
        """An INVITE to to_user at the gateway; the RTP stream starts with the
        first answer that carries SDP. Returns the dialog."""
        call_id = "%08x@%s" % (random.getrandbits(32), self.host)
        local_uri = "sip:%s@%s:%d" % (from_user or self.user, self.host, self.port)
        remote_uri = "sip:%s@%s:%d" % (to_user, gateway[0], gateway[1])
        d = Dialog(self, call_id, "%08x" % random.getrandbits(32), local_uri, remote_uri, outgoing=True)
        d.gateway = gateway
        d.display = display
        d.rtp = RtpStream(self.codec, self.host, self.stamped)
        d.tone_hz = tone_hz
        with self.lock:
            self.dialogs[call_id] = d
        body = self.sdp(d.rtp.port) if sdp else ""
        d.invite_branch = self._request("INVITE", remote_uri, local_uri, d.local_tag, remote_uri, None, call_id, 1,
                                        body, "application/sdp" if sdp else None, display=display)
        return d

    def sdp(self, port):
        name = {PCMU: "PCMU", PCMA: "PCMA"}[self.codec]
        return ("v=0\r\no=peer 1 1 IN IP4 %s\r\ns=peer\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                "m=audio %d RTP/AVP %d 101\r\na=rtpmap:%d %s/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                "a=fmtp:101 0-16\r\na=sendrecv\r\n" % (self.host, self.host, port, self.codec, self.codec, name))

    # -- answering calls --

    def answer_with_tone(self, freq, ring_s=0.0, code=200):
        """A handler of incoming INVITEs: 180, then (after ring_s) `code`,
        with SDP and a tone of `freq` for a 200."""
        def handler(d):
            d.respond(180)

            def later():
                if ring_s:
                    time.sleep(ring_s)
                if d.state == "ended":
                    return
                d.respond(code, sdp=code == 200)
                if code == 200:
                    d.rtp.play(freq)
            threading.Thread(target=later, daemon=True).start()
        return handler

    def incoming(self, timeout=10.0):
        """The first dialog the gateway opened with an INVITE."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                found = [d for d in self.dialogs.values() if not d.outgoing]
            if found:
                return found[0]
            time.sleep(0.01)
        raise AssertionError("no INVITE came: %s" % self.log())

    # -- wire --

    def _send(self, text, addr):
        self.sock.sendto(text.encode(), addr)
        with self.lock:
            self._log.append(Message(text, time.monotonic(), "out"))

    def _request(self, method, uri, from_uri, from_tag, to_uri, to_tag, call_id, cseq, body="", content_type=None,
                 branch=None, display=None):
        branch = branch or "z9hG4bK%08x" % random.getrandbits(32)
        host, port = re.match(r"sip:[^@]*@([^:;>]+):?(\d*)", uri).groups()
        addr = (host, int(port or 5060))
        from_value = ('"%s" ' % display if display else "") + "<%s>;tag=%s" % (from_uri, from_tag)
        to_value = "<%s>" % to_uri + (";tag=%s" % to_tag if to_tag else "")
        lines = [
            "%s %s SIP/2.0" % (method, uri),
            "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.host, self.port, branch),
            "Max-Forwards: 70",
            "From: %s" % from_value,
            "To: %s" % to_value,
            "Call-ID: %s" % call_id,
            "CSeq: %d %s" % (cseq, method),
            "Contact: <sip:%s@%s:%d>" % (self.user, self.host, self.port),
            "User-Agent: velmora-test-peer",
        ]
        if content_type:
            lines.append("Content-Type: %s" % content_type)
        lines.append("Content-Length: %d" % len(body.encode()))
        self._send("\r\n".join(lines) + "\r\n\r\n" + body, addr)
        return branch

    def _respond(self, request, code, reason, to_tag, rtp):
        reasons = {100: "Trying", 180: "Ringing", 183: "Session Progress", 200: "OK", 486: "Busy Here",
                   487: "Request Terminated", 481: "Call/Transaction Does Not Exist", 603: "Decline",
                   302: "Moved Temporarily", 503: "Service Unavailable"}
        lines = ["SIP/2.0 %d %s" % (code, reason or reasons.get(code, "Response"))]
        for name in ("via",):
            for v in request.all(name):
                lines.append("Via: %s" % v)
        lines.append("From: %s" % request.header("from"))
        to = request.header("to")
        if to_tag and ";tag=" not in to:
            to += ";tag=%s" % to_tag
        lines.append("To: %s" % to)
        lines.append("Call-ID: %s" % request.call_id)
        lines.append("CSeq: %s" % request.header("cseq"))
        lines.append("Contact: <sip:%s@%s:%d>" % (self.user, self.host, self.port))
        body = ""
        if rtp is not None:
            body = self.sdp(rtp.port)
            lines.append("Content-Type: application/sdp")
        lines.append("Content-Length: %d" % len(body.encode()))
        via = request.header("via")
        host, port = re.search(r"SIP/2.0/UDP ([^:;\s]+):?(\d*)", via).groups()
        m = re.search(r"received=([\d.]+)", via)
        if m:
            host = m.group(1)
        m = re.search(r"rport=(\d+)", via)
        if m:
            port = m.group(1)
        self._send("\r\n".join(lines) + "\r\n\r\n" + body, (host, int(port or 5060)))

    def _run(self):
        while self.running:
            ready, _, _ = select.select([self.sock], [], [], 0.1)
            if not ready:
                continue
            try:
                data, addr = self.sock.recvfrom(65535)
            except OSError:
                break
            try:
                msg = Message(data.decode("utf-8", "replace"), time.monotonic(), "in")
            except (ValueError, IndexError):
                continue
            with self.lock:
                self._log.append(msg)
            try:
                if msg.code is not None:
                    self._on_response(msg)
                else:
                    self._on_request(msg)
            except Exception as exc:  # a peer that stops reading would hide the real failure
                print("sippeer: %r on %r" % (exc, msg.first))

    def _on_response(self, msg):
        d = self.dialogs.get(msg.call_id)
        if d is None or msg.cseq_method != "INVITE":
            return
        if msg.tag("to"):
            d.remote_tag = msg.tag("to")
        contact = msg.header("contact")
        if contact:
            m = re.search(r"<([^>]+)>", contact)
            d.remote_target = m.group(1) if m else contact
        media = msg.sdp_media()
        if media and d.rtp.remote is None:
            d.rtp.remote = media
            d.rtp.play(d.tone_hz)
        if 100 < msg.code < 200:
            d.state = "early"
        elif 200 <= msg.code < 300:
            d.state = "confirmed"
            # ACK for the 2xx, a new transaction to the remote target.
            self._request("ACK", d.remote_target or d.remote_uri, d.local_uri, d.local_tag, d.remote_uri,
                          d.remote_tag, d.call_id, 1)
        elif msg.code >= 300:
            d.state = "ended"
            d.rtp.stop_sending()
            # ACK for a final failure: same branch as the INVITE.
            via = msg.header("via") or ""
            m = re.search(r"branch=([^;\s]+)", via)
            self._request("ACK", d.remote_uri, d.local_uri, d.local_tag, d.remote_uri, d.remote_tag, d.call_id, 1,
                          branch=m.group(1) if m else None)

    def _on_request(self, msg):
        d = self.dialogs.get(msg.call_id)
        if msg.method == "INVITE" and d is None:
            local_uri = re.search(r"<([^>]+)>", msg.header("to")).group(1)
            remote_uri = re.search(r"<([^>]+)>", msg.header("from")).group(1)
            d = Dialog(self, msg.call_id, "%08x" % random.getrandbits(32), local_uri, remote_uri, outgoing=False)
            d.remote_tag = msg.tag("from")
            m = re.search(r"<([^>]+)>", msg.header("contact") or "")
            d.remote_target = m.group(1) if m else None
            d.invite = msg
            d.rtp = RtpStream(self.codec, self.host, self.stamped)
            d.rtp.remote = msg.sdp_media()
            d.state = "early"
            with self.lock:
                self.dialogs[msg.call_id] = d
            self._respond(msg, 100, "", None, None)
            self.on_invite(d)
            return
        if d is None:
            # Outside any call: a registrar and a server that says yes.
            if msg.method in ("REGISTER", "OPTIONS", "MESSAGE"):
                self._respond(msg, 200, "", "%08x" % random.getrandbits(32), None)
            elif msg.method != "ACK":
                self._respond(msg, 481, "", None, None)
            return
        if msg.method == "ACK":
            return
        if msg.method == "BYE":
            self._respond(msg, 200, "", d.local_tag if not d.outgoing else None, None)
            d.state = "ended"
            d.rtp.stop_sending()
            return
        if msg.method == "CANCEL":
            self._respond(msg, 200, "", None, None)
            if d.state != "confirmed":
                d.respond(487)
                d.rtp.stop_sending()
            return
        self._respond(msg, 200, "", None, None)
