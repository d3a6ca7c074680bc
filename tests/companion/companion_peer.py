#!/usr/bin/env python3
"""Plays a phone against the real companion host, end to end through the link's wire format.

Starts the harness (tests/tools/companion_harness.cpp), connects to its loopback peripheral and
runs every scenario in order on the one host: pairing from the invitation text, the policy and
its re-sends, "Show on computer", the sealed overview, renaming, removal with and without an
acknowledgement, and the guided blocking test. Every packet the host sends is read the way a
phone reads it and checked: tag, no null anywhere, version, device, link nonce, sequence and
expiry. Labels and UUIDs come from companion_wire.h.

With --bluez the same scenarios run with the host's BlueZ peripheral manager on a private bus,
where tests/tools/bluetoothd_standin.py plays bluetoothd and carries the phone's reads, writes
and notifications over D-Bus.

usage: companion_peer.py PATH_TO_companion_harness PATH_TO_companion_wire.h
                         [--bluez PATH_TO_bluetoothd_standin.py]
"""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import traceback
import uuid

from cryptography.exceptions import InvalidTag

import companion_crypto as crypto

# One chunk is a flag byte and at most this many payload bytes.
CHUNK_PAYLOAD = 180
FIRST, LAST = 0x01, 0x02
# A full read answer means more may follow at the next offset.
READ_PAYLOAD = 184
ATT_SUCCESS = 0
# Kinds that carry the link's sequence number and an expiry.
SEQUENCED = {"allow", "block", "startTest", "endTest", "passTest", "remove"}
COMPUTER_NAME = "Harness computer"
# The message's fields; an absent one has no key at all.
FIELDS = {"version", "kind", "device", "session", "sequence", "expires", "name", "status",
          "deviceKind", "blockingReason", "showRequestID", "overviewRevision",
          "overviewRequestID", "overviewOffset"}


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def upper_uuid():
    return str(uuid.uuid4()).upper()


def no_nulls(pairs):
    for key, value in pairs:
        expect(value is not None, f"the host sent null for {key!r}")
    return dict(pairs)


