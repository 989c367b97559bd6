#!/usr/bin/env python3
"""A small stand-in for the submission service, for tests and local trials.

Listens on 127.0.0.1 (a free port unless --port names one) and prints "PORT <n>" on its first
line of output. Every request is recorded in a numbered folder below --record:

  request.raw    the request exactly as it arrived: head and body
  checks         "ok", or one line per check of the request and its form that failed
  archive-checks "ok", or what is wrong with the uploaded archive
  received.json  what was understood: request line, headers, parts, archive members
  userid         the bytes of the "userid" part
  filename       the file name of the "uploadedfile" part
  archive.zip    the bytes of the "uploadedfile" part
  member/<name>  each archive member, unpacked

The reply carries --status and --reply (backslash escapes such as \\r\\n are honoured) whatever
the checks found. Stop it with SIGTERM or Ctrl-C.
"""

import argparse
import codecs
import io
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import zipfile

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 500: "Internal Server Error"}
MAX_HEAD = 64 * 1024
MAX_BODY = 256 * 1024 * 1024


def text(raw):
    return raw.decode("utf-8", "surrogateescape")


def parse_multipart(body, boundary, errors):
    """Splits a multipart body, checking its framing exactly. Returns [(headers, data)]."""
    delimiter = b"--" + boundary
    parts = []
    if not body.startswith(delimiter + b"\r\n"):
        errors.append("the body does not start with the boundary line")
        return parts
    rest = body[len(delimiter) + 2:]
    while True:
        end = rest.find(b"\r\n" + delimiter)
        if end < 0:
            errors.append("a part is not closed by a boundary")
            return parts
        part, after = rest[:end], rest[end + 2 + len(delimiter):]
        head_end = part.find(b"\r\n\r\n")
        if head_end < 0:
            errors.append("a part has no blank line after its head")
            return parts
        headers = {}
        for line in part[:head_end].split(b"\r\n"):
            name, _, value = line.partition(b":")
            headers[text(name).strip().lower()] = value.strip()
        parts.append((headers, part[head_end + 4:]))
        if after.startswith(b"--\r\n"):
            if after[4:]:
                errors.append("%d bytes follow the closing boundary" % len(after[4:]))
            return parts
        if not after.startswith(b"\r\n"):
            errors.append("a boundary line is not ended by CR LF")
            return parts
        rest = after[2:]


def disposition(value):
    """The name and filename of a Content-Disposition value, as bytes (None when absent)."""
    fields = {}
    for item in value.split(b";")[1:]:
        key, _, raw = item.strip().partition(b"=")
        if raw.startswith(b'"') and raw.endswith(b'"') and len(raw) >= 2:
            raw = raw[1:-1]
        fields[text(key).lower()] = raw
    return fields.get("name"), fields.get("filename")


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0

    def next_folder(self):
        with self.lock:
            self.count += 1
            path = os.path.join(self.folder, str(self.count))
        os.makedirs(os.path.join(path, "member"), exist_ok=True)
        return path


