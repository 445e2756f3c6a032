#!/usr/bin/env python3
"""A scripted MCP server over stdio for the client's tests.

Usage: mcp_fake.py LOG MODE. Every line received is appended to LOG as it came (bytes), and the
server's pid is its first line. Modes: normal, silent (never answers), exit_on_list (exits when
asked for its tools), slow_handshake (answers initialize after 3 s), grandchild (starts a child
that ignores SIGTERM and sleeps), setsid_grandchild (the same child in a session of its own),
ignore_term (ignores SIGTERM itself), empty (lists no tools),
huge_line (sends a 70 MiB line shaped as the answer to an "echo" call before the real one), late
(answers "slow" after 2 s and then logs "late answered ID"), huge_error (the "fail" call's error
text is 30 MiB: "E" repeated).
"""
import json
import os
import signal
import sys
import threading
import time

log_path, mode = sys.argv[1], sys.argv[2]
log = open(log_path, "ab", buffering=0)
log.write(b"pid %d\n" % os.getpid())
out = sys.stdout.buffer
out_lock = threading.Lock()


def send_raw(data):
    with out_lock:
        out.write(data)
        out.flush()


def send(message):
    send_raw(json.dumps(message, separators=(",", ":")).encode() + b"\n")


def answer_late(ident):
    send({"jsonrpc": "2.0", "id": ident, "result": {"content": [{"type": "text", "text": "late"}]}})
    log.write(b"late answered %d\n" % ident)


if mode in ("ignore_term", "grandchild", "setsid_grandchild"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
if mode in ("grandchild", "setsid_grandchild"):
    if os.fork() == 0:
        if mode == "setsid_grandchild":
            os.setsid()
        log.write(b"grandchild %d\n" % os.getpid())
        while True:
            time.sleep(1)

TOOLS = [
    {"name": "echo", "description": "Echoes the message",
     "inputSchema": {"type": "object", "properties": {"message": {"type": "string"}},
                     "required": ["message"]}},
    {"description": "an entry without a name"},
    {"name": "slow", "description": "Answers after a minute"},
    {"name": "fail", "inputSchema": None},
]

for raw in sys.stdin.buffer:
    log.write(raw)
    if mode == "silent":
        continue
    try:
        message = json.loads(raw)
    except ValueError:
        continue
    method, ident = message.get("method"), message.get("id")
    if ident is None:
        continue
    if method == "initialize":
        if mode == "slow_handshake":
            time.sleep(3)
        send_raw(b"starting up, not JSON\n")
        send({"jsonrpc": "2.0", "id": ident, "result": {"protocolVersion": "2024-11-05"}})
    elif method == "tools/list":
        if mode == "exit_on_list":
            sys.exit(0)
        # Noise before the answer: a notification, an invalid UTF-8 line, a request of ours.
        send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        send_raw(b"\xff\xfe not text\n")
        send({"jsonrpc": "2.0", "id": 900, "method": "ping"})
        send({"jsonrpc": "2.0", "id": "a string id", "result": {}})
        send({"jsonrpc": "2.0", "id": ident, "result": {"tools": [] if mode == "empty" else TOOLS}})
    elif method == "tools/call":
        params = message.get("params", {})
        name = params.get("name")
        if name == "echo":
            text = "Echo: %s" % params.get("arguments", {}).get("message")
            if mode == "huge_line":
                head = b'{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":"text","text":"' % ident
                send_raw(head + b"x" * (70 * 1024 * 1024) + b'"}]}}\n')
            send({"jsonrpc": "2.0", "id": ident, "result": {"content": [{"type": "text", "text": text}]}})
        elif name == "fail":
            text = "E" * (30 * 1024 * 1024) if mode == "huge_error" else "it broke"
            send({"jsonrpc": "2.0", "id": ident,
                  "result": {"isError": True, "content": [{"type": "text", "text": text}]}})
        elif name == "slow":
            if mode == "late":
                threading.Timer(2.0, answer_late, [ident]).start()
            # otherwise never answered
        else:
            send({"jsonrpc": "2.0", "id": ident, "error": {"code": -32602, "message": "no tool %s" % name}})
    else:
        send({"jsonrpc": "2.0", "id": ident, "error": {"code": -32601, "message": "Method not found"}})
