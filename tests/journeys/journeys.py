"""Journeys of the home tab through the real window, against the real companion service with demo data.

    tests/journeys/run BUILD_DIR [JOURNEY ...]     (all journeys when none is named)
"""

import json
import os
import struct
import subprocess
import sys
import time
import traceback
import urllib.parse
import urllib.request
import zlib

import pyatspi

from harness import (DEMO_AUTH_CODE, DEMO_ENTERPRISE, DEMO_PASSWORD, DEMO_PHONE, FIELD, App, ChatServer, JourneyFailure, model_chunk,
                     Service, keep_artifacts, keyring_secret, preferences_text, sse_chunk, wait_until)

CATEGORIES = ["环保手续", "运维记录", "安全职卫", "治理工程档案", "环境检测报告", "各类上报表单"]


def check(condition, message):
    if not condition:
        raise JourneyFailure(message)


def status_text(app):
    """The header's sign-in text: the label just left of the avatar."""
    for name in ("未登录", "正在登录...", "已登录", DEMO_ENTERPRISE):
        if app.find_all(name=name, role=pyatspi.ROLE_LABEL):
            return name
    return None


def wait_status(app):
    return wait_until("the header's sign-in text", lambda: status_text(app))


def open_login_dialog(app):
    app.click(name="登录账号", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("登录到 VELMORA")


def sign_in_with_password(app, login, password):
    open_login_dialog(app)
    app.click(name="密码登录", role=pyatspi.ROLE_PAGE_TAB)
    app.fill("手机号", login)
    app.fill("密码", password)
    app.screenshot("login-dialog")
    # Enter in a field submits the form.
    app.key("Return")


def start_signed_in(app):
    """Starts the app and signs in to the demo enterprise with its authorization code and password."""
    app.start()
    sign_in_with_password(app, DEMO_AUTH_CODE, DEMO_PASSWORD)
    wait_until("the header to show the enterprise", lambda: status_text(app) == DEMO_ENTERPRISE)
    app.wait_gone("登录到 VELMORA")


def sign_out_through_sheet(app):
    app.click(name="账号", role=pyatspi.ROLE_PUSH_BUTTON)
    logout = app.find(name="退出登录")
    app.settled_center(logout)
    app.screenshot("user-sheet")
    app.click(node=logout)
    wait_until("the header to read 未登录", lambda: status_text(app) == "未登录")


def no_secret_leaked(app, *secrets):
    console = app.console_text()
    prefs = preferences_text()
    for secret in secrets:
        check(secret and secret not in console, "a secret appears in the console")
        check(secret and secret not in prefs, "a secret appears in the preference file")


# Journeys ------------------------------------------------------------------------------------------------------------


def journey_update_gate(service, app):
    """A newer version on the service holds the app behind a dialog that nothing closes or gets past."""
    service.admin("set-update", "--version-code", "47", "--text", "修复了已知问题\\n提升了稳定性")
    app.start()
    app.wait_text("发现新版本", timeout=20)
    check(app.shows("修复了已知问题\n提升了稳定性"), "the dialog does not show the service's text: %r" % app.texts())
    check(service.received("GET", "/updateinfotext.php"), "the app did not ask for the update text")
    app.screenshot("update-gate")

    # None of these may close the gate or act on the page under it: the keys, a click outside, a click on a tool
    # tile under the dialog, the products tab.
    app.key("Escape", "alt+Left", "Tab", "Tab")
    app.click_at(20, 400)
    app.click(name="中央文件库", role=pyatspi.ROLE_PUSH_BUTTON)
    app.click(name="产品", role=pyatspi.ROLE_PAGE_TAB)
    # Events are handled in order: once the button's link is out, everything before it has been handled.
    app.click(name="浏览器更新", role=pyatspi.ROLE_PUSH_BUTTON)
    wait_until("the download page to be opened", lambda: app.opened_links())
    check(app.opened_links() == [service.url + "/download/"], "opened %r" % app.opened_links())
    # The link leads to the service's download page, which names the new version.
    with urllib.request.urlopen(app.opened_links()[0], timeout=10) as page:
        text = page.read().decode("utf-8")
    check(">47<" in text and "修复了已知问题" in text, "the download page does not show version 47: %r" % text[:500])
    check(app.shows("发现新版本"), "the update dialog closed")
    check(not service.received("POST", "/harvane/product_api/get_products.php"), "the products tab opened")
    check(app.find_all(name="环保管理台账"), "the home screen under the gate was left")


def journey_password_sign_in(service, app):
    """Sign in with the password; the session lands in the keyring, never in the preference file."""
    app.start()
    check(wait_status(app) == "未登录", "the header reads %r before sign-in" % status_text(app))
    sign_in_with_password(app, DEMO_PHONE, DEMO_PASSWORD)
    wait_until("the header to show the enterprise", lambda: status_text(app) == DEMO_ENTERPRISE)
    app.wait_gone("登录到 VELMORA")
    check(service.received("POST", "/service_app_3/api/login.php"), "the service got no sign-in")
    app.screenshot("signed-in")

    token = keyring_secret("session_token")
    check(token, "the keyring holds no session token")
    check(keyring_secret("user_password") == DEMO_PASSWORD, "the keyring does not hold the remembered password")
    prefs = preferences_text()
    check(DEMO_PHONE in prefs, "the preference file lacks the phone number")
    no_secret_leaked(app, token, DEMO_PASSWORD)

    # The next start restores the session without asking: the stored token is checked with the service.
    app.stop()
    checks_before = service.count("GET", "/service_app_3/api/get_user_info.php")
    app.start()
    wait_until("the restored session", lambda: status_text(app) == DEMO_ENTERPRISE)
    check(not app.shows("登录到 VELMORA"), "the sign-in dialog opened on a restored session")
    app.screenshot("restored-session")
    check("AutoLogin: Session token validated successfully." in app.console_text(), "no session check at start")
    check(service.count("GET", "/service_app_3/api/get_user_info.php") == checks_before + 1,
          "the restored token was not checked with the service")

    sign_out_through_sheet(app)
    check(keyring_secret("session_token") is None, "sign-out left the session token in the keyring")
    check(keyring_secret("user_password") is None, "sign-out left the password in the keyring")
    prefs = preferences_text()
    check(DEMO_PHONE not in prefs, "sign-out left the user in the preference file")
    check(service.received("POST", "/service_app_3/api/logout.php"), "the service got no sign-out")
    app.stop()
    requests_before = len(service.requests())
    app.start()
    check(wait_status(app) == "未登录", "a signed-out user is signed in again at the next start")
    asked = [r for r in service.requests()[requests_before:] if "/service_app_3/" in r]
    check(not asked, "a signed-out start asked the account service: %r" % asked)


def journey_code_sign_in(service, app):
    """Sign in with a verification code that the service sent to the phone."""
    app.start()
    open_login_dialog(app)
    check(app.find(name="验证码", role=FIELD), "the dialog does not open on the code form")
    # The phone field has the keyboard when the dialog opens.
    app.type(DEMO_PHONE)
    wait_until("the phone typed without a click", lambda: app.text_length(app.field("手机号")) == len(DEMO_PHONE))
    app.click(name="发送验证码", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("验证码已发送")
    code = wait_until("the code in the service's outbox", lambda: service.latest_code(DEMO_PHONE))
    # During the countdown the button sends nothing (checked once the sign-in, pressed later, has gone through).
    app.click(node=app.find(contains="s 后重发", role=pyatspi.ROLE_PUSH_BUTTON))
    app.fill("验证码", code)
    app.click(name="登录", role=pyatspi.ROLE_PUSH_BUTTON)
    wait_until("the header to show the enterprise", lambda: status_text(app) == DEMO_ENTERPRISE)
    check(service.received("POST", "/service_app_3/api/login_with_code.php"), "the service got no code sign-in")
    check(service.count("POST", "/service_app_3/api/send_verification_code.php") == 1,
          "the send button sent again during its countdown")
    token = keyring_secret("session_token")
    check(token, "the keyring holds no session token")
    no_secret_leaked(app, token)


def journey_archive_and_maintenance(service, app):
    """Each ledger tile opens its archive page; 维护 opens the maintenance list, whose rows open the archive."""
    app.start()
    # Signed out, a tile and "维护" do nothing; the sign-in dialog opened after them shows they have been handled.
    app.click(name="运维记录", role=pyatspi.ROLE_PUSH_BUTTON)
    app.click(name="维护", role=pyatspi.ROLE_PUSH_BUTTON)
    open_login_dialog(app)
    check(not app.find_all(name="运维记录", role=pyatspi.ROLE_LABEL), "a signed-out tile opened a page")
    check(not app.shows("维护 - 环保管理台账"), "维护 opened the maintenance page signed out")
    app.key("Escape")
    app.wait_gone("登录到 VELMORA")

    sign_in_with_password(app, DEMO_AUTH_CODE, DEMO_PASSWORD)
    wait_until("the header to show the enterprise", lambda: status_text(app) == DEMO_ENTERPRISE)
    app.wait_gone("登录到 VELMORA")
    back_ways = ["button", "alt+Left", "Escape"]
    for i, title in enumerate(CATEGORIES):
        app.click(name=title, role=pyatspi.ROLE_PUSH_BUTTON)
        app.find(name=title, role=pyatspi.ROLE_LABEL)  # the page's title
        back = app.find(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
        if i == 0:
            app.screenshot("archive-page")
        way = back_ways[i % len(back_ways)]
        if way == "button":
            app.click(node=back)
        else:
            app.key(way)
        # The page has gone (its title label) and the home screen is back.
        wait_until("the archive page to close", lambda: not app.find_all(name=title, role=pyatspi.ROLE_LABEL))
        wait_until("the home screen again", lambda: app.find_all(name="人工智能管理"))

    # The AI expert row opens the chat page, which the back arrow leaves.
    app.click(name="AI 环保专家", role=pyatspi.ROLE_LIST_ITEM)
    app.wait_gone("环保管理台账")
    app.click(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("环保管理台账")

    # By keyboard: Tab to the first tile, Enter opens it.
    tile = app.find(name="环保手续", role=pyatspi.ROLE_PUSH_BUTTON)
    wait_until("Tab to reach the first tile", lambda: app.key("Tab") or app.focused(tile), timeout=15, interval=0.2)
    app.key("Return")
    app.find(name="环保手续", role=pyatspi.ROLE_LABEL)
    app.key("alt+Left")
    wait_until("the archive page to close", lambda: not app.find_all(name="环保手续", role=pyatspi.ROLE_LABEL))

    app.click(name="维护", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("维护 - 环保管理台账")
    rows = [node.name for node in app.find_all(role=pyatspi.ROLE_LIST_ITEM) if node.name in CATEGORIES]
    check(rows == CATEGORIES, "the maintenance rows read %r" % rows)
    app.screenshot("maintenance")
    app.click(name="治理工程档案", role=pyatspi.ROLE_LIST_ITEM)
    app.find(name="治理工程档案", role=pyatspi.ROLE_LABEL)
    app.key("alt+Left")
    app.wait_text("维护 - 环保管理台账")
    app.key("alt+Left")
    wait_until("the home screen again", lambda: app.find_all(name="人工智能管理"))
    check("TypeError" not in app.console_text(), "the console shows a TypeError")


def journey_find_account(service, app):
    """Recover the enterprise account onto a new phone, then sign in with the new password."""
    new_phone, new_password = "13900000001", "newpass123"
    app.start()
    open_login_dialog(app)
    app.click(name="找回企业账号", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("企业授权码")
    app.fill("企业授权码", DEMO_AUTH_CODE)
    # Tab moves on to the next field in reading order.
    app.key("Tab")
    app.type(new_phone)
    wait_until("the phone typed after Tab", lambda: app.text_length(app.field("登录手机号")) == len(new_phone))
    app.click(name="发送验证码", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("验证码已发送至新手机号")
    code = wait_until("the code in the service's outbox", lambda: service.latest_code(new_phone))
    app.fill("验证码", code)
    app.fill("新密码", new_password)
    app.fill("确认新密码", new_password)
    app.screenshot("find-account")
    # Enter in a field submits. While the answer is on its way, Escape does not close the dialog: the outcome is
    # shown where it was asked for. (The eye button pressed after it shows that Escape has been handled.)
    service.freeze()
    try:
        app.key("Return", "Escape")
        eye = app.find(name="显示新密码", role=pyatspi.ROLE_PUSH_BUTTON)
        app.click(node=eye)
        app.find(name="隐藏新密码", role=pyatspi.ROLE_PUSH_BUTTON)
        check(app.shows("找回企业账号"), "Escape closed the dialog while the recovery was being sent")
    finally:
        service.thaw()
    app.wait_text("账号信息更新成功！欢迎登录")
    app.wait_text("登录到 VELMORA")
    check(service.received("POST", "/service_app_3/api/find_account_update.php"), "the service got no recovery")
    check(status_text(app) == "未登录", "recovery signed the user in")

    app.click(name="密码登录", role=pyatspi.ROLE_PAGE_TAB)
    app.fill("手机号", new_phone)
    app.fill("密码", new_password)
    app.key("Return")
    wait_until("the header to show the enterprise", lambda: status_text(app) == DEMO_ENTERPRISE)
    no_secret_leaked(app, new_password, keyring_secret("session_token"))


def journey_products(service, app):
    """The products tab: series tabs over the cards, filtering, and a card's details with carousel and purchase."""
    app.start()
    app.click(name="产品", role=pyatspi.ROLE_PAGE_TAB)
    for tab in ("全部", "废气治理", "监测设备"):
        app.find(name=tab, role=pyatspi.ROLE_PAGE_TAB)
    for name in ("VM-S200 湿法脱硫塔", "VM-B100 布袋除尘器", "VM-M30 在线监测仪"):
        app.find(name=name, role=pyatspi.ROLE_PUSH_BUTTON)
    check(app.shows("¥118000.00") and app.shows("¥128000.00"), "the discounted and list prices are not shown")
    wait_until("the card images from the image proxy",
               lambda: service.count("GET", "/harvane/product_api/get_image.php") >= 3)
    app.screenshot("products")

    app.click(name="监测设备", role=pyatspi.ROLE_PAGE_TAB)
    app.wait_gone("VM-S200 湿法脱硫塔")
    check(app.shows("VM-M30 在线监测仪"), "the series shows the wrong products: %r" % app.texts())
    app.click(name="全部", role=pyatspi.ROLE_PAGE_TAB)
    card = app.find(name="VM-S200 湿法脱硫塔", role=pyatspi.ROLE_PUSH_BUTTON)

    # Pulling the grid down reloads the catalogue.
    loads = service.count("POST", "/harvane/product_api/get_products.php")
    x, y = app.settled_center(card)
    app.drag(x, y - 60, 260)
    wait_until("the pull to reload the catalogue",
               lambda: service.count("POST", "/harvane/product_api/get_products.php") == loads + 1)
    app.find(name="VM-S200 湿法脱硫塔", role=pyatspi.ROLE_PUSH_BUTTON)

    # A press on the card itself opens its details; Escape closes them.
    app.click(name="VM-B100 布袋除尘器", role=pyatspi.ROLE_PUSH_BUTTON)
    app.find(name="关闭", role=pyatspi.ROLE_PUSH_BUTTON)
    check(app.shows("VM-B100-64"), "the dialog lacks the card's model")
    app.key("Escape")
    app.wait_gone("VM-B100-64")

    app.click(name="查看详情：VM-S200 湿法脱硫塔", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("1 / 3")
    for text in ("主推产品", "可选型号", "VM-S200-10", "VM-S200-20", "图片详情", "技术参数"):
        check(app.shows(text), "the dialog lacks %r" % text)
    texts = app.texts()
    order = [texts.index(p) for p in ("脱硫效率", "液气比", "材质")]
    check(order == sorted(order), "the parameters are not in their sort order: %r" % texts)
    app.screenshot("product-details")
    app.click(name="下一张", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("2 / 3")
    app.click(name="上一张", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("1 / 3")
    app.click(name="上一张", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("3 / 3")  # wraps around to the last image

    app.click(name="立即购买", role=pyatspi.ROLE_PUSH_BUTTON)
    wait_until("the shop page to be opened", lambda: app.opened_links())
    check(app.opened_links() == ["http://127.0.0.1:8460/shop/1"], "opened %r" % app.opened_links())
    check(app.shows("3 / 3"), "the purchase closed the dialog")
    app.click(name="关闭", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_gone("3 / 3")


def answer_bubbles(app):
    return [n.name for n in app.find_all(role=pyatspi.ROLE_LIST_ITEM) if (n.name or "").startswith("回答：")]


def open_chat_signed_in(app, login):
    """Starts the app, signs in as the demo user (by phone or authorization code) and opens the AI expert's page;
    returns its question field."""
    app.start()
    sign_in_with_password(app, login, DEMO_PASSWORD)
    wait_until("the header to show the enterprise", lambda: status_text(app) == DEMO_ENTERPRISE)
    app.wait_gone("登录到 VELMORA")
    app.click(name="AI 环保专家", role=pyatspi.ROLE_LIST_ITEM)
    return app.find(name="输入问题", role=FIELD)


def journey_chat(service, app):
    """Questions go out by Enter and by the send button; answers stream in without their thinking; the stop button
    ends an answer; leaving the page mid-answer is safe and the next visit starts afresh."""
    chat = ChatServer()
    app.env["VELMORA_CHAT_BASE_URL"] = chat.url
    thinking = "internal reasoning"
    answer = "**Discharge permits** are renewed online with `form B`."
    chat.script([(0.3, ": keep-alive\n\n"), (0.3, sse_chunk("<thi")), (0.3, sse_chunk("nk>" + thinking)),
                 (0.3, sse_chunk(" more</think>**Discharge")), (0.3, sse_chunk(" permits** are renewed")),
                 (0.3, sse_chunk(" online with `form B`.")), (0.3, sse_chunk(finish_reason="stop"))])
    endless = [(0.2, sse_chunk("Step %d. " % i)) for i in range(300)]
    chat.script(endless)
    chat.script(endless)
    chat.script([(0.1, sse_chunk("Fresh answer")), (0.1, "data: [DONE]\n\n")])
    try:
        field = open_chat_signed_in(app, DEMO_AUTH_CODE)
        app.find(name="发送", role=pyatspi.ROLE_PUSH_BUTTON)

        # Enter with nothing typed sends nothing.
        app.click(node=field)
        app.key("Return")
        time.sleep(0.5)
        check(not chat.bodies and not answer_bubbles(app), "an empty question was sent")

        app.type("  How do I renew a discharge permit?  ")
        app.key("Return")
        wait_until("the question's bubble",
                   lambda: app.find_all(name="问题：How do I renew a discharge permit?", role=pyatspi.ROLE_LIST_ITEM))
        check(app.field_text(field) == "", "the input kept its text after sending: %r" % app.field_text(field))
        seen = []
        wait_until("the answer to finish", lambda: seen.append(answer_bubbles(app)) or
                   answer_bubbles(app) == ["回答：" + answer] and not app.find_all(name="停止生成"), timeout=15)
        check(any(b == ["回答：正在思考..."] for b in seen), "the thinking indicator never showed: %r" % seen)
        check(not any(thinking in name for names in seen for name in names), "thinking text was shown: %r" % seen)
        check(not any("<" in name for names in seen for name in names), "a partial tag was shown: %r" % seen)
        app.screenshot("answer")
        first = json.loads(chat.bodies[0], object_pairs_hook=list)
        check([k for k, _ in first] == ["user_prompt", "session_id", "user_id"], "body keys %r" % first)
        body = dict(first)
        check(body["user_prompt"] == "How do I renew a discharge permit?", "prompt %r" % body["user_prompt"])
        check(body["user_id"] == DEMO_PHONE, "user_id %r" % body["user_id"])

        # The send button; the stop button shows while the answer streams and ends it.
        app.click(node=field)
        app.type("Next steps?")
        app.click(name="发送", role=pyatspi.ROLE_PUSH_BUTTON)
        stop = app.find(name="停止生成", role=pyatspi.ROLE_PUSH_BUTTON, timeout=10)
        wait_until("visible answer text", lambda: any("Step 1." in b for b in answer_bubbles(app)))
        app.screenshot("streaming")
        app.click(node=stop)
        wait_until("the stop button to go", lambda: not app.find_all(name="停止生成"))
        stopped = answer_bubbles(app)[0]
        wait_until("the service to see the client hang up", chat.hung_up.is_set, timeout=5)
        time.sleep(0.6)
        check(answer_bubbles(app)[0] == stopped, "the answer grew after stop")
        check(json.loads(chat.bodies[1])["session_id"] == body["session_id"], "the conversation id changed")

        # Leaving while an answer streams.
        app.click(node=field)
        app.type("One more?")
        app.key("Return")
        app.find(name="停止生成", role=pyatspi.ROLE_PUSH_BUTTON, timeout=10)
        console_before = len(app.console_text())
        app.click(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
        app.wait_text("环保管理台账")
        time.sleep(1.0)
        check(app.process.poll() is None, "the app exited after leaving a streaming chat")
        later = app.console_text()[console_before:]
        check(not later.strip(), "the console printed after the chat was left: %r" % later)

        # A new visit: an empty conversation with a new id.
        app.click(name="AI 环保专家", role=pyatspi.ROLE_LIST_ITEM)
        field = app.find(name="输入问题", role=FIELD)
        check(not answer_bubbles(app), "the old conversation came back")
        app.click(node=field)
        app.type("Hello again")
        app.key("Return")
        app.find(name="回答：Fresh answer", role=pyatspi.ROLE_LIST_ITEM, timeout=10)
        check(json.loads(chat.bodies[3])["session_id"] != body["session_id"], "a new visit kept the conversation id")
        console = app.console_text()
        check("Stream finished with reason: stop" in console, "no finish line on the console")
        check("TypeError" not in console, "the console shows a TypeError")
    finally:
        chat.stop()


def journey_chat_relay(service, app):
    """The AI expert through the companion service: without a model it says the request failed; with one, the answer
    streams in without the model's reasoning, and the next question goes out with the conversation so far."""
    field = open_chat_signed_in(app, DEMO_PHONE)
    app.click(node=field)
    app.type("When is a discharge permit renewed?")
    app.key("Return")
    app.find(name="回答：[错误：请求失败 (503)]", role=pyatspi.ROLE_LIST_ITEM, timeout=10)
    check(service.received("POST", "/v1/chat/completions", 503), "the service did not refuse the question")
    app.click(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("环保管理台账")

    model = ChatServer()
    try:
        model.script([(0.2, model_chunk(reasoning="先查排污许可管理条例")), (0.2, model_chunk(reasoning="第十四条")),
                      (0.2, model_chunk(content="有效期届满前 60 日")), (0.2, model_chunk(content="提出延续申请。")),
                      (0.1, model_chunk(finish_reason="stop")), (0.1, "data: [DONE]\n\n")])
        model.script([(0.2, model_chunk(content="可以在全国排污许可证管理信息平台在线办理。")),
                      (0.1, model_chunk(finish_reason="stop"))])
        service.stop()
        service.start("--chat-upstream", model.url + "/v1", "--chat-model", "expert-test")
        app.click(name="AI 环保专家", role=pyatspi.ROLE_LIST_ITEM)
        field = app.find(name="输入问题", role=FIELD)
        app.click(node=field)
        app.type("When is a discharge permit renewed?")
        app.key("Return")
        seen = []
        wait_until("the relayed answer", lambda: seen.append(answer_bubbles(app)) or
                   answer_bubbles(app) == ["回答：有效期届满前 60 日提出延续申请。"] and not app.find_all(name="停止生成"),
                   timeout=15)
        check(not any("排污许可管理条例" in b for names in seen for b in names), "the reasoning was shown: %r" % seen)
        app.screenshot("relayed-answer")

        app.click(node=field)
        app.type("Can it be done online?")
        app.click(name="发送", role=pyatspi.ROLE_PUSH_BUTTON)
        app.find(name="回答：可以在全国排污许可证管理信息平台在线办理。", role=pyatspi.ROLE_LIST_ITEM, timeout=15)
        check(len(model.bodies) == 2, "the model was asked %d times" % len(model.bodies))
        messages = json.loads(model.bodies[1])["messages"]
        check([m["role"] for m in messages] == ["system", "user", "assistant", "user"], "sent %r" % messages)
        check(messages[1]["content"] == "When is a discharge permit renewed?" and
              messages[2]["content"] == "有效期届满前 60 日提出延续申请。" and messages[3]["content"] == "Can it be done online?",
              "the conversation sent to the model: %r" % messages)
        # The service logs a question once its answer has gone out whole, a moment after the app shows it.
        wait_until("the service to log both answers", lambda: service.count("POST", "/v1/chat/completions") == 2)
    finally:
        model.stop()


DEMO_DEVICES = ["1号排放口 氮氧化物", "1号排放口 颗粒物", "污水站 化学需氧量", "厂界噪声监测点"]


def journey_devices(service, app):
    """Signed in, the AI card lists the demo devices as chips, selects the first and draws its chart; a search
    narrows the chips and drops the hidden selection, and one that matches nothing says so; another chip loads its
    own chart."""
    start_signed_in(app)
    for name in DEMO_DEVICES:
        app.find(name=name, role=pyatspi.ROLE_PUSH_BUTTON, timeout=15)
    # The first device is selected by itself and its chart is drawn.
    app.find(name=DEMO_DEVICES[0] + " - 24小时运行情况", timeout=15)
    app.find(name=DEMO_DEVICES[0] + " - 24小时运行情况", role=pyatspi.ROLE_CHART, timeout=15)
    app.wait_text("状态: 正常")
    check(any(t.startswith("最近活跃: ") for t in app.texts()), "no latest activity line: %r" % app.texts())
    check(service.count("GET", "/service_app_3/api/get_ai_device_details.php") >= 1, "no chart request")
    app.screenshot("devices")

    # "详细记录": the detail dialog with its three charts and the on/off table; "关闭" closes it.
    app.click(name="详细记录", role=pyatspi.ROLE_PUSH_BUTTON)
    for title in ("最近 1 小时", "最近 3 小时", "最近 24 小时"):
        app.find(name=title, role=pyatspi.ROLE_CHART, timeout=15)
    app.wait_text("最近 14 天启停记录")
    app.wait_text("单位: mg/m³")
    check(app.find_all(name="开启") and app.find_all(name="关闭", role=pyatspi.ROLE_LABEL), "no on/off records shown")
    app.screenshot("device-details")
    app.click(name="关闭", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_gone("最近 14 天启停记录")

    # Another chip loads its own chart: the stopped device.
    details_before = service.count("GET", "/service_app_3/api/get_ai_device_details.php")
    app.click(name="污水站 化学需氧量", role=pyatspi.ROLE_PUSH_BUTTON)
    app.find(name="污水站 化学需氧量 - 24小时运行情况", role=pyatspi.ROLE_CHART, timeout=15)
    app.wait_text("状态: 停止")

    # A search narrows the chips; the selected device is hidden, so its chart goes. (ASCII: typing CJK through
    # the X server's key remapping is not reliable.)
    app.click(name="搜索设备名称", role=FIELD)
    app.type("1")
    wait_until("two chips left", lambda: [n for n in DEMO_DEVICES if app.find_all(name=n, role=pyatspi.ROLE_PUSH_BUTTON)]
               == DEMO_DEVICES[:2])
    wait_until("the chart to go", lambda: not app.find_all(role=pyatspi.ROLE_CHART))
    # A search that matches nothing says so, also to assistive technology.
    app.type("zz")
    app.find(name="未找到匹配的设备", timeout=10)
    check(not [n for n in DEMO_DEVICES if app.find_all(name=n, role=pyatspi.ROLE_PUSH_BUTTON)], "chips left")
    app.screenshot("devices-no-match")
    app.click(name="清除搜索", role=pyatspi.ROLE_PUSH_BUTTON)
    for name in DEMO_DEVICES:
        app.find(name=name, role=pyatspi.ROLE_PUSH_BUTTON)
    check(not app.find_all(role=pyatspi.ROLE_CHART), "a selection came back after clearing the search")

    # The offline device shows its status and its own chart.
    app.click(name="厂界噪声监测点", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("状态: 离线")
    app.find(name="厂界噪声监测点 - 24小时运行情况", role=pyatspi.ROLE_CHART, timeout=15)
    check(service.count("GET", "/service_app_3/api/get_ai_device_details.php") >= details_before + 2,
          "the chips did not load their charts")
    app.screenshot("offline-device")


def notifications(record):
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return [json.loads(line) for line in f if line.strip()]


def ingest_state(service, machine, sensor, state):
    csv = os.path.join(service.dir, "state-%s.csv" % state)
    with open(csv, "w") as f:
        f.write("%s,%s,%d,40,%s\n" % (machine, sensor, int(time.time()), state))
    service.admin("ingest", csv)


def journey_device_alerts(service, app):
    """Signed in, a running device that stops makes a desktop notification naming it (recorded by a stand-in for
    the desktop's notification service); activating it brings the home tab back with that device selected. The
    detail dialog's switch mutes the device's next change, and its export saves the last 7 days as a CSV file."""
    from gi.repository import Gio, GLib
    record = os.path.join(service.dir, "notifications.jsonl")
    stand_in = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notifications.py"),
                                 record])
    try:
        wait_until("the stand-in notification service", lambda: os.path.exists(record))
        app.env["VELMORA_DEVICE_WATCH_SECONDS"] = "2"
        start_signed_in(app)
        for name in DEMO_DEVICES:
            app.find(name=name, role=pyatspi.ROLE_PUSH_BUTTON, timeout=15)
        app.click(name="污水站 化学需氧量", role=pyatspi.ROLE_PUSH_BUTTON)
        app.find(name="污水站 化学需氧量 - 24小时运行情况", role=pyatspi.ROLE_CHART, timeout=15)
        time.sleep(3)  # the watch's baseline is taken

        ingest_state(service, "M-1001", "NOX-01", "off")
        told = lambda: [n for n in notifications(record) if "1号排放口 氮氧化物：正常 → 停止" in n["body"]]
        wait_until("a notification naming the stopped device", told, timeout=30)
        note = told()[0]
        check(note["summary"] == "设备状态变化" and note["app"] == "VELMORA", "the notification reads %r" % note)
        app.screenshot("alert-sent")

        # Activated from the products tab: the home tab comes back with the device selected.
        app.click(name="产品", role=pyatspi.ROLE_PAGE_TAB)
        wait_until("the products tab", lambda: not app.find_all(name="详细记录", role=pyatspi.ROLE_PUSH_BUTTON))
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.velmora.Test",
                      "Activate", GLib.Variant("(u)", (note["id"],)), None, Gio.DBusCallFlags.NONE, 5000, None)
        app.find(name="1号排放口 氮氧化物 - 24小时运行情况", role=pyatspi.ROLE_CHART, timeout=15)
        app.wait_text("状态: 停止")
        app.screenshot("alert-activated")

        # The detail dialog's switch mutes the device: its return to "正常" makes no notification.
        app.click(name="详细记录", role=pyatspi.ROLE_PUSH_BUTTON)
        app.wait_text("最近 14 天启停记录")
        switch = app.find(name="状态变化提醒")
        check(switch.getState().contains(pyatspi.STATE_CHECKED), "alerts are not on by default")
        app.click(node=switch)
        wait_until("the switch off", lambda: not switch.getState().contains(pyatspi.STATE_CHECKED))
        app.screenshot("alert-switch")
        before = len(notifications(record))
        ingest_state(service, "M-1001", "NOX-01", "on")
        time.sleep(6)  # three of the watch's rounds
        late = [n["body"] for n in notifications(record)[before:] if "1号排放口 氮氧化物" in n["body"]]
        check(not late, "a muted device was announced: %r" % late)
        # Switched on again, its next stop is told: the watch was looking all along.
        app.click(node=switch)
        wait_until("the switch on", lambda: switch.getState().contains(pyatspi.STATE_CHECKED))
        ingest_state(service, "M-1001", "NOX-01", "off")
        wait_until("the next stop told", lambda: len(told()) == 2, timeout=30)

        # Export of the last 7 days: the file arrives whole with its byte-order mark and header row.
        app.click(name="导出数据", role=pyatspi.ROLE_PUSH_BUTTON)
        app.wait_text("最近 30 天")
        app.screenshot("export-dialog")
        app.click(name="导出", role=pyatspi.ROLE_PUSH_BUTTON)
        today = time.strftime("%Y-%m-%d")
        week = time.strftime("%Y-%m-%d", time.localtime(time.time() - 6 * 86400))
        name = "1号排放口 氮氧化物_%s_%s.csv" % (week, today)
        app.wait_text("导出完成: " + name, timeout=30)
        path = os.path.join(os.environ["HOME"], "Downloads", "Tarnwick", "设备数据", name)
        check(os.path.isfile(path), "nothing saved at " + path)
        with open(path, "rb") as f:
            data = f.read()
        check(data.startswith("\ufeff时间,数值,单位,状态\r\n".encode()), "the export begins %r" % data[:60])
        check(data.count(b"\r\n") > 24 * 60, "the export holds %d lines" % data.count(b"\r\n"))
        check(service.count("GET", "/service_app_3/api/export_device_readings.php") == 1, "the service got no export")
        app.screenshot("exported")
    finally:
        stand_in.terminate()
        stand_in.wait(5)


def tiny_png(width=48, height=32):
    """A real PNG image: a teal rectangle."""
    raw = b"".join(b"\x00" + b"\x00\x96\x88" * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def list_rows(app):
    return [n.name for n in app.find_all(role=pyatspi.ROLE_LIST_ITEM) if n.name]


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True).stdout


def open_sheet(app, name):
    app.click(name=name, role=pyatspi.ROLE_LIST_ITEM)
    app.wait_text("扫描二维码进行访问")


def journey_archive_files(service, app):
    """The archive of an editable category: folders first, a sub-folder, upload through the file picker under a new
    name, move into a sub-folder and back to the root, download and open, the web link with its password, and an
    image preview."""
    documents = os.path.join(os.environ["HOME"], "Documents")
    os.makedirs(documents, exist_ok=True)
    picked = tiny_png()
    with open(os.path.join(documents, "site-photo.png"), "wb") as f:
        f.write(picked)
    start_signed_in(app)
    app.click(name="维护", role=pyatspi.ROLE_PUSH_BUTTON)
    app.click(name="环保手续", role=pyatspi.ROLE_LIST_ITEM)
    app.find(name="文件夹 环评", timeout=15)
    # The maintenance page's rows leave the tree once the archive page has slid in.
    wait_until("the maintenance list to go", lambda: not app.find_all(name="运维记录", role=pyatspi.ROLE_LIST_ITEM))
    rows = list_rows(app)
    folders = [i for i, name in enumerate(rows) if name.startswith("文件夹 ")]
    check(folders and folders == list(range(len(folders))) and len(rows) > len(folders),
          "folders are not listed before files: %r" % rows)
    check("环保手续清单.txt" in rows, "the root file is missing: %r" % rows)
    app.screenshot("archive-root")

    # A sub-folder opens as its own page; back on the root, the list is fetched again.
    lists_before = service.count("GET", "/service_app_3/api/list_files.php")
    app.click(name="文件夹 环评", role=pyatspi.ROLE_LIST_ITEM)
    app.find(name="环保手续 / 环评", role=pyatspi.ROLE_LABEL)
    app.find(name="环境影响报告书.pdf", role=pyatspi.ROLE_LIST_ITEM)
    check("环保手续清单.txt" not in list_rows(app), "the sub-folder lists a root file")
    app.click(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
    wait_until("the root page again", lambda: not app.find_all(name="环保手续 / 环评", role=pyatspi.ROLE_LABEL))
    wait_until("the root to refresh on return",
               lambda: service.count("GET", "/service_app_3/api/list_files.php") >= lists_before + 2)

    # Pull-to-refresh fetches the listing again.
    lists_before = service.count("GET", "/service_app_3/api/list_files.php")
    x, y = app.settled_center(app.find(name="文件夹 排污许可", role=pyatspi.ROLE_LIST_ITEM))
    app.drag(x, y, 220)
    wait_until("the pull to refresh the list",
               lambda: service.count("GET", "/service_app_3/api/list_files.php") > lists_before)

    # The sub-folder menu opens the picker for that sub-folder; closing the picker uploads nothing.
    app.click(name="上传到其它子文件夹", role=pyatspi.ROLE_PUSH_BUTTON)
    app.click(name='上传到 "环评"')
    app.find(name="选择要上传的文件", role=pyatspi.ROLE_DIALOG)
    app.click(name="取消", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("已取消选择文件")
    check(service.count("POST", "/service_app_3/api/upload_file.php") == 0, "a closed picker uploaded something")

    # Upload through the file picker, under a new name.
    app.click(name="上传文件到 环保手续", role=pyatspi.ROLE_PUSH_BUTTON)
    app.click(name="site-photo.png", role=pyatspi.ROLE_LABEL)
    app.click(name="打开", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("重命名文件 (可选)")
    app.wait_text('后缀 ".png" 将自动保留')
    field = app.find(name="新文件名", role=FIELD)
    check(app.field_text(field) == "site-photo", "the rename field holds %r" % app.field_text(field))
    app.screenshot("rename")
    app.click(node=field)
    app.key("ctrl+a")
    app.type("journey-photo")
    app.click(name="确定", role=pyatspi.ROLE_PUSH_BUTTON)
    app.find(name="journey-photo.png", role=pyatspi.ROLE_LIST_ITEM, timeout=15)
    app.wait_text("文件上传成功")
    check(service.count("POST", "/service_app_3/api/upload_file.php") == 1, "the service got no upload")

    # The sheet: the web link's QR code, the link, and the access password, copied to the clipboard.
    open_sheet(app, "journey-photo.png")
    app.find(name="二维码")
    link = app.field_text(app.find(name="访问链接"))
    check(link and "#/file-viewer/" in link, "the viewer link reads %r" % link)
    password = app.field_text(app.find(name="访问密码"))
    check(password, "the sheet shows no access password")
    app.screenshot("options-sheet")
    app.click(name="复制密码", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_text("密码已复制到剪贴板")
    wait_until("the password on the clipboard", lambda: clipboard() == password)

    # Move into a sub-folder, then back to the category root.
    app.key("Escape")
    app.wait_gone("扫描二维码进行访问")
    open_sheet(app, "journey-photo.png")
    app.click(name="移入子文件夹...", role=pyatspi.ROLE_LIST_ITEM)
    app.wait_text("选择目标子文件夹")
    app.screenshot("move-target")
    app.click(name="排污许可", role=pyatspi.ROLE_LIST_ITEM)
    wait_until("the move", lambda: service.count("POST", "/service_app_3/api/move_file.php") == 1)
    app.wait_text("文件移动成功")
    wait_until("the file to show its sub-folder",
               lambda: len(app.find_all(contains="(在 排污许可)", role=pyatspi.ROLE_LABEL)) == 2)
    open_sheet(app, "journey-photo.png")
    app.click(name="移至 环保手续 根目录", role=pyatspi.ROLE_LIST_ITEM)
    wait_until("the move back", lambda: service.count("POST", "/service_app_3/api/move_file.php") == 2)
    wait_until("the file at the root again",
               lambda: len(app.find_all(contains="(在 排污许可)", role=pyatspi.ROLE_LABEL)) == 1)

    # Download: the progress dialog, the saved copy, and the desktop's opener.
    open_sheet(app, "journey-photo.png")
    app.click(name="下载", role=pyatspi.ROLE_LIST_ITEM)
    app.wait_text("下载完成: journey-photo.png", timeout=20)
    saved = os.path.join(os.environ["HOME"], "Downloads", "Tarnwick", "环保手续", "journey-photo.png")
    check(os.path.isfile(saved), "nothing saved at " + saved)
    with open(saved, "rb") as f:
        check(f.read() == picked, "the saved copy differs from the uploaded file")
    wait_until("the saved file handed to the opener",
               lambda: any(link.endswith("/journey-photo.png") for link in app.opened_links()))
    app.screenshot("downloaded")

    # An image opens in the preview.
    open_sheet(app, "journey-photo.png")
    app.click(name="预览", role=pyatspi.ROLE_LIST_ITEM)
    app.find(name="下载原图", role=pyatspi.ROLE_PUSH_BUTTON, timeout=15)
    app.find(name="journey-photo.png", role=pyatspi.ROLE_IMAGE, timeout=15)
    check(not app.shows("图片加载失败"), "the preview failed")
    app.screenshot("image-preview")
    app.click(name="关闭", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_gone("下载原图")

    # An electronic document (OFD) opens with its application; a program is saved but never run: the snack says
    # so and only its folder is shown, also from the snack's button once the page has gone.
    folder = os.path.join(os.environ["HOME"], "Downloads", "Tarnwick", "环保手续")
    opened_paths = lambda: [urllib.parse.unquote(link).rstrip("/") for link in app.opened_links()]
    # Both are uploaded first, once the earlier download's snack has gone: its "打开" button would stand beside the
    # picker's.
    app.wait_gone("下载完成: journey-photo.png", timeout=30)
    names = ("许可证.ofd", "setup.exe")
    for name, data in zip(names, (b"OFD document", b"MZ stand-in program")):
        with open(os.path.join(documents, name), "wb") as f:
            f.write(data)
        app.click(name="上传文件到 环保手续", role=pyatspi.ROLE_PUSH_BUTTON)
        app.click(name=name, role=pyatspi.ROLE_LABEL)
        app.click(name="打开", role=pyatspi.ROLE_PUSH_BUTTON)
        app.wait_text("重命名文件 (可选)")
        app.click(name="确定", role=pyatspi.ROLE_PUSH_BUTTON)
        app.find(name=name, role=pyatspi.ROLE_LIST_ITEM, timeout=15)
    for name in names:
        open_sheet(app, name)
        app.click(name="下载", role=pyatspi.ROLE_LIST_ITEM)
    app.wait_text("下载完成: 许可证.ofd", timeout=20)
    wait_until("the document handed to the opener",
               lambda: any(path.endswith("/环保手续/许可证.ofd") for path in opened_paths()))
    app.wait_text("已保存，出于安全考虑未直接打开: setup.exe", timeout=20)
    check(os.path.isfile(os.path.join(folder, "setup.exe")), "the program was not saved")
    wait_until("the program's folder shown", lambda: opened_paths()[-1].endswith("/环保手续"))
    app.screenshot("program-withheld")
    shown_before = len(opened_paths())
    app.click(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
    app.wait_gone("上传文件到 环保手续")
    app.click(name="打开文件夹", role=pyatspi.ROLE_PUSH_BUTTON)
    wait_until("the snack's button to show the folder", lambda: len(opened_paths()) == shown_before + 1)
    check(opened_paths()[-1].endswith("/环保手续"), "the snack's button opened %r" % opened_paths()[-1])
    check(not any(path.endswith("setup.exe") for path in opened_paths()), "the program was handed to the opener")

    token = keyring_secret("session_token")
    check(token, "the keyring holds no session token")
    no_secret_leaked(app, token)


def type_into(app, field, text):
    """Types text over what the field holds. xdotool types a Chinese character by remapping a spare key, which the
    X server now and then drops under load: a field that does not end up holding the text is typed into again."""
    for _ in range(3):
        app.click(node=field)
        app.key("ctrl+a")
        app.type(text)
        try:
            wait_until("the field to hold %r" % text, lambda: app.field_text(field) == text, timeout=3)
            return
        except JourneyFailure:
            continue
    raise JourneyFailure("the field holds %r, not %r" % (app.field_text(field), text))


def journey_archive_search(service, app):
    """The archive search: from the maintenance page's field, "应急" finds the emergency plan with its category and
    sub-folder; its sheet shows the access password and its download lands in the file's own sub-folder. A query
    with no match says so; signed in, the home card's search action opens the same page, where files cannot be
    moved."""
    search = "/service_app_3/api/search_files.php"
    start_signed_in(app)
    app.click(name="维护", role=pyatspi.ROLE_PUSH_BUTTON)
    app.find(name="环保手续", role=pyatspi.ROLE_LIST_ITEM)
    app.screenshot("maintenance-search-field")
    app.click(name="搜索文件", role=FIELD)
    wait_until("the search page", lambda: not app.find_all(name="运维记录", role=pyatspi.ROLE_LIST_ITEM))
    field = app.find(name="搜索文件", role=FIELD)
    wait_until("the search field to take the keys", lambda: app.focused(field))
    type_into(app, field, "应急")
    app.find(name="突发环境事件应急预案.pdf", role=pyatspi.ROLE_LIST_ITEM, timeout=15)
    check(app.find_all(contains="环保手续 › 环境应急预案", role=pyatspi.ROLE_LABEL),
          "the result does not say where it lies: %r" % app.texts())
    check(service.count("GET", search) >= 1, "the service got no search")
    app.screenshot("search-results")

    open_sheet(app, "突发环境事件应急预案.pdf")
    password = app.field_text(app.find(name="访问密码"))
    check(password and len(password) == 6, "the sheet shows the access password %r" % password)
    check(app.find_all(name="移至 环保手续 根目录"), "the maintenance search offers no move")
    app.screenshot("search-sheet")
    app.click(name="下载", role=pyatspi.ROLE_LIST_ITEM)
    app.wait_text("下载完成: 突发环境事件应急预案.pdf", timeout=20)
    saved = os.path.join(os.environ["HOME"], "Downloads", "Tarnwick", "环保手续", "环境应急预案",
                         "突发环境事件应急预案.pdf")
    check(os.path.isfile(saved), "nothing saved at " + saved)
    with open(saved, "rb") as f:
        check(f.read(5) == b"%PDF-", "the saved copy is not the document")

    # Nothing found.
    searches = service.count("GET", search)
    type_into(app, field, "没有这样的文件")
    app.wait_text("未找到匹配的文件", timeout=15)
    check(service.count("GET", search) <= searches + 2, "each key sent a search: %d" % (service.count("GET", search) - searches))
    app.screenshot("search-no-match")

    # The home card's action opens the same page.
    app.click(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
    app.click(name="返回", role=pyatspi.ROLE_PUSH_BUTTON)
    app.click(name="搜索文件", role=pyatspi.ROLE_PUSH_BUTTON)
    field = app.find(name="搜索文件", role=FIELD)
    wait_until("the search field to take the keys", lambda: app.focused(field))
    type_into(app, field, "应急预案")
    open_sheet(app, "突发环境事件应急预案.pdf")
    check(not app.find_all(name="移至 环保手续 根目录"), "the home card's search offers a move")
    app.screenshot("search-from-home")


def journey_file_viewer_route(service, app):
    """Started on a web viewer link's route, the app shows the browser-only notice, with no way back."""
    app.start("--route", "/file-viewer/5", first_page="VELMORA 文件存档")
    app.wait_text("错误: 此页面仅限浏览器访问。")
    app.find(name="技术支持：Quorlet 智能科技有限公司")
    check(not app.find_all(name="返回", role=pyatspi.ROLE_PUSH_BUTTON), "the viewer page offers a way back")
    app.screenshot("file-viewer")


JOURNEYS = {name[len("journey_"):]: f for name, f in globals().items() if name.startswith("journey_")}


def run(name):
    service = Service()
    service.start()
    app = App(service, name)
    try:
        JOURNEYS[name](service, app)
        console = app.console_text()
        check("qrc:/" not in console, "the console shows a QML warning:\n" + console)
        print("PASS journey %s" % name, flush=True)
        return True
    except Exception:
        print("FAIL journey %s" % name, flush=True)
        traceback.print_exc()
        try:
            if app.process:
                print("shown: %r" % app.texts())
                print("screenshot: " + app.screenshot("failure"))
        except Exception:
            pass
        keep_artifacts(app, service)
        print("console:\n" + app.console_text())
        return False
    finally:
        app.stop()
        service.stop()


def main(names):
    unknown = [n for n in names if n not in JOURNEYS]
    if unknown:
        print("unknown journeys: %s (known: %s)" % (", ".join(unknown), ", ".join(JOURNEYS)))
        return 2
    results = [run(name) for name in (names or list(JOURNEYS))]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
