"""A flood of distinct INVITEs from one UDP socket on loopback, to users no
account serves, with the answers collected per Call-ID; and the resident size
of a process. Shared by the flood system test and the memory figures script."""

import re
import socket
import threading
import time
from pathlib import Path

SDP = ("v=0\r\no=flood 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 4000 RTP/AVP 0\r\n")


def invite(number, local_port, tag):
    call_id = f"flood-{tag}-{number}"
    return (f"INVITE sip:nobody{number}@127.0.0.1:5060 SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{local_port};rport;branch=z9hG4bK{call_id}\r\n"
            f"From: <sip:flood@127.0.0.1>;tag=f{number}\r\n"
            f"To: <sip:nobody{number}@127.0.0.1>\r\n"
            f"Call-ID: {call_id}\r\nCSeq: 1 INVITE\r\n"
            f"Contact: <sip:flood@127.0.0.1:{local_port}>\r\nMax-Forwards: 70\r\n"
            f"Content-Type: application/sdp\r\nContent-Length: {len(SDP)}\r\n\r\n{SDP}").encode()


def options(call_id, local_port):
    return (f"OPTIONS sip:1001@127.0.0.1:5060 SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{local_port};rport;branch=z9hG4bK{call_id}\r\n"
            f"From: <sip:flood@127.0.0.1>;tag=o1\r\nTo: <sip:1001@127.0.0.1>\r\n"
            f"Call-ID: {call_id}\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n").encode()


class Flood:
    """Sends `count` distinct INVITEs to 127.0.0.1:5060 spread over `seconds`,
    and keeps every answer that comes back: answers[call_id] is the list of
    (status, Retry-After value or None) in arrival order."""

    def __init__(self, count, seconds, tag="a", source="127.0.0.1"):
        self.count, self.seconds, self.tag = count, seconds, tag
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind((source, 0))
        self.port = self.sock.getsockname()[1]
        self.answers = {}
        self.sent = 0
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        self.sock.settimeout(0.2)
        while not self._stop.is_set():
            try:
                data = self.sock.recv(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            text = data.decode("utf-8", "replace")
            status = re.match(r"SIP/2\.0 (\d{3})", text)
            call_id = re.search(r"^Call-ID: *(\S+)", text, re.M | re.I)
            if not status or not call_id:
                continue
            retry = re.search(r"^Retry-After: *(\d+)", text, re.M | re.I)
            self.answers.setdefault(call_id.group(1), []).append(
                (int(status.group(1)), retry.group(1) if retry else None))

    def send(self, during=None):
        """Sends the burst; calls during() once, a third of the way through."""
        start = time.monotonic()
        for number in range(self.count):
            if during and number == self.count // 3:
                during()
            due = start + self.seconds * number / self.count
            while time.monotonic() < due:
                pass
            try:
                self.sock.sendto(invite(number, self.port, self.tag), ("127.0.0.1", 5060))
                self.sent += 1
            except (BlockingIOError, OSError):
                pass
        return time.monotonic() - start

    def send_options(self, call_id):
        """An OPTIONS from the flood's own address."""
        self.sock.sendto(options(call_id, self.port), ("127.0.0.1", 5060))

    def finals(self):
        """call_id -> the first final status it was answered with."""
        out = {}
        for call_id, answers in self.answers.items():
            finals = [a for a in answers if a[0] >= 200]
            if finals:
                out[call_id] = finals[0]
        return out

    def close(self):
        self._stop.set()
        self._reader.join(timeout=2)
        self.sock.close()


def rss_kb(pid):
    """Resident size of a process in kB (VmRSS)."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


def wait_quiet_udp(port=5060, timeout=5.0):
    """Waits until nothing is queued on the local UDP port (the receiver has
    read all it was sent), from /proc/net/udp's rx_queue column."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        busy = False
        for line in Path("/proc/net/udp").read_text().splitlines()[1:]:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and int(fields[4].split(":")[1], 16) > 0:
                busy = True
        if not busy:
            return True
        time.sleep(0.05)
    return False

