// The sign-in and recovery dialogs' logic: field checks, the send button's countdown, refusals, success, and
// answers that arrive after the dialog has closed.
#include "services/http_client.h"
#include "support/auth_fixture.h"
#include "widgets/find_account_dialog.h"
#include "widgets/login_dialog.h"
#include "widgets/navigator.h"

#include <QSignalSpy>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

using LoginErrors = LoginDialogState::FieldErrors;
using FindErrors = FindAccountDialogState::FieldErrors;
// QTest::addColumn stores row values and QFETCH reads them back by metatype, so the two error
// structs are declared as metatypes before a data table uses them as columns.
Q_DECLARE_METATYPE(LoginErrors)
Q_DECLARE_METATYPE(FindErrors)

class TestDialogStates : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;

  private slots:
    // Runs before each test function and again before each data row, so scripted answers, recorded
    // requests and a signed-in session never carry over from one row to the next.
    void init() {
        // Set through a static call, not through the fixture, so a new fixture alone would not
        // reset it.
        HttpClient::setTimeLimitScale(1.0);
        f = std::make_unique<AuthFixture>();
    }
    // Runs after the test function has returned. States that are locals of a test are destroyed by
    // then, so the provider they were given outlives them.
    void cleanup() { f.reset(); }

    // The expected errors are in the order phone, password, code; an empty string means that field
    // passes.
    void loginChecks_data() {
        QTest::addColumn<bool>("codeForm");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<LoginErrors>("errors");
        // The phone is a single space and still counts as empty.
        QTest::newRow("code form empty") << true << " "
                                         << ""
                                         << "" << LoginErrors{"手机号不能为空", "", "验证码不能为空"};
        // This form also takes an authorization code in the phone field, hence the different
        // wording. The empty code brings no error because this form has no use for it.
        QTest::newRow("password form empty") << false << ""
                                             << ""
                                             << "" << LoginErrors{"手机号或授权码不能为空", "密码不能为空", ""};
        QTest::newRow("five characters") << true << "138"
                                         << ""
                                         << "12345" << LoginErrors{"", "", "验证码应为6位数字"};
        // Letters are accepted: six characters between outer spaces satisfy the check, which does
        // not insist on digits.
        QTest::newRow("six letters pass") << true << "138"
                                          << ""
                                          << " abcdef " << LoginErrors{};
        // Unlike the phone in the first row, a password made only of spaces counts as filled in.
        QTest::newRow("spaces are a password") << false << "AUTH"
                                               << "   "
                                               << "" << LoginErrors{};
        // The code "1" would be refused on the code form.
        QTest::newRow("password form ignores code") << false << "138"
                                                    << "pw"
                                                    << "1" << LoginErrors{};
    }
    void loginChecks() {
        QFETCH(bool, codeForm);
        QFETCH(QString, phone);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(LoginErrors, errors);
        QCOMPARE(LoginDialogState::validate(codeForm, phone, password, code), errors);
    }

    // One error per field, in the same order as the five inputs.
    void recoveryChecks_data() {
        QTest::addColumn<QStringList>("fields"); // auth code, phone, code, password, confirmation
        QTest::addColumn<FindErrors>("errors");
        QTest::newRow("all empty") << QStringList{"", "", "", "", ""}
                                   << FindErrors{"企业授权码不能为空", "登录手机号不能为空", "验证码不能为空",
                                                 "新密码不能为空", "确认密码不能为空"};
        // Both passwords are the same five characters, so only the length rule can fail and the
        // confirmation stays without an error.
        QTest::newRow("short password") << QStringList{"A", "139", "123456", "abcde", "abcde"}
                                        << FindErrors{"", "", "", "密码长度至少为6位", ""};
        // Both have six characters and differ in the last one; the error belongs to the
        // confirmation, not to the password.
        QTest::newRow("confirmation differs") << QStringList{"A", "139", "123456", "abcdef", "abcdeg"}
                                              << FindErrors{"", "", "", "", "两次输入的密码不一致"};
        QTest::newRow("code of five") << QStringList{"A", "139", "12345", "abcdef", "abcdef"}
                                      << FindErrors{"", "", "验证码应为6位数字", "", ""};
        // Passwords are trimmed like the sign-in form trims them.
        QTest::newRow("trailing space on one side")
            << QStringList{"A", "139", "123456", "abcdef ", "abcdef"} << FindErrors{};
        // Seven characters as typed, three once trimmed, so the minimum of six is not met.
        QTest::newRow("spaces do not count") << QStringList{"A", "139", "123456", "  abc  ", "  abc  "}
                                             << FindErrors{"", "", "", "密码长度至少为6位", ""};
    }
    void recoveryChecks() {
        QFETCH(QStringList, fields);
        QFETCH(FindErrors, errors);
        // The strings fill the argument's members by position, so the order in the rows must match
        // the order of its members.
        QCOMPARE(FindAccountDialogState::validate({fields[0], fields[1], fields[2], fields[3], fields[4]}), errors);
    }

    // Ticks are made by hand and the event loop never runs in between, so a minute's countdown is
    // checked at once and exactly.
    void countdown() {
        LoginDialogState state;
        ResendCountdown& c = state.countdown();
        QCOMPARE(state.sendButtonText(), QStringLiteral("发送验证码"));
        c.start();
        QCOMPARE(state.sendButtonText(), QStringLiteral("60s 后重发"));
        QVERIFY(!state.canSend());
        // Sixty ticks take the count from 60 to 0. Zero is still displayed and still blocks
        // sending; only the 61st tick ends the countdown.
        for (int i = 0; i < 60; ++i)
            c.tick();
        QCOMPARE(state.sendButtonText(), QStringLiteral("0s 后重发"));
        QVERIFY(!state.canSend());
        c.tick();
        QCOMPARE(state.sendButtonText(), QStringLiteral("发送验证码"));
        QVERIFY(state.canSend());
        QVERIFY(!c.running());
    }

    void codeRequests_data() {
        QTest::addColumn<bool>("recovery");
        QTest::newRow("sign-in") << false;
        QTest::newRow("recovery") << true;
    }
    // One scenario for both dialogs: no phone, a refused request, then an accepted one. Everything
    // but the phone setter and the send call goes through the shared base class.
    void codeRequests() {
        QFETCH(bool, recovery);
        LoginDialogState login;
        FindAccountDialogState find;
        // The cast gives both branches a common type; the two dialog classes have none of their
        // own for the conditional operator.
        CodeDialogState& state = recovery ? static_cast<CodeDialogState&>(find) : login;
        state.setAuth(&f->provider());
        QSignalSpy snacks(&state, &CodeDialogState::snackBar);
        auto send = [&] {
            if (recovery)
                find._sendFindAccountVerificationCode();
            else
                login._sendVerificationCode();
        };

        // No phone: a hint, nothing sent.
        send();
        // Checked without waiting: the hint has to be emitted before the send call returns.
        QCOMPARE(snacks.size(), 1);
        QCOMPARE(snacks[0][0].toString(), recovery ? QStringLiteral("请输入新手机号") : QStringLiteral("请输入手机号"));
        QVERIFY(f->server.requests().isEmpty());
        // In the sign-in row this shows that a missing phone is reported by the snack bar alone,
        // not as a field error.
        QVERIFY(login.phoneError().isEmpty());

        if (recovery)
            find.setProperty("newPhone", " 13900000000 ");
        else
            login.setPhone(" 13900000000 ");
        // Queued for one request, so the second send below gets its own answer.
        f->server.enqueue(f->path("/send_verification_code.php"), ScriptedResponse::error("请求过于频繁"));
        send();
        QVERIFY(state.isSendingCode());
        QTRY_VERIFY(!state.isSendingCode());
        QCOMPARE(state.errorMessage(), QStringLiteral("请求过于频繁"));
        // A refusal must not start the countdown, or the user would have to wait a minute before
        // trying again.
        QVERIFY(state.canSend());
        QCOMPARE(f->server.requests().last().body, QByteArray(R"({"phonenum":"13900000000"})"));

        f->server.enqueue(f->path("/send_verification_code.php"), ScriptedResponse::ok(QJsonValue()));
        send();
        QTRY_VERIFY(!state.isSendingCode());
        // The message left by the refusal is gone after the success.
        QVERIFY(state.errorMessage().isEmpty());
        QCOMPARE(state.sendButtonText(), QStringLiteral("60s 后重发"));
        QCOMPARE(snacks.last()[0].toString(),
                 recovery ? QStringLiteral("验证码已发送至新手机号") : QStringLiteral("验证码已发送"));
        QCOMPARE(snacks.last()[2].toString(), QStringLiteral("success"));
    }

    // Leaving a tab clears what was typed there: the code goes together with its running
    // countdown, and the password goes on the way back.
    void tabChange() {
        LoginDialogState state;
        QCOMPARE(state.tabIndex(), int(LoginDialogState::CodeTab));
        state.setCode("123456");
        state.countdown().start();
        state.selectTab(LoginDialogState::PasswordTab);
        QVERIFY(state.code().isEmpty());
        QCOMPARE(state.sendButtonText(), QStringLiteral("发送验证码"));
        state.setPassword("secret");
        state.selectTab(LoginDialogState::CodeTab);
        QVERIFY(state.password().isEmpty());
    }

    // After a refusal the fields stay as typed, outer spaces included, so the user can correct
    // them and submit again.
    void refusedSignInKeepsFields() {
        f->server.on(f->path("/login.php"), ScriptedResponse::error("账号或密码错误"));
        LoginDialogState state;
        state.setAuth(&f->provider());
        QSignalSpy closed(&state, &CodeDialogState::closeRequested);
        state.selectTab(LoginDialogState::PasswordTab);
        state.setPhone("13800000000");
        state.setPassword(" pw ");
        velmora::waitFor(state.submit());
        QCOMPARE(state.errorMessage(), QStringLiteral("账号或密码错误"));
        QCOMPARE(state.phone(), QStringLiteral("13800000000"));
        QCOMPARE(state.password(), QStringLiteral(" pw "));
        QVERIFY(!state.isLoading());
        QCOMPARE(closed.size(), 0);
        // The password is sent trimmed.
        QCOMPARE(f->server.requests().last().body, QByteArray(R"({"phonenum":"13800000000","password":"pw"})"));
    }

    void successfulSignInCloses() {
        f->server.on(f->path("/login_with_code.php"),
                     ScriptedResponse::ok(AuthFixture::session("tok-1234", "138", "绿源")));
        LoginDialogState state;
        state.setAuth(&f->provider());
        QSignalSpy closed(&state, &CodeDialogState::closeRequested);
        state.setPhone("138");
        state.setCode("123456");
        state._submitLogin();
        // Read before the event loop runs, so the answer cannot have arrived yet and the loading
        // state is sure to be seen.
        QVERIFY(state.isLoading());
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(f->provider().isAuthenticated());
    }

    // Five characters fail the code check, so submit finishes with a field error and without a
    // request.
    void invalidFormSendsNothing() {
        LoginDialogState state;
        state.setAuth(&f->provider());
        state.setPhone("138");
        state.setCode("12345");
        velmora::waitFor(state.submit());
        QCOMPARE(state.codeError(), QStringLiteral("验证码应为6位数字"));
        QVERIFY(f->server.requests().isEmpty());
        QVERIFY(f->statuses.isEmpty());
    }

    // The dialog closes while its request runs: the request completes in the session, and nothing the closed dialog
    // would have done afterwards happens (no hand-over to the sign-in dialog after a recovery).
    void answerAfterCloseChangesNothing() {
        auto slow = ScriptedResponse::ok(AuthFixture::session("tok-1234", "138", "绿源"));
        // Long enough for the dialog to be deleted before the answer comes.
        slow.delayMs = 200;
        f->server.on(f->path("/login_with_code.php"), slow);
        auto* state = new LoginDialogState;
        state->setAuth(&f->provider());
        state->setPhone("138");
        state->setCode("123456");
        state->_submitLogin();
        delete state;
        // The state is gone, so only the provider can show that the sign-in was completed.
        QTRY_VERIFY(f->provider().isAuthenticated());

        auto slowRecovery = ScriptedResponse::ok(QJsonValue());
        slowRecovery.delayMs = 200;
        f->server.on(f->path("/find_account_update.php"), slowRecovery);
        // The spy watches the shared navigator, which is not tied to the dialog's life.
        QSignalSpy login(Navigator::instance(), &Navigator::loginDialogRequested);
        auto* find = new FindAccountDialogState;
        find->setAuth(&f->provider());
        find->setFields({"AUTH", "139", "123456", "newpass1", "newpass1"});
        find->_submitFindAccount();
        // The sign-in above was the first request. Waiting for the second makes sure the recovery
        // has reached the server, so the deletion falls within the 200 ms before its answer.
        QTRY_COMPARE(f->server.requests().size(), 2);
        delete find;
        // The answer leaves the server 200 ms after the request; give it ample time to reach the client.
        QTest::qWait(1200);
        // A signal that must not come cannot be polled for, hence the fixed wait before this
        // check.
        QCOMPARE(login.size(), 0);
        QVERIFY(!f->console.anyContains("Error finding/updating account"));
    }

    // The queued answers are used in order: the first submit is refused, the second accepted. The
    // fields are set only once, so the second request also proves that the refusal kept them.
    void recoveryFlow() {
        f->server.enqueue(f->path("/find_account_update.php"), ScriptedResponse::error("验证码错误"));
        f->server.enqueue(f->path("/find_account_update.php"), ScriptedResponse::ok(QJsonValue()));
        FindAccountDialogState state;
        state.setAuth(&f->provider());
        QSignalSpy closed(&state, &CodeDialogState::closeRequested);
        QSignalSpy login(Navigator::instance(), &Navigator::loginDialogRequested);
        QSignalSpy snacks(&state, &CodeDialogState::snackBar);
        // The passwords differ only in outer spaces, so they count as equal once trimmed.
        state.setFields({" AUTH ", " 139 ", " 123456 ", " newpass1 ", "newpass1"});
        velmora::waitFor(state.submit());
        QCOMPARE(state.errorMessage(), QStringLiteral("验证码错误"));
        QCOMPARE(state.property("newPassword").toString(), QStringLiteral(" newpass1 "));
        QCOMPARE(closed.size(), 0);

        velmora::waitFor(state.submit());
        // All values are sent trimmed, and the confirmation is not sent at all.
        QCOMPARE(
            f->server.requests().last().body,
            QByteArray(R"({"authorizationCode":"AUTH","newPhone":"139","code":"123456","newPassword":"newpass1"})"));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(login.size(), 1);
        QCOMPARE(login[0][0].toBool(), true); // a tap outside closes this one
        QCOMPARE(snacks.last()[0].toString(), QStringLiteral("账号信息更新成功！欢迎登录"));
        QCOMPARE(snacks.last()[1].toInt(), 4000);
        // Recovery does not sign the user in, which is why the sign-in dialog is asked for.
        QVERIFY(!f->provider().isAuthenticated());
    }
};

// The dialog states are tested without their widgets, so a core application with an event loop for
// timers and network answers is enough.
QTEST_GUILESS_MAIN(TestDialogStates)
#include "tst_dialog_states.moc"