class Harness:
    """The harness process and its socket; frames are a 4-byte big-endian length and JSON."""

    def __init__(self, program, standin=None):
        self.bus = None
        self.standin = None
        self.bus_folder = None
        if standin is None:
            self.process = subprocess.Popen([program], stdout=subprocess.PIPE, text=True)
            path = self._listening(self.process, "harness")
        else:
            # A private bus, the host on it, and the stand-in between the host and this peer.
            self.bus_folder = tempfile.mkdtemp(prefix="quillmere-bus-")
            self.bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--print-address",
                 f"--address=unix:dir={self.bus_folder}"], stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, text=True)
            address = self.bus.stdout.readline().strip()
            expect(address.startswith("unix:"), f"the private bus did not start: {address!r}")
            self.process = subprocess.Popen([program, "--bluez-bus", address],
                                            stdout=subprocess.PIPE, text=True)
            harness_path = self._listening(self.process, "harness")
            self.standin = subprocess.Popen(
                [sys.executable, standin, "--address", address, "--loopback", harness_path],
                stdout=subprocess.PIPE, text=True)
            ready = self.standin.stdout.readline().strip()
            expect(ready == "ready", f"the stand-in did not start: {ready!r}")
            path = self._listening(self.standin, "stand-in")
        mode = os.stat(path).st_mode & 0o777
        expect(mode == 0o600, f"socket mode {oct(mode)}")
        expect(os.stat(os.path.dirname(path)).st_mode & 0o777 == 0o700, "socket folder mode")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(30)
        self.socket.connect(path)
        self.events = []
        self.next_id = 1
        self.now = None

    @staticmethod
    def _listening(process, what):
        line = process.stdout.readline().strip()
        expect(line.startswith("listening "), f"{what} did not start: {line!r}")
        return line[len("listening "):]

    def close(self):
        """Ends the harness; its exit status, which sanitizer reports make non-zero."""
        try:
            self.command("quit")
        except (Failure, OSError):
            pass
        finally:
            self.socket.close()
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = "killed"
        for helper in (self.standin, self.bus):
            if helper is None:
                continue
            helper.terminate()
            try:
                helper.wait(timeout=10)
            except subprocess.TimeoutExpired:
                helper.kill()
                helper.wait()
        if self.bus_folder:
            shutil.rmtree(self.bus_folder, ignore_errors=True)
        return status

    def send(self, message):
        body = json.dumps(message, ensure_ascii=False).encode()
        self.socket.sendall(struct.pack(">I", len(body)) + body)

    def _exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            expect(chunk, "the harness closed the socket")
            data += chunk
        return data

    def receive(self):
        (size,) = struct.unpack(">I", self._exactly(4))
        return json.loads(self._exactly(size))

    def until(self, match):
        """Reads frames until one matches; the others are kept as events."""
        while True:
            frame = self.receive()
            if match(frame):
                return frame
            self.events.append(frame)

    def command(self, kind, **fields):
        self.send({"type": kind, **fields})
        done = self.until(lambda f: f["type"] == "done" and f["command"] == kind)
        return done

    def sync(self):
        """Everything the host sent so far is in `events` afterwards: frames arrive in order."""
        self.command("sync")

    def report(self):
        state = self.command("report")["state"]
        self.now = state["now"]
        return state

    def advance(self, seconds):
        self.command("advance", seconds=seconds)
        self.now += seconds

    def request(self, kind, **fields):
        """A central's read or write; the host's answer."""
        number = self.next_id
        self.next_id += 1
        self.send({"type": kind, "id": number, **fields})
        return self.until(lambda f: f["type"] == "answer" and f["id"] == number)

    def wait_event(self, match):
        for index, event in enumerate(self.events):
            if match(event):
                return self.events.pop(index)
        return self.until(match)

    def take_events(self, match):
        taken = [event for event in self.events if match(event)]
        self.events = [event for event in self.events if not match(event)]
        return taken


