#!/usr/bin/env python3
"""Pressure on the companion service while a benchmark runs: idle connections held open (half of them with a request
that never ends) and sign-in loops, until killed.

    server_pressure.py PORT IDLE SIGNINS PHONE[,PHONE...] PASSWORD

Sign-in loop i uses the i-th phone (round robin), from a loopback address of its own.
"""
import http.client
import json
import signal
import socket
import sys
import threading
import time

port, idle_count, signins = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
phones, password = sys.argv[4].split(","), sys.argv[5]

idle = []
for i in range(idle_count):
    s = socket.create_connection(("127.0.0.1", port))
    if i % 2:
        s.sendall(b"GET /updateinfo.php HTTP/1.1\r\nHost:")
    idle.append(s)

signed = [0]
refused = [0]


def sign_in_loop(source, phone):
    """Signs in again and again from its own loopback address, as a client of its own."""
    body = json.dumps({"phonenum": phone, "password": password})
    while True:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
            connection.request("POST", "/service_app_3/api/login.php", body, {"Content-Type": "application/json"})
            answer = json.loads(connection.getresponse().read())
            connection.close()
            if answer.get("status") == "ok":
                signed[0] += 1
            else:
                refused[0] += 1
        except Exception:
            time.sleep(0.05)


def stop(*_):
    raise KeyboardInterrupt


# Started in the background by a script, this process ignores SIGINT: SIGTERM ends it.
signal.signal(signal.SIGTERM, stop)

for i in range(signins):
    threading.Thread(target=sign_in_loop, args=("127.0.2.%d" % (i + 1), phones[i % len(phones)]), daemon=True).start()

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
    print("pressure: %d sign-ins in %.0f s (%d refused)" % (signed[0], time.time() - start, refused[0]), flush=True)
