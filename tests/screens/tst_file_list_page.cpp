// The archive page's state against a scripted account service: what the main area shows, change detection,
// refreshes, the options sheet's actions, upload, move, download and the image preview.
#include "archive_images.h"
#include "file_list_page.h"
#include "navigator.h"
#include "sheet_actions.h"
#include "snack_bar_hub.h"
#include "support/auth_fixture.h"
#include "support/platform.h"
#include "url_launcher.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// The byte size follows from the id, so file(1, ...) has size 10 and file(2, ...) has 20. The
// "folder" key is left out when no folder is given, instead of being sent as an empty string.
QJsonObject file(qint64 id, const QString& name, const QString& folder = {}, const QString& size = "1 KB") {
    QJsonObject f{{"id", id},    {"name", name},          {"size", id * 10},
                  {"date", "d"}, {"formattedSize", size}, {"formattedDate", "2026-12-15"}};
    if (!folder.isEmpty())
        f.insert("folder", folder);
    return f;
}

// Carries no "id", unlike the entries file() builds, and is told apart by "isFolder".
QJsonObject folder(const QString& name, int count) {
    return {{"name", name}, {"isFolder", true}, {"fileCount", count}};
}

// The hint key is present even when the hint is empty, which is how refreshes() makes an earlier
// hint go away.
ScriptedResponse listing(QJsonArray folders, QJsonArray files, const QString& hint = {}) {
    return ScriptedResponse::ok(QJsonObject{{"folders", folders}, {"files", files}, {"folderHint", hint}});
}

// Skips JSON, so sizes and dates keep their defaults. That is why tests using these items expect
// "-" where a size or date would be shown. An id of nullopt gives an entry the service could not
// address.
FileListItem item(std::optional<qint64> id, const QString& name, std::optional<QString> inFolder = std::nullopt) {
    FileListItem f;
    f.id = id;
    f.name = name;
    f.folder = inFolder;
    return f;
}

} // namespace