class Phone:
    """One phone: its identity, its central, its key and the link it has open."""

    def __init__(self, harness, wire, name, kind="phone", hello_kind=True):
        self.harness = harness
        self.hello_kind = hello_kind
        self.wire = wire
        self.device = upper_uuid()
        self.central = upper_uuid()
        self.name = name
        self.kind = kind
        self.key = None
        self.session = None
        self.last_sequence = 0
        self.last_packet = None
        self.status = "setup"
        # The chunk flag forms this phone has written.
        self.flag_forms = set()

    # ---- Writing.

    def write(self, message, key=None):
        body = json.dumps({"version": 1, "device": self.device, "session": self.session,
                           **message}, ensure_ascii=False, separators=(",", ":")).encode()
        packet = crypto.seal_packet(key or self.key, body)
        chunks = [packet[i:i + CHUNK_PAYLOAD] for i in range(0, len(packet), CHUNK_PAYLOAD)]
        for index, chunk in enumerate(chunks):
            flags = (FIRST if index == 0 else 0) | (LAST if index == len(chunks) - 1 else 0)
            self.flag_forms.add(flags)
            answer = self.harness.request(
                "write", central=self.central, characteristic=self.wire["inbound"], offset=0,
                bytes=base64.b64encode(bytes([flags]) + chunk).decode())
            expect(answer["result"] == ATT_SUCCESS, f"chunk {index} refused: {answer}")

    def ack(self, message, status, **extra):
        self.status = status
        self.write({"kind": "ack", "sequence": message["sequence"], "status": status, **extra})

    # ---- Reading.

    def read_whole(self, characteristic):
        """Reads at rising offsets until an answer comes back short; None for an error."""
        data = b""
        while True:
            answer = self.harness.request("read", central=self.central,
                                          characteristic=characteristic, offset=len(data))
            if answer["result"] != ATT_SUCCESS:
                return None
            part = base64.b64decode(answer["bytes"])
            data += part
            if len(part) < READ_PAYLOAD:
                return data

    def messages(self, key=None):
        """Every new packet announced to this central since the last call, checked."""
        self.harness.sync()
        notes = self.harness.take_events(
            lambda e: e["type"] == "notify" and e["central"] == self.central)
        received = []
        for note in notes:
            expect(note["characteristic"] == self.wire["outbound"], "notified characteristic")
            expect(note["value"] == 1, "notification value")
            packet = self.read_whole(self.wire["outbound"])
            expect(packet is not None, "a notified packet could not be read")
            # Reads serve the latest packet: two notifications may read the same one.
            if packet == self.last_packet:
                continue
            self.last_packet = packet
            received.append(self.check(packet, key or self.key))
        return received

    def check(self, packet, key):
        expect(len(packet) <= self.wire["max_packet"], "packet size")
        body = crypto.verify_packet(key, packet)
        expect(body is not None, "the packet's tag does not verify")
        message = json.loads(body, object_pairs_hook=no_nulls)
        expect(set(message) <= FIELDS, f"unknown keys {set(message) - FIELDS}")
        expect(message.get("version") == 1, "version")
        expect(message.get("device") == self.device, "device")
        expect(message.get("session") == self.session, "the message is not for this link")
        if message["kind"] in SEQUENCED:
            sequence = message.get("sequence")
            expect(isinstance(sequence, int), "sequence")
            if message["kind"] == "remove":
                expect(sequence >= self.last_sequence, "a removal's sequence went back")
            else:
                expect(sequence > self.last_sequence, f"sequence {sequence} not rising")
            self.last_sequence = sequence
            expires = message.get("expires")
            expect(isinstance(expires, (int, float)), "expires")
            expect(expires > self.harness.now, "the message has expired")
            expect(expires <= self.harness.now + 60, "expiry too far ahead")
        return message

    def one(self, kind=None, key=None):
        received = self.messages(key)
        expect(len(received) == 1, f"expected one message, got {[m['kind'] for m in received]}")
        if kind:
            expect(received[0]["kind"] == kind, f"expected {kind}, got {received[0]['kind']}")
        return received[0]

    def none(self):
        received = self.messages()
        expect(not received, f"unexpected messages {[m['kind'] for m in received]}")

    # ---- Pairing and links.

    def pair(self, name_sent):
        """Scans the code, asks to pair and waits for approval; returns the invitation key."""
        state = self.harness.report()
        text = state["invitation"]
        prefix = self.wire["invitation_prefix"]
        expect(text.startswith(prefix), "invitation prefix")
        invitation = json.loads(base64.b64decode(text[len(prefix):], validate=True))
        expect(invitation["expires"] > self.harness.now, "the invitation is live")
        secret = base64.b64decode(invitation["secret"], validate=True)
        self.key = crypto.pair_key(secret, invitation["mac"], self.device,
                                   self.wire["pairing_label"])
        self.session = upper_uuid()
        self.last_sequence = 0
        self.last_packet = None
        self.write({"kind": "pair", "name": name_sent, "deviceKind": self.kind})
        waiting = self.one("waitingApproval")
        expect(set(waiting) == {"version", "kind", "device", "session"}, "waitingApproval fields")

    def hello(self):
        self.session = upper_uuid()
        self.last_sequence = 0
        self.last_packet = None
        # The kind is optional here; without it a hello fits in one chunk.
        self.write({"kind": "hello", **({"deviceKind": self.kind} if self.hello_kind else {})})

    def answer(self, message):
        """Acknowledges a policy message as a phone does: blocked while told to block."""
        status = {"block": "blocked", "startTest": "blocked", "passTest": "tested"}.get(
            message["kind"], "allowed")
        self.ack(message, status)


