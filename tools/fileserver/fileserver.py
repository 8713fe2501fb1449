#!/usr/bin/python3
"""Local stand-in for the maker's file server, for tests and the demo.

Serves files from a root directory over HTTP on 127.0.0.1 and can be told,
per path, to misbehave: slow or stalled bodies, bodies cut short (with a
declared length, without one, chunked), error statuses, redirects, corrupted
bytes, hostile file names. See README.md for the command line and the rules.
"""

import argparse
import hashlib
import json
import os
import posixpath
import ssl
import sys
import threading
import time
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

INDEX_PATH = "/images/firmware.json"
CONTROL_PREFIX = "/_control/"
# Stalls and slow bodies never hold a connection longer than this.
MAX_HOLD_SECONDS = 60.0
BLOCK = 65536


def sampled_md5(read_block, size):
    """The "img_partial" digest: 256 windows of 1 MiB over periods of size//256
    bytes, plus the tail; files up to 2^29+255 bytes are hashed whole."""
    digest = hashlib.md5()
    ratio = size * 2.0 ** -28 - 1.0
    if int(ratio * 1048576.0) <= 1048576:
        for chunk in read_block(0, size):
            digest.update(chunk)
        return digest.hexdigest()
    read_length = 1048576
    period = read_length + int(ratio * read_length)
    offset = 0
    while offset < size:
        for chunk in read_block(offset, min(read_length, size - offset)):
            digest.update(chunk)
        offset += period
    return digest.hexdigest()


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def image_partial_md5(archive_path):
    """Sampled digest of the archive's first file entry, or "" for none."""
    try:
        with zipfile.ZipFile(archive_path) as archive:
            entries = [i for i in archive.infolist() if not i.is_dir()]
            if not entries:
                return ""
            entry = entries[0]
            with archive.open(entry) as member:
                position = [0]

                def read_block(offset, length):
                    # zip members only read forward; skip by reading.
                    while position[0] < offset:
                        skipped = member.read(min(BLOCK * 16, offset - position[0]))
                        if not skipped:
                            return
                        position[0] += len(skipped)
                    left = length
                    while left > 0:
                        chunk = member.read(min(BLOCK * 16, left))
                        if not chunk:
                            return
                        position[0] += len(chunk)
                        left -= len(chunk)
                        yield chunk

                return sampled_md5(read_block, entry.file_size)
    except (OSError, zipfile.BadZipFile):
        return ""


