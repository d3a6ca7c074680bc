#!/usr/bin/env python3
"""Checks the companion link's bytes with an independent implementation.

Runs the vectors tool, then recomputes every tag and key with python3-cryptography and the
standard library alone (through companion_crypto.py, which the test peer shares), decodes the
invitation text as the mobile app would, reassembles and opens the sealed overview, and hands the
tool packets made here to read back. The labels are written out
again on purpose: a change on either side breaks this check, as it would break paired devices.

usage: companion_wire_check.py PATH_TO_companion_wire_vectors
"""

import base64
import hashlib
import hmac
import json
import re
import subprocess
import sys
import uuid

from cryptography.exceptions import InvalidTag

from companion_crypto import hkdf, open_overview, overview_context, split_page
from companion_crypto import overview_key as derive_overview_key
from companion_crypto import pair_key as derive_pair_key
from companion_crypto import tag as packet_tag

PAIRING_LABEL = b"quillmere-companion-pair-v1"
OVERVIEW_LABEL = b"quillmere-overview-key-v1"
CONTEXT_PREFIX = b"quillmere"
INVITATION_PREFIX = "quillmere-pair:"
UPPER_UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
KINDS = {"pair", "waitingApproval", "paired", "hello", "allow", "block", "startTest", "endTest",
         "passTest", "ack", "remove", "overview"}
PAGE_SIZE = 448

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def strict_b64(text):
    return base64.b64decode(text, validate=True)


def run_tool(tool, *args, stdin=None):
    result = subprocess.run([tool, *args], input=stdin, capture_output=True, text=True,
                            check=True, timeout=60)
    return json.loads(result.stdout)


def walk_values(value):
    yield value
    if isinstance(value, dict):
        for item in value.values():
            yield from walk_values(item)
    elif isinstance(value, list):
        for item in value:
            yield from walk_values(item)


def check_invitation(inv):
    text = inv["text"]
    check(text.startswith(INVITATION_PREFIX), "invitation prefix")
    raw = strict_b64(text[len(INVITATION_PREFIX):])
    pairs = json.loads(raw, object_pairs_hook=lambda items: items)
    check([key for key, _ in pairs] == ["expires", "mac", "secret"], "invitation key order")
    fields = dict(pairs)
    check(isinstance(fields["expires"], (int, float)), "invitation expires is a number")
    check(UPPER_UUID.match(fields["mac"]) is not None, "invitation mac is upper-case UUID text")
    secret = strict_b64(fields["secret"])
    check(len(secret) == 32, "invitation secret is 32 bytes")

    for device, expected in ((inv["device"], inv["pairKey"]),
                             (inv["otherDevice"], inv["otherPairKey"])):
        info = PAIRING_LABEL + device.encode()
        check(len(info) == 63, "pairing info is 63 bytes")
        key = derive_pair_key(secret, fields["mac"], device, PAIRING_LABEL)
        check(key.hex() == expected, f"pair key of {device}")
    check(inv["pairKey"] != inv["otherPairKey"], "pair keys differ per device")

    pair_key = bytes.fromhex(inv["pairKey"])
    overview_key = derive_overview_key(pair_key, OVERVIEW_LABEL)
    check(overview_key.hex() == inv["overviewKey"], "overview key (no salt)")
    check(hkdf(pair_key, bytes(32), OVERVIEW_LABEL) == overview_key,
          "empty salt equals 32 zero bytes")
    return pair_key, overview_key


def check_packets(packets):
    for number, entry in enumerate(packets):
        key = bytes.fromhex(entry["key"])
        packet = bytes.fromhex(entry["packet"])
        check(33 <= len(packet) <= 512, f"packet {number} size")
        body = packet[32:]
        check(hmac.compare_digest(packet_tag(key, body), packet[:32]), f"packet {number} tag")
        message = json.loads(body.decode("utf-8"))
        check(message.get("version") == 1, f"packet {number} version")
        check(message.get("kind") in KINDS, f"packet {number} kind")
        for field in ("device", "session", "showRequestID", "overviewRevision",
                      "overviewRequestID"):
            if field in message:
                check(UPPER_UUID.match(message[field]) is not None, f"packet {number} {field}")
        check(all(value is not None for value in walk_values(message)), f"packet {number} null")
        if message["kind"] == "block":
            check(message.get("blockingReason") == "needsDecision", "block reason text")
            check(message.get("expires") == 800000045.5, "block expiry in reference seconds")
        if message["kind"] == "remove":
            check(message.get("expires") == 0, "date 0 is the reference date")
        if message["kind"] == "paired":
            check(len(message["name"].encode()) <= 72, "display name bytes")