class Handler(socketserver.StreamRequestHandler):
    def read_head(self):
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            line = self.rfile.readline(MAX_HEAD)
            if not line:
                return None
            head += line
            if len(head) > MAX_HEAD:
                return None
        return head

    def handle(self):
        options = self.server.options
        head = self.read_head()
        if head is None:
            return
        lines = head[:-4].split(b"\r\n")
        method, _, rest = lines[0].partition(b" ")
        target, _, version = rest.partition(b" ")
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            headers.append((text(name), text(value.strip())))
        lower = {name.lower(): value for name, value in headers}
        errors = []
        archive_errors = []

        if "transfer-encoding" in lower:
            errors.append("Transfer-Encoding: " + lower["transfer-encoding"])
        if lower.get("expect", "").lower() == "100-continue":
            errors.append("Expect: 100-continue")
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
        try:
            length = int(lower.get("content-length", ""))
        except ValueError:
            errors.append("no Content-Length")
            length = 0
        body = self.rfile.read(min(length, MAX_BODY)) if length > 0 else b""
        if len(body) != length:
            errors.append("the body has %d bytes, Content-Length says %d" % (len(body), length))

        folder = self.server.recorder.next_folder()
        with open(os.path.join(folder, "request.raw"), "wb") as out:
            out.write(head + body)

        received = {
            "method": text(method), "target": text(target), "version": text(version),
            "headers": headers, "content_length": length, "body_length": len(body),
            "parts": [], "members": [],
        }
        if method != b"POST":
            errors.append("the method is " + text(method))
        content_type = lower.get("content-type", "")
        boundary = None
        if content_type.startswith("multipart/form-data; boundary="):
            boundary = content_type[len("multipart/form-data; boundary="):].encode("utf-8", "surrogateescape")
        else:
            errors.append("the Content-Type is " + content_type)
        parts = parse_multipart(body, boundary, errors) if boundary else []

        names = []
        for part_headers, data in parts:
            name, filename = disposition(part_headers.get("content-disposition", b""))
            names.append(name)
            received["parts"].append({
                "name": text(name or b""), "filename": None if filename is None else text(filename),
                "content_type": text(part_headers.get("content-type", b"")), "size": len(data)})
            if name == b"uploadedfile":
                if filename is None:
                    errors.append("the file part has no file name")
                else:
                    with open(os.path.join(folder, "filename"), "wb") as out:
                        out.write(filename)
                with open(os.path.join(folder, "archive.zip"), "wb") as out:
                    out.write(data)
                self.unpack(data, folder, received, archive_errors)
            elif name == b"userid":
                with open(os.path.join(folder, "userid"), "wb") as out:
                    out.write(data)
        if names != [b"uploadedfile", b"userid"]:
            errors.append("the parts are %r, not uploadedfile then userid" % names)

        with open(os.path.join(folder, "received.json"), "w") as out:
            json.dump(received, out, indent=1)
        if not any(part["name"] == "uploadedfile" for part in received["parts"]):
            archive_errors.append("no archive arrived")
        with open(os.path.join(folder, "archive-checks"), "w") as out:
            out.write("\n".join(archive_errors) + "\n" if archive_errors else "ok\n")
        # Written last: its presence tells a reader that the record is complete.
        with open(os.path.join(folder, "checks"), "w") as out:
            out.write("\n".join(errors) + "\n" if errors else "ok\n")

        if options.delay > 0:
            time.sleep(options.delay)
        reply = options.reply
        status = options.status
        self.wfile.write(("HTTP/1.1 %d %s\r\n" % (status, REASONS.get(status, "Status"))).encode())
        self.wfile.write(b"Content-Type: text/plain\r\nConnection: close\r\n")
        self.wfile.write(b"Content-Length: %d\r\n\r\n" % len(reply))
        self.wfile.write(reply)
        self.wfile.flush()

    def unpack(self, data, folder, received, errors):
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                bad = archive.testzip()
                if bad is not None:
                    errors.append("the member %s is damaged" % bad)
                for info in archive.infolist():
                    received["members"].append({
                        "name": info.filename, "size": info.file_size,
                        "compress_type": info.compress_type, "date_time": list(info.date_time)})
                    target = os.path.join(folder, "member", os.path.basename(info.filename))
                    with open(target, "wb") as out:
                        out.write(archive.read(info))
        except zipfile.BadZipFile as error:
            errors.append("the archive cannot be read: %s" % error)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record", required=True, help="folder for the recorded requests")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--reply", default="", help="reply body; backslash escapes allowed")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds to wait before replying")
    parser.add_argument("--tls-cert", help="serve https with this certificate (PEM)")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    options = parser.parse_args()
    options.reply = codecs.escape_decode(options.reply.encode("utf-8"))[0]
    os.makedirs(options.record, exist_ok=True)

    server = Server(("127.0.0.1", options.port), Handler)
    server.options = options
    server.recorder = Recorder(options.record)
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
