#!/usr/bin/env python3
"""The web viewer behind a file's QR link, used in a real browser (Debian's headless Chromium, driven through
chromedriver's WebDriver protocol): a wrong password is refused on the page, the right one shows the image.

    tests/web/viewer_in_browser.py BUILD_DIR
"""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

BUILD = os.path.abspath(sys.argv[1])
SERVER = os.path.join(BUILD, "server", "velmora-server")
ARTIFACTS = os.path.join(BUILD, "web-artifacts")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def call(method, url, body=None, headers=None):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    if body is not None and not isinstance(body, bytes):
        request.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.loads(response.read() or b"null")


def png(width, height, rgb):
    """A plain RGB picture."""
    def part(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + part(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            part(b"IDAT", zlib.compress(rows)) + part(b"IEND", b""))


def upload(base, token, name, data):
    boundary = "velmora-browser-test"
    body = b""
    for field, value in (("category", "环保手续"), ("rename", ""), ("folder", "")):
        body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (boundary, field, value)).encode()
    body += ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
             "Content-Type: image/png\r\n\r\n" % (boundary, name)).encode() + data + b"\r\n"
    body += ("--%s--\r\n" % boundary).encode()
    answer = call("POST", base + "/service_app_3/api/upload_file.php", body,
                  {"Authorization": "Bearer " + token, "Content-Type": "multipart/form-data; boundary=" + boundary})
    check(answer["status"] == "ok", "the upload was refused: %r" % answer)
    return answer["data"]["newFile"]


