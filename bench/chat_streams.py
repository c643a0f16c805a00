#!/usr/bin/env python3
"""Open AI-expert answers for the companion service benchmark.

    chat_streams.py model PORT              a model that streams a short piece every half second, without end
    chat_streams.py clients PORT COUNT      COUNT questions to the service, held open and read until SIGTERM;
                                            prints how many were answering
Clients come from 127.0.3.x, four to an address (the service's per-address limit on open answers).
"""

import json
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def model(port):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = {"choices": [{"index": 0, "delta": {"content": "环保"}, "finish_reason": None}]}
            try:
                while True:
                    self.wfile.write(("data: " + json.dumps(chunk, ensure_ascii=False) + "\n\n").encode())
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server.serve_forever()


def clients(port, count):
    answering = []
    stop = threading.Event()

    def ask(i):
        s = socket.socket()
        s.bind(("127.0.3.%d" % (1 + i // 4), 0))
        s.connect(("127.0.0.1", port))
        body = json.dumps({"user_prompt": "排污许可证如何续期？", "session_id": "bench-%d" % i}).encode()
        s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body) + body)
        head = s.recv(4096)
        if head.startswith(b"HTTP/1.1 200"):
            answering.append(i)
        s.settimeout(1.0)
        while not stop.is_set():
            try:
                if not s.recv(65536):
                    break
            except socket.timeout:
                pass
        s.close()

    threads = [threading.Thread(target=ask, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    time.sleep(3)
    print("chat: %d of %d answers streaming" % (len(answering), count), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    while not stop.is_set():
        time.sleep(0.2)


if __name__ == "__main__":
    if sys.argv[1] == "model":
        model(int(sys.argv[2]))
    else:
        clients(int(sys.argv[2]), int(sys.argv[3]))
