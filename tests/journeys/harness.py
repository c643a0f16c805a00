"""The real app and the real companion service, driven as a person drives them.

Controls are found through the accessibility tree (AT-SPI), pressed with real pointer and key events (xdotool,
through XTest), and checked by what the window then shows. Every wait is on a condition, with a deadline.
"""

import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pyatspi

BUILD = os.environ["VELMORA_BUILD"]
WORK = os.environ["VELMORA_JOURNEY_WORK"]
SERVER = os.path.join(BUILD, "server", "velmora-server")
APP = os.path.join(BUILD, "src", "velmora")
ARTIFACTS = os.environ.get("VELMORA_JOURNEY_ARTIFACTS", os.path.join(BUILD, "journeys"))

DEMO_PHONE = "13800000000"
DEMO_AUTH_CODE = "LYHB-2468-DEMX-K7QR"
DEMO_PASSWORD = "velmora123"
DEMO_ENTERPRISE = "绿源环保科技有限公司"
CREDENTIAL_SERVICE = "VELMORA"


FIELD = (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY)


class JourneyFailure(AssertionError):
    pass


def wait_until(what, condition, timeout=10.0, interval=0.1):
    """Polls condition until it returns something truthy; fails with `what` after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise JourneyFailure("timed out waiting for " + what)
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """velmora-server with demo data on a free loopback port."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="service-", dir=WORK)
        self.db = os.path.join(self.dir, "velmora.db")
        self.data = os.path.join(self.dir, "files")
        self.log_path = os.path.join(self.dir, "service.log")
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.admin("demo", "--data", self.data)
        self.process = None

    def admin(self, *args, stdin=None):
        command = [SERVER, args[0], "--db", self.db] + list(args[1:])
        done = subprocess.run(command, input=stdin, capture_output=True, text=True)
        if done.returncode != 0:
            raise JourneyFailure("%s failed: %s" % (" ".join(command), done.stderr or done.stdout))
        return done.stdout

    def start(self, *options):
        self.log = open(self.log_path, "a")
        self.process = subprocess.Popen(
            [SERVER, "serve", "--db", self.db, "--data", self.data, "--listen", "127.0.0.1:%d" % self.port,
             "--demo-feed"] + list(options),
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_until("the service to listen", self._listening)

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                return True
        except OSError:
            return False

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(10)
            self.process = None
            self.log.close()

    def freeze(self):
        """Stops the service where it stands (a stand-in for a slow network): requests wait until thaw()."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def requests(self):
        """What the service received: "METHOD PATH STATUS", in order (its log line goes on with the outcome,
        the client address and the account)."""
        with open(self.log_path) as f:
            return [" ".join(line.split()[:3]) for line in f if line.startswith(("GET ", "POST "))]

    def received(self, method, path, status=200):
        return self.count(method, path, status) > 0

    def count(self, method, path, status=200):
        return self.requests().count("%s %s %d" % (method, path, status))

    def latest_code(self, phone):
        """The newest verification code sent to phone (the service writes them to its outbox)."""
        for line in reversed(self.admin("codes").splitlines()):
            parts = line.split()
            if len(parts) == 2 and parts[0] == phone:
                return parts[1]
        return None


def sse_chunk(content=None, finish_reason=None):
    """One "data:" line of a chat-completion stream."""
    choice = {"delta": {} if content is None else {"content": content}, "finish_reason": finish_reason}
    return "data: " + json.dumps({"choices": [choice]}, ensure_ascii=False) + "\n\n"


def model_chunk(content=None, reasoning=None, finish_reason=None):
    """One "data:" line of an OpenAI-compatible model's stream, as the service's chat relay reads it."""
    delta = {}
    if content is not None:
        delta["content"] = content
    if reasoning is not None:
        delta["reasoning_content"] = reasoning
    choice = {"index": 0, "delta": delta, "finish_reason": finish_reason}
    return "data: " + json.dumps({"choices": [choice]}, ensure_ascii=False) + "\n\n"


class ChatServer:
    """A scripted chat-completion service: each POST to /v1/chat/completions takes the next script, a list of
    (seconds to wait, text to send) pieces of an event stream. It records the bodies it received and whether the
    client went away before the script ended."""

    def __init__(self):
        self.scripts = queue.Queue()
        self.bodies = []
        self.hung_up = threading.Event()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                server.bodies.append(self.rfile.read(length).decode("utf-8"))
                script = server.scripts.get_nowait() if not server.scripts.empty() else []
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream; charset=utf-8")
                self.send_header("Cache-Control", "no-cache")
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    for delay, text in script:
                        time.sleep(delay)
                        self.wfile.write(text.encode("utf-8"))
                        self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    server.hung_up.set()
                self.close_connection = True

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def script(self, pieces):
        self.scripts.put(pieces)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class App:
    """The velmora executable on the virtual display, found in the accessibility tree by its process id."""

    def __init__(self, service, name):
        self.service = service
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="app-", dir=WORK)
        self.console_path = os.path.join(self.dir, "console.log")
        self.opened_path = os.path.join(self.dir, "opened-links.txt")
        # A stand-in for the browser: records what the app asks the desktop to open.
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_path)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env = dict(os.environ)
        self.env.update({
            "PATH": bin_dir + ":" + os.environ["PATH"],
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "zh_CN.UTF-8",
            "TZ": "Asia/Shanghai",
        })
        for key in ("ACCOUNT", "CHAT", "PRODUCT", "UPDATE"):
            self.env["VELMORA_%s_BASE_URL" % key] = service.url
        self.env["VELMORA_APP_DOWNLOAD_URL"] = service.url + "/download/"
        self.process = None
        self.root = None
        self.shots = 0
        # Every journey starts as a first run: no preferences, nothing in the credential store.
        for key in ("session_token", "user_password"):
            subprocess.run(["secret-tool", "clear", "server", CREDENTIAL_SERVICE, "user", key], check=False)
        if os.path.exists(preference_file()):
            os.remove(preference_file())

    # Process ---------------------------------------------------------------------------------------------------

    def start(self, *args, first_page="首页"):
        """Starts the app with args and waits for first_page (a page tab's name) to show."""
        self.console = open(self.console_path, "a")
        self.process = subprocess.Popen([APP, *args], env=self.env, stdout=self.console, stderr=subprocess.STDOUT)
        self.root = wait_until("the app's window in the accessibility tree", self._find_frame, timeout=30)
        wait_until("the first page", lambda: self.find(name=first_page, role=pyatspi.ROLE_PAGE_TAB, timeout=0))
        return self

    def _find_frame(self):
        if self.process.poll() is not None:
            raise JourneyFailure("the app exited with %s\n%s" % (self.process.returncode, self.console_text()))
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.process.pid and app.childCount > 0:
                    return app
            except Exception:
                continue
        return None

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None
            self.console.close()

    def console_text(self):
        with open(self.console_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def opened_links(self):
        if not os.path.exists(self.opened_path):
            return []
        with open(self.opened_path) as f:
            return [line.strip() for line in f if line.strip()]

    # The accessibility tree --------------------------------------------------------------------------------------

    def nodes(self):
        """Every showing node of the window, depth first."""
        out = []

        def walk(node):
            for child in node:
                if child is None:
                    continue
                try:
                    if not child.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                except Exception:
                    continue
                out.append(child)
                walk(child)

        walk(self.root)
        return out

    def find_all(self, name=None, role=None, contains=None):
        found = []
        for node in self.nodes():
            try:
                if role is not None and node.getRole() not in (role if isinstance(role, tuple) else (role,)):
                    continue
                if name is not None and node.name != name:
                    continue
                if contains is not None and contains not in (node.name or ""):
                    continue
                found.append(node)
            except Exception:
                continue
        return found

    @staticmethod
    def first_showing(found):
        """Of several nodes, the first with an area on screen (a closing popup's button keeps its name but not its
        area), else the first."""
        for node in found:
            try:
                ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if ext.width > 0 and ext.height > 0:
                    return node
            except Exception:
                continue
        return found[0] if found else None

    def find(self, name=None, role=None, contains=None, timeout=10.0):
        """The first showing node with that name (and role), waiting for it."""
        what = "%r (%s)" % (name or contains, role if role is not None else "any role")
        if timeout == 0:
            return self.first_showing(self.find_all(name, role, contains))
        return wait_until(what, lambda: self.first_showing(self.find_all(name, role, contains)), timeout)

    def shows(self, text):
        return bool(self.find_all(name=text))

    def texts(self):
        return [n.name for n in self.nodes() if n.name]

    def wait_text(self, text, timeout=10.0):
        return self.find(name=text, timeout=timeout)

    def wait_gone(self, text, timeout=10.0):
        wait_until("%r to disappear" % text, lambda: not self.shows(text), timeout)

    # Real input --------------------------------------------------------------------------------------------------

    def center(self, node):
        ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if ext.width <= 0 or ext.height <= 0:
            raise JourneyFailure("%r has no area on screen" % node.name)
        return ext.x + ext.width // 2, ext.y + ext.height // 2

    def click_at(self, x, y):
        # "--sync" waits for the pointer to move, so it must not already be there: step beside the target first.
        subprocess.run(["xdotool", "mousemove", str(x + 1), str(y)], check=True)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)

    def click(self, name=None, role=None, node=None, timeout=10.0):
        """Clicks the middle of a control found by name (and role). Qt 6.4 does not tell AT-SPI whether a Qt Quick
        control is enabled, so journeys check a disabled control by pressing it and seeing nothing happen."""
        if node is None:
            node = self.find(name=name, role=role, timeout=timeout)
        x, y = self.settled_center(node, timeout)
        self.click_at(x, y)
        return node

    def settled_center(self, node, timeout=10.0):
        """The control's middle once it has stopped moving (pages and dialogs slide and fade in)."""
        last = [None]

        def still():
            now = self.center(node)
            moved = now != last[0]
            last[0] = now
            return None if moved else now

        return wait_until("%r to stop moving" % node.name, still, timeout, interval=0.15)

    def drag(self, x, y, dy, steps=12):
        """Presses at (x, y), moves dy pixels down in steps and releases: a pull gesture."""
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1"], check=True)
        for i in range(1, steps + 1):
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y + dy * i // steps)], check=True)
            time.sleep(0.02)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(keys), check=True)

    def fill(self, label, text):
        """Clicks the field named label, selects what it holds and types text over it."""
        field = wait_until("the field labelled %r" % label, lambda: self.field(label))
        self.click(node=field)
        self.key("ctrl+a")
        self.type(text)
        wait_until("%r to hold %d characters" % (label, len(text)), lambda: self.text_length(field) == len(text))
        return field

    def field(self, label):
        """The input field under the visible label (a password field carries no name of its own)."""
        nodes = self.nodes()
        for i, node in enumerate(nodes):
            try:
                if node.getRole() == pyatspi.ROLE_LABEL and node.name == label:
                    for after in nodes[i + 1:]:
                        if after.getRole() in FIELD:
                            return after
            except Exception:
                continue
        return None

    def focused(self, node):
        try:
            return node.getState().contains(pyatspi.STATE_FOCUSED)
        except Exception:
            return False

    def text_length(self, field):
        try:
            return field.queryText().characterCount
        except Exception:
            return None

    def field_text(self, field):
        try:
            t = field.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return None

    def screenshot(self, label):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.shots += 1
        path = os.path.join(ARTIFACTS, "%s-%02d-%s.png" % (self.name, self.shots, label))
        subprocess.run(["import", "-window", "root", path], check=False)
        return path


def preference_file():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "Quorlet", "VELMORA.conf")


def preferences_text():
    path = preference_file()
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


def keyring_secret(key):
    """The credential-store entry the app keeps under key, or None."""
    done = subprocess.run(["secret-tool", "lookup", "server", CREDENTIAL_SERVICE, "user", key],
                          capture_output=True, text=True)
    return done.stdout if done.returncode == 0 and done.stdout else None


def keep_artifacts(app, service):
    os.makedirs(ARTIFACTS, exist_ok=True)
    if app is not None:
        shutil.copy(app.console_path, os.path.join(ARTIFACTS, app.name + "-console.log"))
    if service is not None:
        shutil.copy(service.log_path, os.path.join(ARTIFACTS, (app.name if app else "service") + "-service.log"))
