/*
 * Serves the browser page that opens one archived file with its access password. The page and
 * script go out unchanged; the script takes the file id from the link's fragment and posts it with
 * the password to open(), which checks the request's form, has check() judge the password, and
 * answers with the file's bytes or a JSON error. check() goes through three attempt limiters
 * before it reads the archive. The status tells the refusals apart: 415 or 400 for a malformed
 * request, 429 while locked, 403 for a wrong password or unknown file, 404 for a file missing on
 * disk.
 */
#include "viewer/viewer.h"

#include "archive/archive.h"
#include "common/crypto.h"
#include "db/shared_limits.h"
#include "http/api.h"

#include <ctime>
#include <iostream>

namespace velmora::server {

using namespace api;

namespace {

// The page's script tag and the script's fetch spell out /viewer themselves, so a change here must
// be made there too.
const std::string kBase = "/viewer";
// Ends in mid-sentence, after "please"; it is handed to each limiter's begin() in check().
const char* kLocked = "尝试次数过多，请 ";
// One message for both cases, "file does not exist or wrong password", so the text does not tell
// which it was.
const char* kRefused = "文件不存在或访问密码错误";

void pageHeaders(Response& res) {
    // Each source matches something the page does: 'self' lets viewer.js load and fetch
    // /viewer/open, and blob: lets the script show the received file through an object URL in an
    // img or iframe. form-action can be 'none' because the script cancels the form's own
    // submission and posts with fetch. A new kind of preview may need a source added here.
    res.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src blob:; "
                             "frame-src blob:; object-src blob:; connect-src 'self'; base-uri 'none'; "
                             "form-action 'none'; frame-ancestors 'none'");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Cache-Control", "no-cache");
}

// The script shows the "error" member to the user as it stands, so the message must be fit for the
// visitor to read.
void refuseJson(Response& res, int status, const std::string& message) {
    res.status = status;
    res.setBody(json({{"error", message}}).dump(), kJsonType);
    res.outcome = "refused: " + message;
}

// The page and its script, served as they are.
const char* const kPage = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>VELMORA 文件存档</title>
<style>
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; flex-direction: column; background: #f5f7f7; color: #212121;
       font-family: "Noto Sans CJK SC", "Microsoft YaHei", "PingFang SC", sans-serif; }
header { background: #b2dfdb; color: #004d40; padding: 16px 24px; font-size: 20px; font-weight: 600;
         box-shadow: 0 1px 3px rgba(0,0,0,.15); }
main { flex: 1; display: flex; justify-content: center; align-items: flex-start; padding: 32px 16px; }
.card { width: 100%; max-width: 1000px; background: #fff; border-radius: 12px; padding: 28px 32px;
        box-shadow: 0 1px 4px rgba(0,0,0,.12); }
