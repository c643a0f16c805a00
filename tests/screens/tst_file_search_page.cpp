// The archive search page's state against a scripted account service: the pause before a query is sent, a newer
// query's answer winning, what the page shows for matches, none, a cut list and failures, and the options sheet
// of a result acting in the file's own category and sub-folder.
#include "file_search_page.h"
#include "sheet_actions.h"
#include "support/auth_fixture.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// Only the id, name, category and folder differ between tests. A null folder stands for a file at
// the root of its category. The fixed date, size text and password turn up again in the subtitle
// and sheet checks, so a change here must be made there too.
QJsonObject found(qint64 id, const QString& name, const QString& category, const QJsonValue& folder) {
    return {{"id", id},
            {"name", name},
            {"isFolder", false},
            {"size", 2048},
            {"formattedSize", "2.0 KB"},
            {"date", "2026-12-15 10:00:00"},
            {"formattedDate", "2026-12-15 10:00"},
            {"folder", folder},
            {"access_password", "ABC234"},
            {"category", category}};
}

// Builds a well-formed answer only. The rows that need a missing list or a member of the wrong
// type write their answer out themselves.
ScriptedResponse results(QJsonArray files, bool truncated = false) {
    return ScriptedResponse::ok(QJsonObject{{"files", files}, {"truncated", truncated}});
}

} // namespace