class Browser:
    def __init__(self, work):
        self.port = free_port()
        self.driver = subprocess.Popen(["chromedriver", "--port=%d" % self.port], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        wait_until("chromedriver", lambda: listening(self.port))
        self.url = "http://127.0.0.1:%d" % self.port
        options = {"binary": shutil.which("chromium"),
                   "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                            "--window-size=1100,800", "--user-data-dir=" + os.path.join(work, "profile")]}
        answer = call("POST", self.url + "/session",
                      {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": options}}})
        self.session = self.url + "/session/" + answer["value"]["sessionId"]

    def go(self, url):
        call("POST", self.session + "/url", {"url": url})

    def find(self, css):
        return call("POST", self.session + "/element", {"using": "css selector", "value": css})["value"][ELEMENT]

    def type(self, css, text):
        element = self.find(css)
        call("POST", self.session + "/element/%s/clear" % element, {})
        call("POST", self.session + "/element/%s/value" % element, {"text": text})

    def click(self, css):
        call("POST", self.session + "/element/%s/click" % self.find(css), {})

    def run(self, script):
        return call("POST", self.session + "/execute/sync", {"script": script, "args": []})["value"]

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        data = call("GET", self.session + "/screenshot")["value"]
        with open(os.path.join(ARTIFACTS, name), "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            call("DELETE", self.session)
        finally:
            self.driver.terminate()
            self.driver.wait(10)


def main():
    work = tempfile.mkdtemp(prefix="velmora-web-")
    service = browser = None
    try:
        db = os.path.join(work, "velmora.db")
        data = os.path.join(work, "files")
        subprocess.run([SERVER, "demo", "--db", db, "--data", data], check=True, capture_output=True)
        port = free_port()
        log = open(os.path.join(work, "service.log"), "w")
        service = subprocess.Popen([SERVER, "serve", "--db", db, "--data", data, "--listen", "127.0.0.1:%d" % port],
                                   stdout=log, stderr=subprocess.STDOUT)
        wait_until("the service", lambda: listening(port))
        base = "http://127.0.0.1:%d" % port
        token = call("POST", base + "/service_app_3/api/login.php",
                     {"phonenum": "13800000000", "password": "velmora123"})["data"]["sessionToken"]
        record = upload(base, token, "排放口现场照片.png", png(64, 48, (0, 137, 123)))
        password = record["access_password"]

        browser = Browser(work)
        # The link as the app makes it: the viewer's base URL, "/", then "#/file-viewer/" and the id.
        viewer = base + "/viewer/#/file-viewer/%d"
        browser.go(viewer % record["id"])
        wait_until("the password form", lambda: browser.run("return !document.getElementById('ask').hidden"))
        browser.type("#password", "WRONG1")
        browser.click("#open")
        error = wait_until("the refusal on the page",
                           lambda: browser.run("return document.getElementById('error').textContent"))
        check(error == "文件不存在或访问密码错误", "the page showed %r after a wrong password" % error)
        check(browser.run("return document.getElementById('shown').hidden"), "a wrong password showed the file")

        browser.type("#password", password)
        browser.click("#open")
        size = wait_until("the image", lambda: browser.run(
            "var img = document.querySelector('#view img');"
            "return img && img.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight] : null"))
        check(size == [64, 48], "the image shown is %r" % size)
        name = browser.run("return document.getElementById('name').textContent")
        check(name == "排放口现场照片.png", "the page names the file %r" % name)
        check(browser.run("return document.getElementById('download').download") == name,
              "the download link does not carry the file's name")
        check(password not in browser.run("return location.href"), "the password appeared in the address")
        browser.screenshot("viewer-image.png")

        # A PDF of the demo archive is shown inline, and so is a text file: as text, never as markup, in UTF-8 or
        # (when the bytes are not UTF-8) GB18030.
        listing = call("GET", base + "/service_app_3/api/list_files.php?category=%E7%8E%AF%E4%BF%9D%E6%89%8B%E7%BB%AD",
                       headers={"Authorization": "Bearer " + token})["data"]["files"]
        markup = "<b>粗体?</b><img src=x onerror=\"document.title='ran'\">\n排放浓度,12.5\n"
        uploaded = {
            "监测记录.csv": upload(base, token, "监测记录.csv", markup.encode("utf-8")),
            "旧台账.txt": upload(base, token, "旧台账.txt", "二〇一九年 排污许可证 台账\n".encode("gb18030")),
        }
        cases = [("环境影响报告书.pdf", "iframe", None), ("环保手续清单.txt", "pre", None),
                 ("监测记录.csv", "pre", markup), ("旧台账.txt", "pre", "二〇一九年 排污许可证 台账\n")]
        for name, shown, text in cases:
            entry = uploaded.get(name) or next(f for f in listing if f["name"] == name)
            browser.go(viewer % entry["id"])
            browser.run("location.reload()")
            wait_until("the password form", lambda: browser.run("return !document.getElementById('ask').hidden"))
            browser.type("#password", entry["access_password"])
            browser.click("#open")
            wait_until(name + " opened", lambda: browser.run("return !document.getElementById('shown').hidden"))
            element = browser.run("var e = document.querySelector('#view > *'); return e ? e.tagName.toLowerCase() : null")
            check(element == shown, "%s is shown as %r" % (name, element))
            check(browser.run("return document.getElementById('download').download") == name,
                  "%s cannot be downloaded under its name" % name)
            if shown == "iframe":
                check(browser.run("return document.querySelector('#view iframe').src.startsWith('blob:')"),
                      "the PDF is not shown from the fetched bytes")
                browser.screenshot("viewer-pdf.png")
            if shown == "pre":
                got = wait_until(name + " text", lambda: browser.run(
                    "return document.querySelector('#view pre').textContent || null"))
                if text is not None:
                    check(got == text, "%s shows %r" % (name, got))
                check(browser.run("return document.querySelector('#view pre').children.length") == 0,
                      "%s was read as markup" % name)
                check(browser.run("return document.title") != "ran", "a script in a text file ran")
        browser.screenshot("viewer-text.png")

        browser.go(base + "/viewer/#/file-viewer/")
        browser.run("location.reload()")
        notice = wait_until("the notice for a link without an id",
                            lambda: browser.run("return document.getElementById('error').textContent"))
        check("缺少文件编号" in notice, "a link without an id showed %r" % notice)

        browser.go(base + "/download/")
        version = browser.run("return document.getElementById('version').textContent")
        check(version.isdigit(), "the download page shows the version %r" % version)
        browser.screenshot("download-page.png")

        log.flush()
        with open(os.path.join(work, "service.log")) as f:
            text = f.read()
        check(password not in text, "the service logged the access password")
        check("POST /viewer/open 403" in text and "POST /viewer/open 200" in text,
              "the service did not see both tries")
        print("web viewer: wrong password refused, image shown, download page served")
    finally:
        if browser:
            browser.close()
        if service:
            service.terminate()
            service.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print("FAIL: %s" % e)
        sys.exit(1)