h1 { font-size: 20px; margin: 0 0 8px; color: #00695c; word-break: break-all; }
.hint { color: #757575; margin: 0 0 20px; }
form { display: flex; gap: 12px; flex-wrap: wrap; }
input { flex: 1; min-width: 200px; font-size: 16px; padding: 10px 12px; border: 1px solid #b0bec5; border-radius: 8px; }
input:focus { outline: 2px solid #26a69a; border-color: transparent; }
button, .button { font-size: 16px; padding: 10px 22px; border: 0; border-radius: 8px; background: #00897b; color: #fff;
                  cursor: pointer; text-decoration: none; display: inline-block; }
button:disabled { background: #80cbc4; cursor: default; }
.error { color: #c62828; min-height: 1.4em; margin: 12px 0 0; }
.view { margin: 16px 0; text-align: center; }
.view img { max-width: 100%; max-height: 75vh; border-radius: 8px; }
.view iframe { width: 100%; height: 75vh; border: 1px solid #e0e0e0; border-radius: 8px; }
.view pre { text-align: left; white-space: pre-wrap; overflow-wrap: anywhere; max-height: 75vh; overflow: auto;
            margin: 0; padding: 12px; background: #fafafa; border: 1px solid #e0e0e0; border-radius: 8px;
            font: 14px/1.5 ui-monospace, "Noto Sans Mono CJK SC", monospace; }
.meta { color: #757575; margin: 0 0 12px; }
footer { background: #eeeeee; color: #757575; font-size: 12px; text-align: center; padding: 12px; }
[hidden] { display: none !important; }
</style>
</head>
<body>
<header>VELMORA 文件存档</header>
<main>
<div class="card">
  <section id="ask">
    <h1>请输入访问密码</h1>
    <p class="hint" id="label">查看文件需要分享者提供的访问密码。</p>
    <form id="form" autocomplete="off">
      <input id="password" type="password" maxlength="64" placeholder="访问密码" aria-label="访问密码" required>
      <button id="open" type="submit">查看文件</button>
    </form>
    <p class="error" id="error" role="alert"></p>
  </section>
  <section id="shown" hidden>
    <h1 id="name"></h1>
    <p class="meta" id="meta"></p>
    <div class="view" id="view"></div>
    <a class="button" id="download" href="#">下载文件</a>
  </section>
</div>
</main>
<footer>技术支持：Quorlet 智能科技有限公司</footer>
<script src="/viewer/viewer.js"></script>
</body>
</html>
)html";

// The id comes from the URL fragment, which browsers do not send to the server:
// "#/file-viewer/a/42" gives "42". At most 18 digits match, which fits an int64_t, and the id
// stays a string because open() accepts no number and JavaScript loses precision above 2^53. A new
// fragment resets the page and revokes the last object URL, so the old file's memory can be freed.
// The view follows the answer's Content-Type, with the name's ending as a second hint for text; a
// text of exactly 2097152 bytes is still shown inline.
const char* const kScript = R"js('use strict';
(function () {
  var ask = document.getElementById('ask');
  var form = document.getElementById('form');
  var password = document.getElementById('password');
  var button = document.getElementById('open');
  var error = document.getElementById('error');
  var shown = document.getElementById('shown');
  var shownUrl = null;

  function fileId() {
    var match = /^#\/file-viewer\/(?:.*\/)?(\d{1,18})$/.exec(location.hash);
    return match ? match[1] : null;
  }

  function showError(text) {
    error.textContent = text;
  }

  function formatSize(bytes) {
    if (bytes < 1024) return bytes + ' B';
    if (bytes < 1048576) return (bytes / 1024).toFixed(1) + ' KB';
    return (bytes / 1048576).toFixed(1) + ' MB';
  }

  function reset() {
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = null;
    shown.hidden = true;
    ask.hidden = false;
    password.value = '';
    showError('');
    var id = fileId();
    form.hidden = !id;
    if (!id) showError('链接无效：缺少文件编号。请重新扫描二维码。');
  }

  // Text files up to this size are shown inline; larger ones are offered for download only.
  var TEXT_LIMIT = 2 * 1048576;

  function isText(name, type) {
    return /^text\//.test(type) || /\.(txt|csv|md|log)$/i.test(name);
  }

  // UTF-8 when the bytes are valid UTF-8, otherwise GB18030 (common in Chinese documents).
  function decodeText(buffer) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(buffer);
    } catch (e) {
      return new TextDecoder('gb18030').decode(buffer);
    }
  }

  function show(name, type, blob) {
    shownUrl = URL.createObjectURL(blob);
    var view = document.getElementById('view');
    view.textContent = '';
    document.getElementById('name').textContent = name;
    document.getElementById('meta').textContent = formatSize(blob.size);
    if (/^image\/(png|jpeg|gif|bmp|webp)$/.test(type)) {
      var img = document.createElement('img');
      img.alt = name;
      img.src = shownUrl;
      view.appendChild(img);
    } else if (type === 'application/pdf') {
      var frame = document.createElement('iframe');
      frame.title = name;
      frame.src = shownUrl;
      view.appendChild(frame);
    } else if (isText(name, type) && blob.size <= TEXT_LIMIT) {
      // Always as text, never as markup.
      var pre = document.createElement('pre');
      pre.setAttribute('aria-label', name);
      view.appendChild(pre);
      blob.arrayBuffer().then(function (buffer) {
        pre.textContent = decodeText(buffer);
      });
    } else {
      var note = document.createElement('p');
      note.className = 'hint';
      note.textContent = isText(name, type) ? '文件较大，请下载后查看。' : '此文件类型不支持在线预览，请下载后查看。';
      view.appendChild(note);
    }
    var download = document.getElementById('download');
    download.href = shownUrl;
    download.download = name;
    ask.hidden = true;
    shown.hidden = false;
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    var id = fileId();
    if (!id || !password.value) return;
    button.disabled = true;
    showError('');
    fetch('/viewer/open', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id: id, password: password.value }),
      cache: 'no-store',
      credentials: 'omit'
    }).then(function (response) {
      if (!response.ok) {
        return response.json().then(function (body) {
          showError(body && body.error ? body.error : '打开文件失败 (' + response.status + ')');
        }, function () {
          showError('打开文件失败 (' + response.status + ')');
        });
      }
      var type = (response.headers.get('Content-Type') || '').split(';')[0].trim();
      var name = decodeURIComponent(response.headers.get('X-File-Name') || 'file');
      return response.blob().then(function (blob) { show(name, type, blob); });
    }).catch(function () {
      showError('网络错误，请稍后重试。');
    }).then(function () {
      button.disabled = false;
    });
  });

  window.addEventListener('hashchange', reset);
  reset();
})();
)js";

} // namespace

// The three differ in what they count by: file and address together, file alone, address alone.
// The first allows 5 against 100 for a file from everywhere, so one address is locked out long
// before it can lock the file for others. Each has its own name for its attempts in the archive's
// data.
Viewer::Viewer(Archive& archive)
    : m_archive(archive),
      m_byFileAndAddress({5, 60, 3600, 3600}, sharedAttempts(archive.data(), "viewer-file-address")),
      m_byFile({100, 60, 3600, 3600, false}, sharedAttempts(archive.data(), "viewer-file")),
      m_byAddress({20, 60, 3600, 3600, false}, sharedAttempts(archive.data(), "viewer-address")) {}