class TestFileListPage : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;
    // One folder serves the whole run, so files saved by one row are still there for the next.
    // downloads() therefore writes its own older copy before each download.
    QTemporaryDir home;

    // The token tok-77 scripted here is the one later tests look for in the authorization header
    // and must not find in the console.
    void signIn() {
        f->server.on(f->path("/login.php"),
                     ScriptedResponse::ok(AuthFixture::session("tok-77", "13800000000", "绿源")));
        velmora::waitFor(f->provider().login("13800000000", "pw"));
    }

    QString listPath() const { return f->path("/list_files.php"); }

    // A started page state whose first load has ended.
    std::unique_ptr<FileListPageState> started(bool editable = true, const QString& folderPath = {}) {
        auto state = std::make_unique<FileListPageState>();
        // The setters come before start(), because the first request already depends on the
        // session and on the folder path.
        state->setAuth(&f->provider());
        state->setTitle(QStringLiteral("环保手续"));
        state->setSubfolders({QStringLiteral("环评"), QStringLiteral("排污许可")});
        state->setAllowEditing(editable);
        state->setFolderPath(folderPath);
        // Connected before start(), since a load may end inside that call, and a spy made
        // afterwards would miss the signal and wait for nothing.
        QSignalSpy loaded(state.get(), &FileListPageState::loadFinished);
        state->start();
        // wait() only counts signals that arrive from now on, so it is skipped when one is already
        // recorded. After five seconds without a signal the caller gets nullptr, which its
        // QVERIFY(state) reports.
        if (loaded.isEmpty() && !loaded.wait(5000))
            return nullptr;
        return state;
    }

    // Runs one operation of the state and waits for it to end.
    template <typename F> static bool finishes(FileListPageState* state, F&& operation) {
        // A new spy per call means an operation finished earlier is not mistaken for this one. It
        // also has to exist before operation() runs, as some operations may end at once.
        QSignalSpy done(state, &FileListPageState::operationFinished);
        operation();
        return done.count() > 0 || done.wait(5000);
    }

    // resize() sets the length without writing the contents, which keeps a file at the 50 MB limit
    // cheap to make. An empty path tells the caller that creating it failed.
    QString sparseFile(const QString& name, qint64 size) {
        const QString path = f->dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            return {};
        return path;
    }

  private slots:
    void initTestCase() {
        // Downloads land below a home of the test's own.
        qputenv("HOME", home.path().toUtf8());
        // On Linux, QStandardPaths reads the user's folder settings from below this directory, so
        // leaving it alone could send downloads outside the test's home.
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    }
    void init() {
        f = std::make_unique<AuthFixture>();
        signIn();
        // Drops the requests recorded during sign-in, so that requests().first() in
        // appBarAndEmptyTexts is the listing request and not the login. The logout reply is
        // scripted after it for that reason of order.
        f->server.reset();
        f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
    }
    // Page states are locals of the test functions and so are already destroyed here. They hold a
    // pointer to the fixture's provider, so the fixture has to go last.
    void cleanup() { f.reset(); }

    // Each row after "length" changes a single field of one entry, which shows exactly which
    // fields count as a change: id, name, size, date and fileCount do, while the formatted texts,
    // the folder and the password do not.
    void compareFileLists_data() {
        QTest::addColumn<QList<FileListItem>>("after");
        QTest::addColumn<bool>("differs");
        // Has to stay equal to the list built in compareFileLists(), otherwise each row would
        // differ in more than the field it names.
        const FileListItem base = FileListItem::fromJson(file(1, "a.pdf", "环评"));
        QTest::newRow("same") << QList{base} << false;
        QTest::newRow("length") << QList{base, base} << true;
        // Works on a copy, so a change made for one row does not leak into the following ones.
        auto changed = [&](auto change) {
            FileListItem copy = base;
            change(copy);
            return QList{copy};
        };
        QTest::newRow("id") << changed([](FileListItem& i) { i.id = 2; }) << true;
        QTest::newRow("name") << changed([](FileListItem& i) { i.name = "b.pdf"; }) << true;
        QTest::newRow("size") << changed([](FileListItem& i) { i.size = 99; }) << true;
        QTest::newRow("date") << changed([](FileListItem& i) { i.date = "e"; }) << true;
        QTest::newRow("fileCount") << changed([](FileListItem& i) { i.fileCount = 3; }) << true;
        QTest::newRow("formatted size only") << changed([](FileListItem& i) { i.formattedSize = "2 KB"; }) << false;
        QTest::newRow("formatted date only") << changed([](FileListItem& i) { i.formattedDate = "x"; }) << false;
        QTest::newRow("folder only") << changed([](FileListItem& i) { i.folder = "排污许可"; }) << false;
        QTest::newRow("password only") << changed([](FileListItem& i) { i.accessPassword = "p"; }) << false;
    }
    void compareFileLists() {
        QFETCH(QList<FileListItem>, after);
        QFETCH(bool, differs);
        const QList<FileListItem> before{FileListItem::fromJson(file(1, "a.pdf", "环评"))};
        QCOMPARE(FileListPageState::_compareFileLists(before, after), differs);
    }

    // The expected lists also fix the order: a preview if there is one, then download, then the
    // moves. Moves need an editable page, and a PDF gets a preview only when the Android flag is
    // set.
    void sheetActions_data() {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("folderPath");
        QTest::addColumn<FileListItem>("file");
        QTest::addColumn<bool>("android");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("read-only pdf") << false << "" << item(1, "a.pdf") << false << QStringList{"download"};
        QTest::newRow("read-only image") << false << "" << item(1, "a.webp") << false
                                         << QStringList{"preview", "download"};
        QTest::newRow("pdf on Android") << false << "" << item(1, "a.pdf") << true
                                        << QStringList{"pdfPreview", "download"};
        QTest::newRow("editable root file")
            << true << "" << item(1, "a.pdf") << false << QStringList{"download", "moveToSubfolder"};
        // The root listing also shows files that belong to a sub-folder. Such a file can go to the
        // root or to another sub-folder, here 排污许可, since its own folder 环评 is no target.
        QTest::newRow("editable root file of a sub-folder") << true << "" << item(1, "a.pdf", "环评") << false
                                                            << QStringList{"download", "moveToSubfolder", "moveToRoot"};
        // On a sub-folder's page moveToSubfolder is not offered, even though 排污许可 would be a
        // possible target.
        QTest::newRow("inside a sub-folder")
            << true << "环评" << item(1, "a.pdf", "环评") << false << QStringList{"download", "moveToRoot"};
    }
    void sheetActions() {
        QFETCH(bool, editable);
        QFETCH(QString, folderPath);
        QFETCH(FileListItem, file);
        QFETCH(bool, android);
        QFETCH(QStringList, actions);
        // Never started and given no session: sheetFor works from the setters, the file and the
        // Android flag passed in.
        FileListPageState state;
        state.setTitle(QStringLiteral("环保手续"));
        state.setSubfolders({QStringLiteral("环评"), QStringLiteral("排污许可")});
        state.setAllowEditing(editable);
        state.setFolderPath(folderPath);
        const QVariantMap sheet = state.sheetFor(file, android);
        QCOMPARE(actionNames(sheet), actions);
        // The label carries the page title, so it is checked apart from the action names. In the
        // rows that expect moveToRoot it is the last action.
        if (actions.contains("moveToRoot"))
            QCOMPARE(sheet.value("actions").toList().last().toMap().value("label").toString(),
                     QStringLiteral("移至 环保手续 根目录"));
    }

    // The file already lies in the only sub-folder, so no target remains and moveToSubfolder
    // disappears. Moving to the root does not depend on that list and stays.
    void onlySubfolderLeavesNoCandidate() {
        FileListPageState state;
        state.setSubfolders({QStringLiteral("环评")});
        state.setAllowEditing(true);
        QCOMPARE(actionNames(state.sheetFor(item(1, "a.pdf", "环评"))), (QStringList{"download", "moveToRoot"}));
    }

    void sheetShowsLinkAndPassword() {
        FileListPageState state;
        FileListItem withPassword = item(12, "a.png");
        withPassword.accessPassword = "HDNCUB";
        const QVariantMap sheet = state.sheetFor(withPassword);
        // The link ends in the file's id, here 12.
        QCOMPARE(sheet.value("link").toString(), QStringLiteral("http://127.0.0.1:8460/viewer/#/file-viewer/12"));
        QCOMPARE(sheet.value("password").toString(), QStringLiteral("HDNCUB"));
        // item() sets neither formatted size nor formatted date, and each shows as a dash.
        QCOMPARE(sheet.value("details").toString(), QStringLiteral("- / -"));
        QVERIFY(state.sheetFor(item(3, "b.pdf")).value("password").toString().isEmpty());
    }

    void appBarAndEmptyTexts_data() {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("folderPath");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("emptyText");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("menu");
        QTest::newRow("editable root") << true << ""
                                       << "环保手续"
                                       << "此分类下没有文件或文件夹"
                                       << "上传第一个文件" << true;
        QTest::newRow("read-only root") << false << ""
                                        << "环保手续"
                                        << "此分类下没有文件或文件夹"
                                        << "" << false;
        // With the path "环评/2026" the title and the empty text use only the last piece, 2026. The
        // upload menu belongs to the root page, so it is off here although editing is allowed.
        QTest::newRow("editable sub-folder") << true << "环评/2026"
                                             << "环保手续 / 2026"
                                             << "文件夹 \"2026\" 为空"
                                             << "上传文件到此文件夹" << false;
    }
    void appBarAndEmptyTexts() {
        QFETCH(bool, editable);
        QFETCH(QString, folderPath);
        QFETCH(QString, title);
        QFETCH(QString, emptyText);
        QFETCH(QString, button);
        QFETCH(bool, menu);
        f->server.on(listPath(), listing({}, {}));
        auto state = started(editable, folderPath);
        QVERIFY(state);
        QCOMPARE(state->mainArea(), FileListPageState::Empty);
        QCOMPARE(state->appBarTitle(), title);
        QCOMPARE(state->emptyText(), emptyText);
        QCOMPARE(state->emptyButtonText(), button);
        QCOMPARE(state->showUploadMenu(), menu);
        // The request made by the first load. At the root the "folder" item is left out of the
        // query altogether, not sent empty.
        const QUrlQuery query = f->server.requests().first().query;
        QCOMPARE(query.hasQueryItem("folder"), !folderPath.isEmpty());
    }

    // Editing alone is not enough for the menu: without a call to setSubfolders there is nothing
    // to choose from.
    void noSubfoldersNoMenu() {
        FileListPageState state;
        state.setAllowEditing(true);
        QVERIFY(!state.showUploadMenu());
    }

    void firstLoadShowsEntriesAndHint() {
        f->server.on(listPath(), listing({folder("环评", 2)}, {file(1, "a.pdf", "环评"), file(2, "b.txt")}, "共 3 个"));
        auto state = started();
        QVERIFY(state);
        // Checks the model against Qt's rules for item models while the assertions below read from
        // it.
        QAbstractItemModelTester tester(state->entries());
        QCOMPARE(state->mainArea(), FileListPageState::Entries);
        // One folder and two files give three rows, with the folder at row 0 and the files after
        // it in the order sent.
        QCOMPARE(state->entries()->count(), 3);
        QCOMPARE(state->hint(), QStringLiteral("共 3 个"));
        const QModelIndex first = state->entries()->index(0);
        QCOMPARE(first.data(FileListModel::CountTextRole).toString(), QStringLiteral("2 项"));
        // On the root page the subtitle names the sub-folder a file belongs to, because files of
        // several folders can stand in one list.
        QCOMPARE(state->entries()->index(1).data(FileListModel::SubtitleRole).toString(),
                 QStringLiteral("2026-12-15 | 1 KB (在 环评)"));
        QCOMPARE(state->entries()->index(1).data(FileListModel::IconColorRole).toString(), QStringLiteral("#616161"));
        QVERIFY(f->console.contains(QStringLiteral("File list load completed, page state updated.")));
    }

    // The second argument decides whether the folder is appended. It is false for a sub-folder's
    // page, where the name would repeat what the title already says.
    void subtitleInsideSubfolderHasNoFolder() {
        FileListItem f1 = item(1, "a.pdf", "环评");
        QCOMPARE(FileListModel::subtitle(f1, false), QStringLiteral("- | -"));
        QCOMPARE(FileListModel::subtitle(f1, true), QStringLiteral("- | - (在 环评)"));
    }

    void failedFirstLoadAndRetry() {
        f->server.on(listPath(), ScriptedResponse::error(QStringLiteral("分类不存在")));
        auto state = started();
        QVERIFY(state);
        QCOMPARE(state->mainArea(), FileListPageState::LoadFailed);
        QCOMPARE(state->loadError(), QStringLiteral("分类不存在"));
        // Replaces the error reply before retry(), so the second request succeeds. The spies
        // follow the failed load and therefore count only what the retry causes.
        f->server.on(listPath(), listing({}, {file(1, "a.pdf")}));
        QSignalSpy loaded(state.get(), &FileListPageState::loadFinished);
        QSignalSpy animated(state.get(), &FileListPageState::entriesAnimationRequested);
        state->retry();
        QVERIFY(loaded.wait());
        QCOMPARE(state->mainArea(), FileListPageState::Entries);
        QCOMPARE(animated.count(), 1);
    }

    void notSignedInShowsTheError() {
        // Logs out before the state starts, so the first load finds no session and ends with an
        // error of its own. No listing reply is scripted for this test.
        velmora::waitFor(f->provider().logout());
        auto state = started();
        QVERIFY(state);
        QCOMPARE(state->mainArea(), FileListPageState::LoadFailed);
        QCOMPARE(state->loadError(), QStringLiteral("用户未登录"));
    }

    void refreshes() {
        f->server.on(listPath(), listing({}, {file(1, "a.pdf"), file(2, "b.pdf")}, "提示"));
        auto state = started();
        QVERIFY(state);
        // Made after the first load, so the counts start at zero and cover refreshes only. They
        // run on across the three steps below, each of which builds on the state the one before it
        // left.
        QSignalSpy animated(state.get(), &FileListPageState::entriesAnimationRequested);
        QSignalSpy snack(state.get(), &FileListPageState::snackBar);
        QSignalSpy rows(state->entries(), &QAbstractItemModel::dataChanged);

        // Only the display texts changed: nothing is redrawn.
        f->server.on(listPath(), listing({}, {file(1, "a.pdf", {}, "9 KB"), file(2, "b.pdf")}, "提示"));
        // The 9 KB is only the formatted text. The byte size of file 1 is still 10, so
        // _compareFileLists finds both lists equal and the model is not touched.
        velmora::waitFor(state->refreshList());
        QVERIFY(f->console.contains(QStringLiteral("File list and hint have not changed during refresh.")));
        QCOMPARE(animated.count(), 0);
        QCOMPARE(rows.count(), 0);

        // The hint goes: the card goes.
        f->server.on(listPath(), listing({}, {file(1, "a.pdf"), file(2, "b.pdf")}, ""));
        // The files are the same as at first, so the hint going from 提示 to empty is the only
        // change that can cause the one animation counted below.
        velmora::waitFor(state->refreshList());
        QCOMPARE(state->hint(), QString());
        QCOMPARE(animated.count(), 1);

        // A failed refresh keeps the entries and says so.
        f->server.on(listPath(), ScriptedResponse::error(QStringLiteral("服务维护中")));
        // The service's own message is shown behind the prefix 刷新失败, and mainArea stays on
        // Entries, unlike a failed first load, which leads to LoadFailed.
        velmora::waitFor(state->refreshList());
        QCOMPARE(state->mainArea(), FileListPageState::Entries);
        QCOMPARE(state->entries()->count(), 2);
        QCOMPARE(snack.last().at(0).toString(), QStringLiteral("刷新失败: 服务维护中"));
    }

    void subfolderOpensAndRefreshesOnReturn() {
        f->server.on(listPath(), listing({folder("环评", 1)}, {}));
        auto state = started();
        QVERIFY(state);
        QSignalSpy opened(Navigator::instance(), &Navigator::fileListRequested);
        // Row 0 is a folder, so opening it asks the Navigator for another file list page.
        // Arguments 2 and 3 of the signal carry the editing permission and the folder.
        state->openEntry(0);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().at(3).toString(), QStringLiteral("环评"));
        QCOMPARE(opened.first().at(2).toBool(), true);
        const int before = f->server.requests().size();
        QSignalSpy loaded(state.get(), &FileListPageState::loadFinished);
        // Plays the return from the sub-folder's page. The state remembers that it opened one and
        // spends that on a single refresh, which is why the second call below causes no request.
        state->pageActivated();
        QVERIFY(loaded.wait());
        QCOMPARE(f->server.requests().size(), before + 1);
        QVERIFY(f->console.contains(QStringLiteral("Returning from subfolder, refreshing list...")));
        state->pageActivated(); // on top again without a sub-folder in between: nothing
        // Lets the event loop run for a moment, so that an unwanted request would reach the server
        // and be counted.
        QTest::qWait(50);
        QCOMPARE(f->server.requests().size(), before + 1);
    }

    void noSheetForFolderOrFileWithoutId() {
        f->server.on(listPath(), listing({folder("环评", 1)}, {QJsonObject{{"name", "x.pdf"}}}));
        auto state = started();
        QVERIFY(state);
        QSignalSpy sheet(state.get(), &FileListPageState::optionsSheetRequested);
        // Row 0 is the folder, so row 1 is x.pdf, which came without an id. The sheet's actions
        // address a file by id, so none is opened.
        state->openEntry(1);
        QCOMPARE(sheet.count(), 0);
    }

    void uploadSizeLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // The limit itself is still accepted and the first refused size is one byte above it, so
        // the comparison in filePicked must not turn into "greater or equal".
        QTest::newRow("exactly 50 MB") << FileListPageState::kMaxUploadBytes << true;
        QTest::newRow("one byte more") << FileListPageState::kMaxUploadBytes + 1 << false;
    }
    void uploadSizeLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        FileListPageState state;
        QSignalSpy rename(&state, &FileListPageState::renameDialogRequested);
        QSignalSpy error(&state, &FileListPageState::errorDialogRequested);
        // Two dots in the name show where it is split: at the last one, giving the base 报告.终稿 and
        // the suffix .pdf.
        const QString path = sparseFile(QStringLiteral("报告.终稿.pdf"), size);
        QVERIFY(!path.isEmpty());
        // A picked file is only checked here. Accepting it asks for a name first, and the upload
        // itself begins with renameAnswered.
        state.filePicked(QUrl::fromLocalFile(path), QString());
        QCOMPARE(rename.count(), accepted ? 1 : 0);
        if (accepted) {
            const QVariantMap request = rename.first().first().toMap();
            QCOMPARE(request.value("base").toString(), QStringLiteral("报告.终稿"));
            QCOMPARE(request.value("suffixNote").toString(), QStringLiteral("后缀 \".pdf\" 将自动保留"));
        } else {
            QCOMPARE(error.first().first().toString(), QStringLiteral("文件大小不能超过 50MB"));
        }
    }

    // The outcome column puts the signal in front of its text: "snack:" for a success message,
    // "error:" for the dialog. An empty folderField or renameField means that the request must not
    // contain that field at all.
    void uploadFlows_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("folderField");
        QTest::addColumn<QString>("renameField");
        const auto stored = ScriptedResponse::ok(QJsonObject{{"newFile", file(9, "新名.txt")}});
        // The typed name has a space on either side and is expected to arrive trimmed, as 新名.
        QTest::newRow("into a sub-folder, renamed") << "排污许可"
                                                    << " 新名 " << false << stored << "snack:文件上传成功"
                                                    << "排污许可"
                                                    << "新名";
        QTest::newRow("spaces keep the own name") << ""
                                                  << "   " << false << stored << "snack:文件上传成功"
                                                  << ""
                                                  << "";
        // With keep set, the typed text is dropped even though it is not empty.
        QTest::newRow("own name kept") << ""
                                       << "ignored" << true << stored << "snack:文件上传成功"
                                       << ""
                                       << "";
        QTest::newRow("refused") << ""
                                 << "" << true << ScriptedResponse::error(QStringLiteral("空间不足"))
                                 << "error:上传失败: 空间不足"
                                 << ""
                                 << "";
        // A success reply without newFile counts as a failed upload, so it leads to the error
        // dialog and to no refresh.
        QTest::newRow("no newFile") << ""
                                    << "" << true << ScriptedResponse::ok(QJsonObject{})
                                    << "error:上传失败: 上传成功，但服务器未返回有效的文件信息"
                                    << ""
                                    << "";
    }
    void uploadFlows() {
        QFETCH(QString, target);
        QFETCH(QString, field);
        QFETCH(bool, keep);
        QFETCH(ScriptedResponse, answer);
        QFETCH(QString, outcome);
        QFETCH(QString, folderField);
        QFETCH(QString, renameField);
        f->server.on(listPath(), listing({}, {}));
        f->server.on(f->path("/upload_file.php"), answer);
        auto state = started();
        QVERIFY(state);
        QSignalSpy snack(state.get(), &FileListPageState::snackBar);
        QSignalSpy error(state.get(), &FileListPageState::errorDialogRequested);
        QSignalSpy busy(state.get(), &FileListPageState::busyChanged);
        const QString path = sparseFile(QStringLiteral("a.txt"), 10);
        // Enters at the answer to the rename dialog, so neither filePicked nor its size check
        // takes part.
        QVERIFY(finishes(state.get(), [&] { state->renameAnswered(path, target, field, keep); }));
        // At least one change to busy and one back. The empty loading message afterwards shows
        // that the busy state was left again, also when the upload was refused.
        QVERIFY(busy.count() >= 2);
        QCOMPARE(state->loadingMessage(), QString());
        const QString got =
            error.isEmpty() ? "snack:" + snack.last().first().toString() : "error:" + error.last().first().toString();
        QCOMPARE(got, outcome);
        // A stored file is followed by a refresh of the listing that shows it.
        QCOMPARE(f->server.requestedPaths().count(listPath()), outcome.startsWith("snack") ? 2 : 1);
        // The requests also include listings, so the upload is picked out by its path. The pointer
        // refers into the server's list and is used only while no further request is made.
        const RecordedRequest* upload = nullptr;
        for (const RecordedRequest& r : f->server.requests())
            if (r.path.endsWith("/upload_file.php"))
                upload = &r;
        QVERIFY(upload);
        const QByteArray body = upload->body;
        QCOMPARE(body.contains("name=\"folder\""), !folderField.isEmpty());
        QCOMPARE(body.contains("name=\"rename\""), !renameField.isEmpty());
        // In a multipart body the value stands between a blank line and the next line break.
        // Matching both ends proves that no spaces are left around the name.
        if (!renameField.isEmpty())
            QVERIFY(body.contains("\r\n\r\n" + renameField.toUtf8() + "\r\n"));
    }

    // The listing's refresh after a stored upload fails: the window shows the failure, and the success after it,
    // each in its turn (the page's messages reach the window's snack bar as FileListPage.qml passes them on).
    void failedRefreshAfterUploadIsShown() {
        f->server.on(listPath(), listing({}, {}));
        f->server.on(f->path("/upload_file.php"), ScriptedResponse::ok(QJsonObject{{"newFile", file(9, "a.txt")}}));
        auto state = started();
        QVERIFY(state);
        SnackBarHub& hub = *SnackBarHub::instance();
        // The hub is one object for the whole program, so messages from earlier tests could still
        // be queued. It is cleared again at the end for the same reason.
        hub.clear();
        connect(state.get(), &FileListPageState::snackBar, &hub, &SnackBarHub::show);
        // Set only after the first load has succeeded, so the refresh that follows the upload is
        // the request that fails.
        f->server.on(listPath(), ScriptedResponse::error(QStringLiteral("服务维护中")));
        const QString path = sparseFile(QStringLiteral("a.txt"), 10);
        QVERIFY(finishes(state.get(), [&] { state->renameAnswered(path, QString(), QString(), true); }));
        // The refresh runs before the success message is sent, so its failure reaches the hub
        // first. dismiss() then brings up the success waiting behind it.
        QCOMPARE(hub.text(), QStringLiteral("刷新失败: 服务维护中"));
        QCOMPARE(hub.tone(), QStringLiteral("error"));
        hub.dismiss();
        QCOMPARE(hub.text(), QStringLiteral("文件上传成功"));
        QCOMPARE(hub.tone(), QStringLiteral("success"));
        hub.clear();
    }

    void authFailureAsksToSignInAgain() {
        f->server.on(listPath(), listing({}, {}));
        auto state = started();
        QVERIFY(state);
        f->server.on(f->path("/move_file.php"), ScriptedResponse::error(QStringLiteral("授权已过期或无效"), 401));
        // The renewal of the session is refused as well, so the 401 from the move stands and the
        // message gains the advice to sign in again.
        f->server.on(f->path("/refresh_session.php"), ScriptedResponse::error(QStringLiteral("密码错误")));
        QSignalSpy error(state.get(), &FileListPageState::errorDialogRequested);
        QVERIFY(finishes(state.get(), [&] { state->_moveFile(3, std::nullopt); }));
        QCOMPARE(error.last().first().toString(), QStringLiteral("移动失败: 授权已过期或无效. 请尝试重新登录."));
    }

    void movesToSubfolderAndRoot() {
        f->server.on(listPath(), listing({}, {file(3, "a.pdf", "环评")}));
        f->server.on(f->path("/move_file.php"), ScriptedResponse::ok(QJsonValue()));
        auto state = started();
        QVERIFY(state);
        QSignalSpy sheet(state.get(), &FileListPageState::optionsSheetRequested);
        QSignalSpy folders(state.get(), &FileListPageState::folderDialogRequested);
        QSignalSpy snack(state.get(), &FileListPageState::snackBar);
        // Opening the entry makes it the current file. sheetAction and folderChosen take no file
        // of their own and act on this one.
        state->openEntry(0);
        QCOMPARE(sheet.count(), 1);
        state->sheetAction("moveToSubfolder");
        QCOMPARE(folders.first().first().toStringList(), QStringList{QStringLiteral("排污许可")});
        // The action before it only opened the folder dialog. The move starts with the chosen
        // folder, so this is the call to wait for.
        QVERIFY(finishes(state.get(), [&] { state->folderChosen(QStringLiteral("排污许可")); }));
        // Works without opening the entry again, because the state still holds file 3 as the
        // current one after the first move.
        QVERIFY(finishes(state.get(), [&] { state->sheetAction("moveToRoot"); }));
        QStringList bodies;
        for (const RecordedRequest& r : f->server.requests())
            if (r.path.endsWith("/move_file.php"))
                bodies << QString::fromUtf8(r.body);
        // Bodies can be compared as text because QJsonObject writes its keys in sorted order.
        // Moving to the root sends an explicit null as the target.
        QCOMPARE(bodies,
                 (QStringList{R"({"fileId":3,"targetFolder":"排污许可"})", R"({"fileId":3,"targetFolder":null})"}));
        QCOMPARE(snack.last().first().toString(), QStringLiteral("文件移动成功"));
    }

    // "opened" counts launches right after the download. It is 1 for programs and shortcuts too,
    // because their folder is opened in place of the file.
    void downloads_data() {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("savedName");
        ScriptedResponse ok;
        ok.body = "PDF bytes";
        // The colon and the question mark, which Windows forbids in file names, each become an
        // underscore in the saved name.
        QTest::newRow("saved and opened") << ok << QString() << QByteArray("PDF bytes") << 1 << "报告:终稿?.pdf"
                                          << "报告_终稿_.pdf";
        QTest::newRow("a program is shown in its folder, not run")
            << ok << QString() << QByteArray("PDF bytes") << 1 << "setup.exe"
            << "setup.exe";
        // The last suffix decides: 报告.pdf.lnk is treated as a shortcut and not as a PDF.
        QTest::newRow("a shortcut is shown in its folder")
            << ok << QString() << QByteArray("PDF bytes") << 1 << "报告.pdf.lnk"
            << "报告.pdf.lnk";
        QTest::newRow("an electronic document (OFD) opens")
            << ok << QString() << QByteArray("PDF bytes") << 1 << "许可证.ofd"
            << "许可证.ofd";
        QTest::newRow("a WPS spreadsheet opens") << ok << QString() << QByteArray("PDF bytes") << 1 << "台账.et"
                                                 << "台账.et";
        ScriptedResponse missing;
        missing.status = 404;
        // The failed reply must not touch the file from an earlier download, so the bytes on disk
        // are still "older" and nothing is launched.
        QTest::newRow("404 keeps the older copy")
            << missing << "下载失败: 404 - Scripted" << QByteArray("older") << 0 << "报告:终稿?.pdf"
            << "报告_终稿_.pdf";
    }
    void downloads() {
        QFETCH(ScriptedResponse, answer);
        QFETCH(QString, error);
        QFETCH(QByteArray, onDisk);
        QFETCH(int, opened);
        QFETCH(QString, name);
        QFETCH(QString, savedName);
        QStringList openedUrls;
        // Records each launch instead of handing it to the desktop, and answers true as if it had
        // worked.
        UrlLauncher::setOpener([&](const QUrl& url) {
            openedUrls << url.toLocalFile();
            return true;
        });
        f->server.on(listPath(), listing({}, {file(5, name)}));
        f->server.on(f->path("/download_file.php"), answer);
        auto state = started(true, QStringLiteral("环评"));
        QVERIFY(state);
        // Downloads are sorted by page title and then by folder path, so this row's file lands
        // below 环保手续 and 环评.
        const QString saved = downloadsFolder(home.path()) + "/Tarnwick/环保手续/环评/" + savedName;
        QDir().mkpath(QFileInfo(saved).absolutePath());
        {
            // The inner block closes the file, so its bytes are written out and it is no longer
            // open when the download replaces it.
            QFile older(saved);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("older");
        }
        QSignalSpy errors(state.get(), &FileListPageState::errorDialogRequested);
        QSignalSpy downloading(state.get(), &FileListPageState::downloadChanged);
        SnackBarHub::instance()->clear();
        // The message about a finished download goes straight to the hub and not through the
        // page's snackBar signal, so its action can outlive the page.
        QSignalSpy snack(SnackBarHub::instance(), &SnackBarHub::showRequested);
        state->openEntry(0);
        QVERIFY(finishes(state.get(), [&] { state->sheetAction("download"); }));
        // One change when the download begins and one when it ends, also for the 404.
        QVERIFY(downloading.count() >= 2);
        QVERIFY(!state->downloading());
        QFile result(saved);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), onDisk);
        QCOMPARE(openedUrls.size(), opened);
        if (opened) {
            // A document opens itself; a program, script or shortcut only shows its folder, and the snack says so.
            const bool runs = savedName.endsWith(".exe") || savedName.endsWith(".lnk");
            const QString target = runs ? QFileInfo(saved).absolutePath() : saved;
            QCOMPARE(openedUrls.first(), target);
            QCOMPARE(snack.last().at(0).toString(),
                     (runs ? "已保存，出于安全考虑未直接打开: " : "下载完成: ") + savedName);
            QCOMPARE(snack.last().at(3).toString(), runs ? QStringLiteral("打开文件夹") : QStringLiteral("打开"));
            // The snack's action once the page has gone (back): the same rule, a program is still never run.
            state.reset();
            // The state has been destroyed by now, so the action has to work from what it was
            // given when shown. It makes the second launch, with the same target as the first.
            SnackBarHub::instance()->runAction();
            QCOMPARE(openedUrls.size(), 2);
            QCOMPARE(openedUrls.last(), target);
        }
        QCOMPARE(errors.isEmpty() ? QString() : errors.last().first().toString(), error);
        // The download is the last request of the test, because a download is not followed by a
        // refresh of the listing as an upload is.
        const RecordedRequest& request = f->server.requests().last();
        QCOMPARE(request.query.queryItemValue("id"), QStringLiteral("5"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-77"));
        // The token travels in the header, so the logged download address must not reveal it.
        QVERIFY(!f->console.anyContains(QStringLiteral("tok-77")));
        QVERIFY(f->console.anyContains(QStringLiteral("Download URL: ")));
        // The opener set above writes to the local openedUrls. This one refers to nothing, so a
        // later launch does not reach a list that is gone.
        UrlLauncher::setOpener([](const QUrl&) { return true; });
    }

    void cancelledDownload() {
        ScriptedResponse slow;
        // 200000 bytes in chunks of 2000 make 100 chunks, which at 10 ms each take about one
        // second. The cancel after 100 ms therefore falls well inside the transfer.
        slow.body = QByteArray(200000, 'x');
        slow.chunked = true;
        slow.chunkSize = 2000;
        slow.chunkDelayMs = 10;
        f->server.on(listPath(), listing({}, {file(6, "big.bin")}));
        f->server.on(f->path("/download_file.php"), slow);
        auto state = started();
        QVERIFY(state);
        QSignalSpy errors(state.get(), &FileListPageState::errorDialogRequested);
        state->openEntry(0);
        QVERIFY(finishes(state.get(), [&] {
            state->sheetAction("download");
            // Started inside the operation, so it fires while finishes() is waiting. With the
            // state as its context, the timer does nothing once the state is destroyed.
            QTimer::singleShot(100, state.get(), [&] { state->cancelDownload(); });
        }));
        QCOMPARE(errors.last().first().toString(), QStringLiteral("下载已取消"));
        // A cancelled download leaves no partial file under the final name.
        QVERIFY(!QFile::exists(downloadsFolder(home.path()) + "/Tarnwick/环保手续/big.bin"));
    }

    void imagePreview_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("previewStatus");
        QTest::newRow("loaded") << 200 << int(FileListPageState::PreviewReady);
        QTest::newRow("missing") << 404 << int(FileListPageState::PreviewFailed);
    }
    void imagePreview() {
        QFETCH(int, status);
        QFETCH(int, previewStatus);
        // The cache is shared by the whole program, so an image kept from another row could hide a
        // failed request.
        ArchiveImageCache::clear();
        ScriptedResponse image;
        image.status = status;
        // These bytes are no readable image, yet the first row expects PreviewReady: the status
        // reflects the download, and decoding is not part of it.
        image.body = "\x89PNG not really";
        f->server.on(listPath(), listing({}, {file(8, "现场.png")}));
        f->server.on(f->path("/download_file.php"), image);
        auto state = started();
        QVERIFY(state);
        QSignalSpy shown(state.get(), &FileListPageState::imagePreviewRequested);
        state->openEntry(0);
        QVERIFY(finishes(state.get(), [&] { state->sheetAction("preview"); }));
        // The preview opens in both rows, since a failure is shown inside it and not in place of
        // it.
        QCOMPARE(shown.count(), 1);
        QCOMPARE(int(state->previewStatus()), previewStatus);
        QCOMPARE(state->previewName(), QStringLiteral("现场.png"));
        if (status == 200) {
            QVERIFY(state->previewSource().startsWith(QStringLiteral("image://archive/file-8-")));
            QVERIFY(ArchiveImageCache::contains(state->previewSource().mid(16)));
        } else {
            QVERIFY(f->console.anyContains(QStringLiteral("图片预缓存失败 (不影响预览尝试): ")));
            QVERIFY(f->console.anyContains(QStringLiteral("Error loading image in dialog: ")));
        }
        QVERIFY(!f->console.anyContains(QStringLiteral("tok-77")));
    }

    void previewsWithoutSession() {
        FileListPageState state;
        QSignalSpy errors(&state, &FileListPageState::errorDialogRequested);
        velmora::waitFor(state._startImagePreview(item(1, "a.png")));
        // There is no session here either, yet the message is about the file. The id is thus
        // checked before the sign-in.
        velmora::waitFor(state._startImagePreview(item(std::nullopt, "a.png")));
        velmora::waitFor(state._downloadFile(item(1, "a.png")));
        // Not waited for, so its message must be sent within the call. The expected text holds
        // only when the test runs on a platform other than Android.
        state._startPdfPreview(item(1, "a.pdf"));
        QStringList messages;
        for (const auto& e : errors)
            messages << e.first().toString();
        QCOMPARE(messages, (QStringList{"无法预览：用户未登录", "无法预览：文件信息无效", "无法下载：用户未登录",
                                        "PDF 预览仅在 Android 平台支持"}));
    }
};

// Unlike the router's test, this one asks for the full application object, which brings GUI
// support when Qt's GUI module is linked.
QTEST_MAIN(TestFileListPage)
#include "tst_file_list_page.moc"