class Rules:
    """Per-path behaviour, from the config file and the control endpoint."""

    def __init__(self, config):
        self._lock = threading.Lock()
        self._config = config
        self._requests = []

    def set_config(self, config):
        with self._lock:
            self._config = config

    def config(self):
        with self._lock:
            return dict(self._config)

    def rule_for(self, path, query):
        with self._lock:
            rule = dict(self._config.get("paths", {}).get(path, {}))
        for key, values in query.items():
            rule[key] = values[-1]
        return rule

    def record(self, method, path):
        with self._lock:
            self._requests.append({"method": method, "path": path})

    def requests(self):
        with self._lock:
            return list(self._requests)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "vantrel-fileserver/1"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fileserver: " + (fmt % args) + "\n")

    # -------------------------------------------------------------- routing
    def do_GET(self):
        self._handle(send_body=True)

    def do_HEAD(self):
        self._handle(send_body=False)

    def do_POST(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == CONTROL_PREFIX + "config":
            length = int(self.headers.get("Content-Length", "0"))
            try:
                config = json.loads(self.rfile.read(length) or b"{}")
            except ValueError:
                return self._plain(400, b"bad json\n")
            self.server.rules.set_config(config)
            return self._plain(200, b"ok\n")
        self._plain(404, b"not found\n")

    def _handle(self, send_body):
        parsed = urllib.parse.urlsplit(self.path)
        raw_path = parsed.path
        self.server.rules.record(self.command, raw_path)
        if raw_path == CONTROL_PREFIX + "requests":
            body = json.dumps(self.server.rules.requests()).encode()
            return self._plain(200, body, "application/json", send_body)
        rule = self.server.rules.rule_for(raw_path, urllib.parse.parse_qs(parsed.query))

        hops = int(rule.get("hops", 0) or 0)
        if hops > 0:
            # The same path again with one hop less; every other rule stays.
            query = urllib.parse.parse_qs(parsed.query)
            query["hops"] = [str(hops - 1)]
            return self._redirect(raw_path + "?" + urllib.parse.urlencode(query, doseq=True), rule)
        if rule.get("loop"):
            return self._redirect(self.path, rule)
        status = int(rule.get("status", 0) or 0)
        if status and status != 200:
            return self._status_only(status, send_body)
        if "redirect" in rule:
            return self._redirect(rule["redirect"], rule)

        body_path = self._local_file(raw_path, rule)
        if raw_path == INDEX_PATH and body_path is None:
            data = self._generated_index()
        elif body_path is None:
            return self._plain(404, b"not found\n", send_body=send_body)
        elif not rule:
            return self._send_file(body_path, send_body)
        else:
            with open(body_path, "rb") as f:
                data = f.read()
        self._send_body(data, rule, send_body)

    def _send_file(self, path, send_body):
        # Plain files are streamed by the kernel, so big images cost no memory.
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if send_body:
            self.wfile.flush()
            with open(path, "rb") as f:
                try:
                    self.connection.sendfile(f)
                except (BrokenPipeError, ConnectionResetError):
                    pass

    # -------------------------------------------------------------- files
    def _local_file(self, raw_path, rule):
        """The file behind a path, never outside the root. A rule's "file"
        serves a root-relative file under any path (hostile URL names)."""
        relative = rule.get("file")
        if relative is None:
            relative = urllib.parse.unquote(raw_path)
        normalized = posixpath.normpath("/" + relative.lstrip("/"))
        candidate = os.path.realpath(os.path.join(self.server.root, normalized.lstrip("/")))
        root = os.path.realpath(self.server.root)
        if candidate != root and not candidate.startswith(root + os.sep):
            return None
        return candidate if os.path.isfile(candidate) else None

    def _generated_index(self):
        """An index of every archive under <root>/images, for the devices of
        the config ("devices", default one type); "wrong_checksum" lists
        archive names whose "zip_complete" is deliberately wrong."""
        config = self.server.rules.config()
        devices = config.get("devices", ["Tarn2_DravikZ5H3"])
        wrong = set(config.get("wrong_checksum", []))
        images = os.path.join(self.server.root, "images")
        host = "http://127.0.0.1:%d" % self.server.server_address[1]
        items = []
        names = sorted(n for n in os.listdir(images) if n.lower().endswith(".zip")) \
            if os.path.isdir(images) else []
        for number, name in enumerate(names, start=1):
            path = os.path.join(images, name)
            zip_sum = file_md5(path)
            if name in wrong:
                zip_sum = "0" * 32 if zip_sum != "0" * 32 else "f" * 32
            items.append({
                "url": host + "/images/" + urllib.parse.quote(name),
                "version": os.path.splitext(name)[0] if "version" not in config
                else "%s.%d" % (config["version"], number),
                "checksums": {"zip_complete": zip_sum, "img_partial": image_partial_md5(path)},
            })
        return json.dumps([{"device_names": devices, "stable": items}], indent=2).encode()

    # -------------------------------------------------------------- bodies
    def _redirect(self, location, rule):
        self.send_response(int(rule.get("redirect_status", 302)))
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        if rule.get("close"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def _status_only(self, status, send_body):
        """Any status but 200. 204 and 304 have no body by definition; a 3xx
        here has no Location, so it is no redirect."""
        if status in (204, 304):
            self.send_response(status)
            self.end_headers()
            return
        self._plain(status, ("status %d\n" % status).encode(), send_body=send_body)

    def _plain(self, status, body, content_type="text/plain", send_body=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def _send_body(self, data, rule, send_body):
        if rule.get("corrupt") and data:
            index = len(data) // 2
            data = data[:index] + bytes([data[index] ^ 0xFF]) + data[index + 1:]
        fault = rule.get("fault", "")
        after = int(rule.get("after", len(data) // 2))
        chunked = fault == "truncate-chunked" or rule.get("chunked") in ("1", 1, True, "true")
        declared = fault not in ("truncate-nolength",) and not chunked \
            and rule.get("length") not in ("none", False)
        # Any other "length" is sent as it stands, "|" between repeated headers.
        raw_lengths = None if rule.get("length") in (None, "none", False) else str(rule["length"]).split("|")

        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "disposition" in rule:
            self.send_header("Content-Disposition", rule["disposition"])
        if declared:
            for value in raw_lengths or [str(len(data))]:
                self.send_header("Content-Length", value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        if not declared and not chunked or fault or raw_lengths:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not send_body:
            return

        limit = after if fault.startswith("truncate") or fault == "stall" else len(data)
        rate = float(rule.get("rate", 0) or 0)  # bytes per second, 0 = full speed
        deadline = time.monotonic() + MAX_HOLD_SECONDS
        sent = 0
        try:
            while sent < limit:
                size = min(BLOCK, limit - sent)
                if rate > 0:
                    size = max(1, min(size, int(rate / 20) or 1))
                self._write(data[sent:sent + size], chunked)
                sent += size
                if rate > 0:
                    time.sleep(size / rate)
                    if time.monotonic() > deadline:
                        return
            if fault == "stall":
                stall = min(float(rule.get("seconds", MAX_HOLD_SECONDS)), MAX_HOLD_SECONDS)
                time.sleep(stall)
                return
            if fault.startswith("truncate"):
                self.wfile.flush()
                return  # connection closes without the rest (or the last chunk)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _write(self, block, chunked):
        if chunked:
            self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
        else:
            self.wfile.write(block)
        self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="directory whose files are served")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port (default)")
    parser.add_argument("--config", help="JSON file with per-path rules")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    parser.add_argument("--certificate", help="PEM certificate: serve https instead of http")
    parser.add_argument("--key", help="PEM private key of --certificate")
    args = parser.parse_args()

    config = {}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)
    server = Server(("127.0.0.1", args.port), Handler)
    if args.certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.certificate, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.root = os.path.abspath(args.root)
    server.rules = Rules(config)
    server.verbose = args.verbose
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