def read_wire(path):
    constants = crypto.read_wire_header(path)
    return {
        "service": constants["kServiceUUID"],
        "inbound": constants["kInboundCharacteristicUUID"],
        "outbound": constants["kOutboundCharacteristicUUID"],
        "overview": constants["kOverviewCharacteristicUUID"],
        "pairing_label": constants["kPairingLabel"].encode(),
        "overview_label": constants["kOverviewLabel"].encode(),
        "context_prefix": constants["kOverviewContextPrefix"].encode(),
        "invitation_prefix": constants["kInvitationPrefix"],
        "max_packet": constants["kTagSize"] + constants["kMaxMessageJsonSize"],
        "page_size": constants["kOverviewPageSize"],
    }


def device_row(state, phone):
    rows = [row for row in state["devices"] if row["id"] == phone.device]
    return rows[0] if rows else None


# ---- Scenarios. Each builds on the ones before it.

class Scenarios:
    def __init__(self, harness, wire, folder):
        self.harness = harness
        self.wire = wire
        self.folder = folder
        self.phone = Phone(harness, wire, "Ana’s phone", hello_kind=False)

    def pair_and_link(self, phone, approved_name, name_sent):
        """Pairing from the invitation text through the first policy message of the new link."""
        harness = self.harness
        harness.command("startPairing")
        phone.pair(name_sent)
        state = harness.report()
        expect(state["approval"]["device"] == phone.device, "pending approval")
        harness.command("approve", name=approved_name)
        paired = phone.one("paired")
        expect(paired["name"] == COMPUTER_NAME, "paired carries this computer's name")
        expect(set(paired) == {"version", "kind", "device", "session", "name"}, "paired fields")
        state = harness.report()
        expect(state["registry"]["pairs"].get(phone.device) == approved_name, "pair stored")
        expect(state.get("approvedDevice") == phone.device, "approved device")
        phone.hello()
        first = phone.one()
        expect(first["kind"] in ("allow", "block"), "first policy message")
        expect(first["sequence"] == 1, "the new link starts at sequence 1")
        phone.answer(first)
        state = harness.report()
        expect("invitation" not in state and "approvedDevice" not in state,
               "hello ends the pairing flow")
        row = device_row(state, phone)
        expect(row and row["linkOpen"] and row["name"] == approved_name, "device row")
        expect(row["kind"] == phone.kind, "device kind")
        return first

    def scenario_1_pairing(self):
        harness, phone = self.harness, self.phone
        harness.send({"type": "state", "state": "poweredOn"})
        harness.command("report")
        # The manager starts with the first pairing; its service and advertising follow.
        harness.command("startPairing")
        service = harness.wait_event(lambda e: e["type"] == "service")
        expect(service["uuid"] == self.wire["service"], "service UUID")
        expect(service["characteristics"] == [self.wire["inbound"], self.wire["outbound"],
                                              self.wire["overview"]], "characteristics")
        advertising = harness.wait_event(lambda e: e["type"] == "advertising")
        expect(advertising["on"] and advertising["services"] == [self.wire["service"]],
               "advertising the service")
        # A long name makes the pair packet take a first, a middle and a last chunk.
        long_name = "Ana’s phone " + "🌿" * 60
        first = self.pair_and_link(phone, "Ana’s phone", long_name)
        # The long pair packet and the short ones: all four forms of a chunk's flags.
        expect(phone.flag_forms == {FIRST, 0, LAST, FIRST | LAST},
               f"chunk forms {phone.flag_forms}")
        expect(first["kind"] == "allow", "setup incomplete: allow")

    def scenario_2_reason(self):
        harness, phone = self.harness, self.phone
        harness.command("completeSetup")
        state = harness.report()
        expect(state["setupComplete"] and state["automatic"], "setup switched mobile blocking on")
        message = phone.one("allow")
        phone.answer(message)
        harness.command("reason", reason="noAgentWorking")
        block = phone.one("block")
        expect(block["blockingReason"] == "noAgentWorking", "raw reason")
        phone.answer(block)
        # The reason's raw text, as the device is sent it.
        harness.command("reason", reason="needsDecision")
        block = phone.one("block")
        expect(block["blockingReason"] == "needsDecision", "raw reason")
        phone.answer(block)
        # An unchanged reason waits for the ticker, which re-sends it within 10 s.
        sequence = block["sequence"]
        harness.advance(10)
        resent = phone.one("block")
        expect(resent["sequence"] == sequence + 1 and resent["blockingReason"] == "needsDecision",
               "the ticker re-sends the decision")
        phone.answer(resent)
        expect(device_row(harness.report(), phone)["status"] == "blocked", "status recorded")

    def scenario_3_show_on_computer(self):
        harness, phone = self.harness, self.phone
        harness.advance(10)
        message = phone.one("block")
        request = upper_uuid()
        phone.ack(message, "blocked", showRequestID=request, expires=harness.now + 10)
        expect(harness.report()["showOnMacCalls"] == 1, "show request handled")
        harness.advance(10)
        message = phone.one("block")
        expect(message.get("showRequestID") == request, "the handled request is echoed")
        # The phone repeats its request until it sees it echoed: it is acted on once.
        phone.ack(message, "blocked", showRequestID=request, expires=harness.now + 10)
        expect(harness.report()["showOnMacCalls"] == 1, "show request handled once")

    def scenario_4_overview(self):
        harness, phone = self.harness, self.phone
        sessions = [{"id": f"session-{i}", "title": f"Fix the build, part {i} ✓ " + "x" * 40,
                     "provider": "Claude" if i % 2 else "Codex", "group": "working",
                     "status": "working", "lastActivityAt": 800000000.5 + i}
                    for i in range(12)]
        overview = {"sessions": sessions,
                    "limits": [{"id": "account", "provider": "Codex", "account": "me",
                                "windows": [{"id": "primary", "durationMinutes": 300,
                                             "usedPercent": 42.5, "resetsAt": 800003600}],
                                "sampledAt": 800000000, "isCached": False,
                                "unavailable": False}],
                    "needsInput": 0, "working": 12, "idle": 0, "monitoring": True}
        path = os.path.join(self.folder, "overview.json")
        with open(path, "w", encoding="utf-8") as file:
            json.dump(overview, file, ensure_ascii=False)
        expect(harness.command("overview", path=path)["result"], "overview read")
        harness.advance(10)
        message = phone.one("block")
        revision = message.get("overviewRevision")
        expect(revision is not None, "policy messages announce the revision")
        phone.answer(message)

        request = upper_uuid()
        box = b""
        total = None
        while total is None or len(box) < total:
            phone.write({"kind": "overview", "overviewRequestID": request,
                         "overviewRevision": revision, "overviewOffset": len(box)})
            page = phone.read_whole(self.wire["overview"])
            expect(page is not None, "page read")
            raw_request, offset, page_total, data = crypto.split_page(page)
            expect(raw_request == uuid.UUID(request).bytes and offset == len(box),
                   "the page answers this request and offset")
            expect(0 < len(data) <= self.wire["page_size"], "page size")
            expect(total is None or page_total == total, "the total stays")
            total = page_total
            box += data
        expect(total > 2 * self.wire["page_size"], "the overview spans several pages")
        key = crypto.overview_key(phone.key, self.wire["overview_label"])
        context = crypto.overview_context(self.wire["context_prefix"], phone.device,
                                          phone.session, revision, request)
        try:
            opened = json.loads(crypto.open_overview(key, box, context), object_pairs_hook=no_nulls)
        except InvalidTag:
            raise Failure("the sealed overview does not open")
        expect(opened == overview, "the opened overview equals the one handed in")

    def scenario_5_rename(self):
        harness, phone = self.harness, self.phone
        expect(harness.command("rename", device=phone.device, name="  Work phone \n")["result"],
               "rename accepted")
        state = harness.report()
        expect(device_row(state, phone)["name"] == "Work phone", "row renamed")
        expect(state["registry"]["pairs"][phone.device] == "Work phone", "stored renamed")
        # The name is this computer's label: nothing is sent.
        expect(not harness.take_events(lambda e: e["type"] == "notify"), "rename sent nothing")

    def scenario_6_remove(self):
        harness, phone = self.harness, self.phone
        harness.command("remove", device=phone.device)
        removal = phone.one("remove")
        state = harness.report()
        expect(device_row(state, phone) is None, "row gone")
        expect(phone.device in state["registry"]["removed"], "waiting for the acknowledgement")
        expect(state["advertising"], "still advertising for the removed device")
        phone.ack(removal, "setup")
        state = harness.report()
        expect(state["registry"] == {"pairs": {}, "removed": {}}, "registry clean")
        expect(not state["advertising"], "advertising stopped")
        harness.wait_event(lambda e: e["type"] == "advertising" and not e["on"])

    def scenario_7_remove_then_pair_again(self):
        harness = self.harness
        pad = Phone(harness, self.wire, "Ben’s iPad", kind="pad")
        self.pair_and_link(pad, "Ben’s iPad", "Ben’s iPad")
        harness.command("remove", device=pad.device)
        pad.one("remove")
        # Without acknowledging, the pad scans a new code and pairs again.
        first = self.pair_and_link(pad, "Ben’s iPad again", "Ben’s iPad")
        state = harness.report()
        expect(state["registry"]["removed"] == {}, "the removal is forgotten")
        expect(first["kind"] == "block", "normal policy on the new link")
        harness.advance(10)
        again = pad.one("block")
        expect(again["sequence"] == first["sequence"] + 1, "normal policy continues")
        pad.answer(again)
        self.phone = pad

    def scenario_8_blocking_test(self):
        harness, phone = self.harness, self.phone
        harness.command("reason")  # allow: the commanded route
        phone.answer(phone.one("allow"))
        harness.command("startTest", device=phone.device)
        expect(harness.report()["test"]["phase"] == "preparing", "preparing")
        phone.answer(phone.one("allow"))
        expect(harness.report()["test"]["phase"] == "instructions", "instructions")
        harness.command("testAction", action="startBlocking")
        start = phone.one("startTest")
        phone.answer(start)
        expect(harness.report()["test"]["phase"] == "blocking", "blocking")
        harness.command("testAction", action="confirmShield")
        harness.command("testAction", action="endBlocking")
        phone.answer(phone.one("endTest"))
        expect(harness.report()["test"]["phase"] == "verifying", "verifying")
        harness.command("testAction", action="confirmReopened")
        phone.answer(phone.one("passTest"))
        test = harness.report()["test"]
        expect(test["phase"] == "passed" and "error" not in test, f"test {test}")
        # The phone goes away: its link ends.
        harness.send({"type": "unsubscribe", "central": phone.central,
                      "characteristic": self.wire["outbound"]})
        expect(not device_row(harness.report(), phone)["linkOpen"], "the link ended")


def main():
    standin = None
    if len(sys.argv) == 5 and sys.argv[3] == "--bluez":
        standin = sys.argv[4]
    elif len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    wire = read_wire(sys.argv[2])
    harness = Harness(sys.argv[1], standin)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        scenarios = Scenarios(harness, wire, folder)
        try:
            for name in ("scenario_1_pairing", "scenario_2_reason", "scenario_3_show_on_computer",
                         "scenario_4_overview", "scenario_5_rename", "scenario_6_remove",
                         "scenario_7_remove_then_pair_again", "scenario_8_blocking_test"):
                try:
                    getattr(scenarios, name)()
                    print(f"passed: {name}")
                except Failure as failure:
                    failures += 1
                    print(f"FAILED: {name}: {failure}", file=sys.stderr)
                    traceback.print_exc()
                    # Later scenarios build on this one.
                    break
        finally:
            status = harness.close()
    if status != 0:
        failures += 1
        print(f"FAILED: the harness ended with {status}", file=sys.stderr)
    if failures == 0:
        print("companion peer: every scenario passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
