"""The companion link's cryptography as a phone computes it, with python3-cryptography and the
standard library alone: pair and overview keys, packet tags, and opening a sealed overview.

Labels are parameters: the wire check passes copies written out on purpose, the test peer the
values it reads from companion_wire.h.
"""

import hashlib
import hmac
import re
import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

TAG_SIZE = 32
PAGE_HEADER = struct.Struct(">16sII")


def hkdf(key, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(key)


def pair_key(secret, mac_text, device_text, pairing_label):
    """The key a device derives from the invitation's secret for its own UUID."""
    return hkdf(secret, mac_text.encode(), pairing_label + device_text.encode())


def overview_key(key, overview_label):
    return hkdf(key, None, overview_label)


def tag(key, body):
    return hmac.new(key, body, hashlib.sha256).digest()


def seal_packet(key, body):
    return tag(key, body) + body


def verify_packet(key, packet):
    """The JSON bytes after a valid tag, or None."""
    if len(packet) <= TAG_SIZE:
        return None
    body = packet[TAG_SIZE:]
    return body if hmac.compare_digest(tag(key, body), packet[:TAG_SIZE]) else None


def overview_context(prefix, device, session, revision, request):
    return prefix + "/".join((device, session, revision, request)).encode()


def open_overview(key, box, additional_data):
    """Raises cryptography.exceptions.InvalidTag when the box does not open."""
    return AESGCM(key).decrypt(box[:12], box[12:], additional_data)


def split_page(page):
    """(request UUID bytes, offset, total, bytes) of one overview page."""
    request, offset, total = PAGE_HEADER.unpack(page[:PAGE_HEADER.size])
    return request, offset, total, page[PAGE_HEADER.size:]


def read_wire_header(path):
    """The string and size constants of companion_wire.h, by name."""
    text = open(path, encoding="utf-8").read()
    constants = {}
    for name, value in re.findall(
            r'inline constexpr std::string_view (k\w+)\s*=\s*"([^"]*)"', text):
        constants[name] = value
    for name, value in re.findall(r"inline constexpr std::size_t (k\w+)\s*=\s*(\d+)\s*;", text):
        constants[name] = int(value)
    return constants
