#!/usr/bin/env python3
"""Pressure on the companion service while a benchmark runs: idle connections held open (half of them with a request
that never ends) and sign-in loops, until killed.

    server_pressure.py PORT IDLE SIGNINS PHONE PASSWORD
"""
import json
import signal
import socket
import sys
import threading
import time
import urllib.request

port, idle_count, signins = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
phone, password = sys.argv[4], sys.argv[5]

idle = []
for i in range(idle_count):
    s = socket.create_connection(("127.0.0.1", port))
    if i % 2:
        s.sendall(b"GET /updateinfo.php HTTP/1.1\r\nHost:")
    idle.append(s)

signed = [0]


def sign_in_loop():
    body = json.dumps({"phonenum": phone, "password": password}).encode()
    url = "http://127.0.0.1:%d/service_app_3/api/login.php" % port
    while True:
        try:
            request = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=30).read()
            signed[0] += 1
        except Exception:
            time.sleep(0.05)


def stop(*_):
    raise KeyboardInterrupt


# Started in the background by a script, this process ignores SIGINT: SIGTERM ends it.
signal.signal(signal.SIGTERM, stop)

for _ in range(signins):
    threading.Thread(target=sign_in_loop, daemon=True).start()

print("pressure: %d idle connections, %d sign-in loops" % (len(idle), signins), flush=True)
start = time.time()
try:
    while True:
        time.sleep(1)
        # Keep-alive for the idle ones: a server may close them after its idle time; reopen to keep the count.
        for i, s in enumerate(idle):
            try:
                s.setblocking(False)
                if s.recv(1) == b"":
                    raise OSError
            except BlockingIOError:
                pass
            except OSError:
                try:
                    idle[i] = socket.create_connection(("127.0.0.1", port))
                    if i % 2:
                        idle[i].sendall(b"GET /updateinfo.php HTTP/1.1\r\nHost:")
                except OSError:
                    pass
except KeyboardInterrupt:
    pass
finally:
    print("pressure: %d sign-ins in %.0f s" % (signed[0], time.time() - start), flush=True)