void Viewer::addRoutes(http::Server& server) {
    auto page = [](http::Request&, Response& res) {
        res.setBody(kPage, "text/html; charset=utf-8");
        pageHeaders(res);
    };
    // Both spellings serve the same page; its script is linked by an absolute path, so it loads
    // from either.
    server.get(kBase, page);
    server.get(kBase + "/", page);
    server.get(kBase + "/viewer.js", [](http::Request&, Response& res) {
        res.setBody(kScript, "text/javascript; charset=utf-8");
        pageHeaders(res);
    });
    // The handler keeps this pointer, so the viewer must outlive the server's use of its routes.
    server.post(kBase + "/open", 4096, [this](http::Request& req, Response& res) { open(req, res); });
}

void Viewer::open(http::Request& req, Response& res) {
    // JSON only: another site's page cannot post a form here to spend a file's guesses.
    if (req.header("content-type").rfind("application/json", 0) != 0) {
        refuseJson(res, 415, "请求格式错误");
        return;
    }
    // With exceptions turned off, bad JSON gives a discarded value; is_object() is false for it,
    // so it ends in the 400 below and the member lookups are not reached.
    const json body = json::parse(req.body, nullptr, false);
    const bool wellFormed = body.is_object() && body.contains("id") && body["id"].is_string() &&
                            body.contains("password") && body["password"].is_string();
    if (!wellFormed) {
        refuseJson(res, 400, "请求格式错误");
        return;
    }
    int64_t id = 0;
    try {
        // A malformed id is refused before check() runs, so it costs no attempt.
        id = parseId(body["id"].get<std::string>());
    } catch (const ServiceError& e) {
        refuseJson(res, 400, e.what());
        return;
    }
    const std::string password = body["password"].get<std::string>();
    std::optional<Archive::SharedFile> shared;
    try {
        // An exception here means a lock and becomes 429; a wrong password comes back as an empty
        // optional and becomes 403.
        shared = check(id, password, req.address);
    } catch (const ServiceError& e) {
        refuseJson(res, 429, e.what());
        return;
    }
    if (!shared) {
        refuseJson(res, 403, kRefused);
        return;
    }
    // Taken from the file's name, not its content; the script picks the image, PDF or text view by
    // it.
    const std::string type = contentTypeFor(shared->file.name);
    // Reached only after the right password, so this 404 can say plainly that the file is gone.
    // The log gets the id alone, without name or password.
    if (!serveFile(res, shared->file.path, type)) {
        std::cerr << "file " << id << " is listed but missing on disk" << std::endl;
        refuseJson(res, 404, "文件不存在");
        return;
    }
    // Header values cannot carry Chinese characters reliably, so the name is percent-encoded; the
    // script undoes it with decodeURIComponent.
    res.headers.emplace_back("X-File-Name", percentEncode(shared->file.name));
    res.headers.emplace_back("Content-Disposition", contentDisposition(shared->file.name, true));
    // The file was released for one password entry, so the browser is told to keep no copy in its
    // cache.
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

std::optional<Archive::SharedFile> Viewer::check(int64_t id, const std::string& password, const std::string& address) {
    const int64_t now = int64_t(std::time(nullptr));
    // A locked limiter throws from begin(), so a locked caller gets no password comparison. One
    // time value serves the whole check, so all three limiters judge the attempt by the same
    // second.
    AttemptLimiter::Attempt byAddress = m_byAddress.begin(address, now, kLocked);
    // Per file from one address, so that a stranger's guesses do not lock the file for its owners, and per file
    // from everywhere, at a much higher count, for guesses spread over many addresses.
    AttemptLimiter::Attempt byFileAndAddress =
        m_byFileAndAddress.begin(std::to_string(id) + '@' + address, now, kLocked);
    AttemptLimiter::Attempt byFile = m_byFile.begin(std::to_string(id), now, kLocked);
    std::optional<Archive::SharedFile> shared = m_archive.sharedFile(id);
    // Unknown files are refused like wrong passwords, after the same comparison: the answer does not tell which
    // ids exist.
    const std::string expected = shared ? shared->accessPassword : std::string();
    // The comparison stands first so that it runs for an unknown file as well; moving !shared
    // ahead would skip it. The last test refuses a file that has no password: an empty guess would
    // otherwise equal the empty expected value and open it.
    if (!equalInConstantTime(password, expected) || !shared || expected.empty()) {
        // A failure counts against all three: a wrong guess for file 42 from address A adds to
        // "42@A", to "42" and to "A".
        byFileAndAddress.fail(now);
        byFile.fail(now);
        byAddress.fail(now);
        return std::nullopt;
    }
    // This address's count for the file starts afresh; its failures on other files, and the file's from elsewhere,
    // stand.
    byFileAndAddress.succeed();
    return shared;
}

} // namespace velmora::server
