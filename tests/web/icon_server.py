#!/usr/bin/env python3
"""Websites for the icon cache's tests, all served by one local HTTPS server.

Usage: icon_server.py <folder>

Makes a certificate authority and a server certificate for "*.quillmere.test" and 127.0.0.1,
writes the authority to <folder>/ca.pem, listens on 127.0.0.1 at a free port and prints the port
on one line. The port speaks TLS directly and is also an HTTP proxy whose CONNECT tunnels lead back
to this server, so a client that sends every request through it reaches any "*.quillmere.test"
website here.

Each request looks up "<host><path>" in <folder>/routes.json, read again for every request; a
route is an object with any of
  "status"    the status code (default 200)
  "location"  a Location header
  "body"      a file in <folder> whose bytes are the body (default: empty)
  "length"    "exact" (default): Content-Length of the body; "none": no length, the end of the
              body is the end of the connection; a number: announce that length, send no body
              and hold the connection open
  "stallAfter" send this many bytes of the body, then hold the connection open
  "silent"    accept the request and never answer
  "holdUntil" answer only once a file of this name exists in <folder>
A host/path without a route answers 404. Every request is appended to <folder>/requests.log as
"<host><path>" before it is answered.
"""

import datetime
import http.server
import ipaddress
import json
import os
import socket
import ssl
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

FOLDER = sys.argv[1]
STOP = threading.Event()
LOG_LOCK = threading.Lock()


def make_certificates():
    now = datetime.datetime.now(datetime.timezone.utc)
    validity = (now - datetime.timedelta(days=1), now + datetime.timedelta(days=2))

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Quillmere test authority")])
    ca = (x509.CertificateBuilder()
          .subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number())
          .not_valid_before(validity[0]).not_valid_after(validity[1])
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                       content_commitment=False, key_encipherment=False,
                                       data_encipherment=False, key_agreement=False,
                                       encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))

    key = ec.generate_private_key(ec.SECP256R1())
    names = x509.SubjectAlternativeName([
        x509.DNSName("*.quillmere.test"),
        x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
    ])
    leaf = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "quillmere.test")]))
            .issuer_name(ca_name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(validity[0]).not_valid_after(validity[1])
            .add_extension(names, critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))

    with open(os.path.join(FOLDER, "ca.pem"), "wb") as out:
        out.write(ca.public_bytes(serialization.Encoding.PEM))
    chain = os.path.join(FOLDER, "server.pem")
    with open(chain, "wb") as out:
        out.write(leaf.public_bytes(serialization.Encoding.PEM))
        out.write(key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(chain)
    return context


def load_routes():
    try:
        with open(os.path.join(FOLDER, "routes.json"), encoding="utf-8") as routes:
            return json.load(routes)
    except FileNotFoundError:
        return {}


def log_request(key):
    with LOG_LOCK:
        with open(os.path.join(FOLDER, "requests.log"), "a", encoding="utf-8") as log:
            log.write(key + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        try:
            tunnel = self.server.tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return
        Handler(tunnel, self.client_address, self.server)
        self.close_connection = True

    def do_GET(self):
        if self.path.startswith("http://") or self.path.startswith("https://"):
            # A plain request sent to the proxy: "http://host/path".
            rest = self.path.split("://", 1)[1]
            host, _, path = rest.partition("/")
            path = "/" + path
        else:
            host, path = self.headers.get("Host", ""), self.path
        if host.startswith("["):
            host = host[: host.index("]") + 1]
        else:
            host = host.split(":")[0]
        key = host + path
        log_request(key)
        route = load_routes().get(key)
        if route is None:
            route = {"status": 404}
        if route.get("silent"):
            STOP.wait()
            return
        if "holdUntil" in route:
            while not os.path.exists(os.path.join(FOLDER, route["holdUntil"])):
                time.sleep(0.01)

        body = b""
        if "body" in route:
            with open(os.path.join(FOLDER, route["body"]), "rb") as source:
                body = source.read()
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"])
        length = route.get("length", "exact")
        if length == "exact":
            self.send_header("Content-Length", str(len(body)))
        elif length == "none":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.flush()
            STOP.wait()
            return
        self.end_headers()
        stall_after = route.get("stallAfter")
        if stall_after is not None:
            self.wfile.write(body[:stall_after])
            self.wfile.flush()
            STOP.wait()
            return
        self.wfile.write(body)
        self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # A TLS handshake on the port itself is served directly; anything else is plain HTTP,
        # a CONNECT to tunnel through.
        try:
            first = request.recv(1, socket.MSG_PEEK)
            if first == b"\x16":
                request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        Handler(request, client_address, self)

    def handle_error(self, request, client_address):
        pass


def exit_with_parent():
    # The test keeps our standard input open; its end means the test is gone, even if it crashed.
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    tls = make_certificates()
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = tls
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