def check_hashed_identifiers(entries):
    for entry in entries:
        digest = hashlib.sha256(entry["text"].encode("utf-8")).digest()[:16]
        expected = base64.b64encode(digest).decode()
        check(entry["id"] == expected and len(expected) == 24 and expected.endswith("=="),
              f"hashed identifier of {entry['text']!r}")


def check_overview(entry, overview_key):
    request = uuid.UUID(entry["request"])
    sealed = bytes.fromhex(entry["sealed"])
    joined = b""
    for number, page_hex in enumerate(entry["pages"]):
        page = bytes.fromhex(page_hex)
        raw_request, offset, total, _ = split_page(page)
        check(raw_request == request.bytes, f"page {number} request bytes")
        check(offset == number * PAGE_SIZE, f"page {number} offset")
        check(total == len(sealed), f"page {number} total")
        check(1 <= len(page) - 24 <= PAGE_SIZE, f"page {number} size")
        joined += page[24:]
    check(len(entry["pages"]) > 1, "overview spans several pages")
    check(joined == sealed, "pages join to the sealed box")

    ids = [entry[name] for name in ("device", "session", "revision", "request")]
    aad = overview_context(CONTEXT_PREFIX, *ids)
    check(len(aad) == 156, "additional data is 156 bytes")
    try:
        plaintext = open_overview(overview_key, joined, aad)
    except InvalidTag:
        check(False, "the sealed overview opens with the overview key and additional data")
        return
    check(json.loads(plaintext) == json.loads(entry["json"]), "opened overview equals its JSON")
    check(all(value is not None for value in walk_values(json.loads(plaintext))), "overview null")

    wrong = overview_context(CONTEXT_PREFIX, *ids[:3], str(uuid.uuid4()).upper())
    try:
        open_overview(overview_key, joined, wrong)
        check(False, "another request id must not open the box")
    except InvalidTag:
        pass


def check_reading(tool, pair_key):
    message = {"version": 1, "kind": "pair", "name": "Léa’s phone", "deviceKind": "phone",
               "device": "0e1d2c3b-4a59-4687-9564-738291a0b1c2",
               "session": "A1B2C3D4-E5F6-4789-8ABC-DEF012345678", "status": None,
               "futureField": {"nested": [1, 2]}, "expires": 10.5}
    body = json.dumps(message, ensure_ascii=False, separators=(", ", ": ")).encode()
    packet = packet_tag(pair_key, body) + body
    result = run_tool(tool, "read", pair_key.hex(), stdin=packet.hex())
    check(result["verified"] is True, "tool verifies a packet made here")
    decoded = result["message"]
    check(decoded is not None and decoded.get("name") == "Léa’s phone", "tool decodes the name")
    check(decoded is not None and decoded.get("device") == message["device"].upper(),
          "tool reads a lower-case UUID")
    check(decoded is not None and "status" not in decoded and "futureField" not in decoded,
          "null and unknown keys are dropped")

    tampered = bytearray(packet)
    tampered[0] ^= 0x80
    result = run_tool(tool, "read", pair_key.hex(), stdin=bytes(tampered).hex())
    check(result["verified"] is False and result["message"] is not None,
          "a flipped tag bit decodes but does not verify")

    message["version"] = 2
    body = json.dumps(message).encode()
    packet = packet_tag(pair_key, body) + body
    result = run_tool(tool, "read", pair_key.hex(), stdin=packet.hex())
    check(result["verified"] is True and result["message"] is None, "version 2 is not decoded")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool = sys.argv[1]
    vectors = run_tool(tool, "vectors")
    pair_key, overview_key = check_invitation(vectors["invitation"])
    check_packets(vectors["packets"])
    check_hashed_identifiers(vectors["hashedIdentifiers"])
    check_overview(vectors["overview"], overview_key)
    check_reading(tool, pair_key)
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    if not failures:
        print("companion wire contract: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