// Each test gets a new fixture that is already signed in. A page state holds the address of that
// fixture's provider, so it is kept in a local variable and is gone before cleanup() destroys the
// fixture.
class TestFileSearchPage : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;

    QString searchPath() const { return f->path("/search_files.php"); }
    // Lists the decoded search texts in the order they reached the service. Requests to other
    // paths, such as logout or a move, are left out, so the size of the list is the number of
    // searches.
    QStringList sentQueries() const {
        QStringList queries;
        for (const RecordedRequest& request : f->server.requests())
            if (request.path == searchPath())
                queries << request.query.queryItemValue("q", QUrl::FullyDecoded);
        return queries;
    }
    std::unique_ptr<FileSearchPageState> made(bool editable = false) {
        auto state = std::make_unique<FileSearchPageState>();
        state->setAuth(&f->provider());
        state->setAllowEditing(editable);
        return state;
    }
    // A state that has not begun to search is not searching either, so the flag alone could pass
    // too early; at least one change signal must also come after this call. Call it right after
    // submit(), before the event loop has run, or that signal may already be gone.
    static bool searched(FileSearchPageState* state) {
        QSignalSpy changed(state, &FileSearchPageState::searchChanged);
        return QTest::qWaitFor([&] { return !state->searching() && changed.count() > 0; }, 5000);
    }

  private slots:
    void init() {
        f = std::make_unique<AuthFixture>();
        // The login answer has to be in place before login() is called. The logout answer is
        // scripted after reset(), so that it does not depend on what reset() keeps.
        f->server.on(f->path("/login.php"),
                     ScriptedResponse::ok(AuthFixture::session("tok-77", "13800000000", "绿源")));
        velmora::waitFor(f->provider().login("13800000000", "pw"));
        f->server.reset();
        f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
    }
    void cleanup() { f.reset(); }

    // Typing sends one query, the last, once typing has paused; a cleared field sends nothing and shows nothing.
    void typingPausesBeforeSending() {
        f->server.on(searchPath(), results({found(4, "突发环境事件应急预案.pdf", "环保手续", "环境应急预案")}));
        auto state = made();
        // Attached while the list is still empty, so that the model's signals are checked both
        // when the row arrives and when the list is cleared.
        QAbstractItemModelTester tester(state->entries());
        state->edited("应");
        // The second edit follows before the event loop can run, so the first text's pause cannot
        // end in between. The trailing space must not reach the service: the query expected is
        // "应急".
        state->edited("应急 ");
        QTRY_COMPARE_WITH_TIMEOUT(state->entries()->count(), 1, 5000);
        QCOMPARE(sentQueries(), QStringList{"应急"});
        QVERIFY(!state->noMatches() && !state->truncated() && state->searchError().isEmpty());
        const QModelIndex row = state->entries()->index(0);
        QCOMPARE(row.data(FileListModel::NameRole).toString(), QStringLiteral("突发环境事件应急预案.pdf"));
        QCOMPARE(row.data(FileListModel::SubtitleRole).toString(),
                 QStringLiteral("环保手续 › 环境应急预案  ·  2026-12-15 10:00 | 2.0 KB"));

        // Blanks alone count as a cleared field. The row count is read at once, without waiting,
        // so the list must be emptied inside edited() itself.
        state->edited("  ");
        QCOMPARE(state->entries()->count(), 0);
        // Twice the pause is long enough for a query that was wrongly scheduled to go out and be
        // counted.
        QTest::qWait(FileSearchPageState::kPauseMs * 2);
        QCOMPARE(sentQueries().size(), 1);
        QVERIFY(!state->noMatches());
    }

    // An older query answered after a newer one never replaces the newer one's results.
    void newerQueryWins() {
        // The older answer is held back for 600 ms, so the newer one overtakes it. Queued answers
        // are handed out in the order in which requests arrive.
        ScriptedResponse slow = results({found(1, "旧结果.pdf", "环保手续", QJsonValue())});
        slow.delayMs = 600;
        f->server.enqueue(searchPath(), slow);
        f->server.enqueue(searchPath(), results({found(2, "新结果.pdf", "运维记录", QJsonValue())}));
        auto state = made();
        state->edited("旧");
        state->submit();
        // The newer query goes out once the older has reached the service, so that each gets the answer meant for it.
        QTRY_COMPARE(sentQueries().size(), 1);
        state->edited("新");
        state->submit();
        QTRY_COMPARE_WITH_TIMEOUT(state->entries()->count(), 1, 5000);
        // The wait is longer than the 600 ms delay, so the late answer has certainly been sent
        // when the name is checked.
        QTest::qWait(900); // the older answer arrives meanwhile
        QCOMPARE(state->entries()->items().first().name, QStringLiteral("新结果.pdf"));
        QVERIFY(!state->searching());
        QCOMPARE(sentQueries(), (QStringList{"旧", "新"}));
    }

    // The error column holds the start of the expected text; an empty one means that no error may
    // be shown.
    void whatThePageShows_data() {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("noMatches");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("error");
        QTest::newRow("none found") << results({}) << 0 << true << false << "";
        QTest::newRow("cut to the first")
            << results({found(1, "a.pdf", "环保手续", QJsonValue())}, true) << 1 << false << true << "";
        QTest::newRow("refused") << ScriptedResponse::error("搜索内容应为 1 到 64 个字符") << 0 << false << false
                                 << "搜索失败: 搜索内容应为 1 到 64 个字符";
        // Given as raw text to keep the decimal point, since Qt's JSON writer would turn the
        // number 2.0 into 2.
        QTest::newRow("a size written as a decimal")
            << ScriptedResponse::json(R"({"status":"ok","data":{"files":[{"id":1,"name":"a","size":2.0}]}})") << 0
            << false << false << "搜索失败: ";
        QTest::newRow("no list of files")
            << ScriptedResponse::ok(QJsonObject{{"truncated", false}}) << 0 << false << false << "搜索失败: ";
        QTest::newRow("truncated not a boolean")
            << ScriptedResponse::json(R"({"status":"ok","data":{"files":[],"truncated":"yes"}})") << 0 << false << false
            << "搜索失败: ";
    }
    void whatThePageShows() {
        QFETCH(ScriptedResponse, answer);
        QFETCH(int, rows);
        QFETCH(bool, noMatches);
        QFETCH(bool, truncated);
        QFETCH(QString, error);
        f->server.on(searchPath(), answer);
        auto state = made();
        state->edited("a");
        state->submit();
        // Most rows expect an empty list, which is also the state before the answer, so the end of
        // the search is awaited instead of a row count.
        QVERIFY(searched(state.get()));
        QCOMPARE(state->entries()->count(), rows);
        QCOMPARE(state->noMatches(), noMatches);
        QCOMPARE(state->truncated(), truncated);
        // Every string starts with the empty string, so the case without an error needs an exact
        // comparison.
        if (error.isEmpty())
            QCOMPARE(state->searchError(), QString());
        else
            QVERIFY2(state->searchError().startsWith(error), qPrintable(state->searchError()));
    }

    // Signed out, the field asks for a sign-in and nothing is sent; signing out clears what was found.
    void signedOut() {
        f->server.on(searchPath(), results({found(1, "a.pdf", "环保手续", QJsonValue())}));
        auto state = made();
        QCOMPARE(state->placeholder(), QStringLiteral("搜索文件"));
        state->edited("a");
        state->submit();
        QTRY_COMPARE_WITH_TIMEOUT(state->entries()->count(), 1, 5000);
        velmora::waitFor(f->provider().logout());
        QVERIFY(!state->signedIn());
        QCOMPARE(state->placeholder(), QStringLiteral("请先登录"));
        QCOMPARE(state->entries()->count(), 0);
        // The field still holds "a", so only the missing session keeps this from sending a second
        // query.
        state->submit();
        QTest::qWait(100);
        QCOMPARE(sentQueries().size(), 1);
    }

    // A result's sheet, moves and download folder follow the file's own category and sub-folder.
    void resultsActInTheirOwnPlace_data() {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QJsonValue>("folder");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("saveFolder");
        QTest::newRow("read-only, in a sub-folder")
            << false << QJsonValue("环境应急预案") << QStringList{"download"} << "环保手续/环境应急预案";
        QTest::newRow("editable, in a sub-folder")
            << true << QJsonValue("环境应急预案") << QStringList{"download", "moveToRoot"} << "环保手续/环境应急预案";
        // The null folder puts the file at the root, so the sheet offers a move into a sub-folder
        // and the save path has no sub-folder part.
        QTest::newRow("editable, at the root")
            << true << QJsonValue() << QStringList{"download", "moveToSubfolder"} << "环保手续";
    }
    void resultsActInTheirOwnPlace() {
        QFETCH(bool, editable);
        QFETCH(QJsonValue, folder);
        QFETCH(QStringList, actions);
        QFETCH(QString, saveFolder);
        f->server.on(searchPath(), results({found(4, "预案.pdf", "环保手续", folder)}));
        auto state = made(editable);
        state->edited("预案");
        state->submit();
        QTRY_COMPARE_WITH_TIMEOUT(state->entries()->count(), 1, 5000);
        // The spy must exist before openResult(), which emits the request before it returns.
        QSignalSpy sheets(state.get(), &FileListPageState::optionsSheetRequested);
        state->openResult(0);
        QCOMPARE(sheets.count(), 1);
        const QVariantMap sheet = sheets.first().first().toMap();
        QCOMPARE(actionNames(sheet), actions);
        QCOMPARE(sheet.value("password").toString(), QStringLiteral("ABC234"));
        // For the first row the path is /base/Tarnwick/环保手续/环境应急预案/预案.pdf. Separators are
        // normalised so that the comparison also holds on Windows.
        QCOMPARE(QDir::fromNativeSeparators(state->savePath("/base", state->entries()->items().first())),
                 "/base/Tarnwick/" + saveFolder + "/预案.pdf");
        state->openResult(5); // no such row
        QCOMPARE(sheets.count(), 1);
    }

    // A move made from the search page searches again, so the moved file shows its new place.
    void moveSearchesAgain() {
        // The queued answer serves the first search and the standing one serves the search after
        // the move, where the file has no folder any more.
        f->server.enqueue(searchPath(), results({found(4, "预案.pdf", "环保手续", "环境应急预案")}));
        f->server.on(searchPath(), results({found(4, "预案.pdf", "环保手续", QJsonValue())}));
        f->server.on(f->path("/move_file.php"), ScriptedResponse::ok(QJsonValue()));
        auto state = made(true);
        state->edited("预案");
        state->submit();
        QTRY_COMPARE_WITH_TIMEOUT(state->entries()->count(), 1, 5000);
        state->openResult(0);
        QSignalSpy snack(state.get(), &FileListPageState::snackBar);
        QSignalSpy done(state.get(), &FileListPageState::operationFinished);
        // The action names no file: it applies to the result whose sheet openResult(0) opened.
        state->sheetAction("moveToRoot");
        // The new results are checked straight after this signal, so it may come only once the
        // second search has been answered.
        QVERIFY(done.wait(5000));
        QCOMPARE(sentQueries(), (QStringList{"预案", "预案"}));
        QVERIFY(!state->entries()->items().first().folder.has_value());
        // Only the part before the first separator is compared, which is the file's place without
        // date and size.
        QCOMPARE(state->entries()->index(0).data(FileListModel::SubtitleRole).toString().section("  ·  ", 0, 0),
                 QStringLiteral("环保手续"));
        QCOMPARE(snack.size(), 1);
        QCOMPARE(snack.last().at(0).toString(), QStringLiteral("文件移动成功"));
    }
};

// Supplies main() for this test program. The moc include below is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_MAIN(TestFileSearchPage)
#include "tst_file_search_page.moc"
