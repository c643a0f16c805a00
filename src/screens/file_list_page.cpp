/*
 * Runs one level of an archive from the page's point of view: it fetches the listing, keeps the
 * rows and status that the view reads, and carries out uploads, moves, downloads and previews.
 * User actions arrive as plain method calls, and the longer ones continue in coroutines that
 * report back through signals, so dialogs, pickers and snack bars are requested here but drawn
 * elsewhere. The file service must exist before anything is listed or changed, and its presence
 * doubles as the "started" flag. A load generation number decides whose result may set the load
 * state, while the cancel handle marks a running download. Coroutines hold a guarded pointer to
 * the page and check it after waiting, because the page can be destroyed in between.
 */
#include "file_list_page.h"

#include "archive_images.h"
#include "navigator.h"
#include "snack_bar_hub.h"
#include "url_launcher.h"
#include "utils/console_log.h"
#include "utils/constants.h"
#include "utils/file_names.h"
#include "utils/settings.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace velmora {

namespace {

constexpr int kSnackShortMs = 1000;
constexpr int kSnackMs = 2000;
// 64 × 1024 × 1024 is 67108864, which still fits an int, so the product is right before it is
// widened to qint64.
constexpr qint64 kMaxPreviewBytes = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds kPreviewLimit{60000};
const QString kPrimaryColor = QStringLiteral("#006a60");

// Cached images belong to the session that fetched them: another sign-in never sees them.
QString imageKey(qint64 fileId, const QString& token) {
    // The first 16 hex digits are 8 bytes of the hash, enough to tell sessions apart without
    // putting the token itself into the key. File 42 gives "file-42-" followed by those 16 digits.
    const QByteArray session = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("file-%1-").arg(fileId) + QString::fromLatin1(session);
}

// An upload's stored record is not used: the refresh that follows shows the new file.
QCoro::Task<void> withoutResult(QCoro::Task<FileListItem> call) {
    // Awaiting rethrows whatever the call threw, so changeArchive() still sees an upload's failure
    // although the result is dropped.
    co_await std::move(call);
}

// The error dialog's text for a failed upload or move: verb is "上传" or "移动".
QString operationFailure(const QString& verb, const std::exception& e) {
    // The type decides the wording: with verb "上传", an AuthException gives "上传失败: …" plus the
    // advice to sign in again, an ApiException the same without the advice, and anything else
    // "上传操作失败: …".
    if (const auto* auth = dynamic_cast<const AuthException*>(&e))
        return verb + QStringLiteral("失败: ") + auth->message() + QStringLiteral(". 请尝试重新登录.");
    if (const auto* api = dynamic_cast<const ApiException*>(&e))
        return verb + QStringLiteral("失败: ") + api->message();
    return verb + QStringLiteral("操作失败: ") + errorText(e);
}

// The name is the key that sheetAction() compares against, so a name changed here or in sheetFor()
// has to change there too.
QVariantMap action(const char* name, const QString& label, const char* icon) {
    return {{QStringLiteral("action"), QLatin1String(name)},
            {QStringLiteral("label"), label},
            {QStringLiteral("icon"), QLatin1String(icon)}};
}

} // namespace

FileListPageState::FileListPageState(QObject* parent) : QObject(parent) {}

// The destructor body runs before QObject deletes the children, so the cancel handle, a child of
// the page, still exists when it is told to stop.
FileListPageState::~FileListPageState() {
    // A download still running ends with its page; its temporary file goes with it.
    if (m_cancel)
        m_cancel->cancel(QStringLiteral("下载被用户取消"));
}

// Like the other argument setters, it stays silent when the value is unchanged, which spares the
// bindings on argumentsChanged. A service that already exists is not rebuilt; only later token
// lookups use the new provider.
void FileListPageState::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    m_auth = auth;
    emit argumentsChanged();
}

void FileListPageState::setTitle(const QString& title) {
    if (m_title == title)
        return;
    m_title = title;
    emit argumentsChanged();
}

void FileListPageState::setSubfolders(const QStringList& subfolders) {
    if (m_subfolders == subfolders)
        return;
    m_subfolders = subfolders;
    emit argumentsChanged();
}

void FileListPageState::setAllowEditing(bool allow) {
    if (m_allowEditing == allow)
        return;
    m_allowEditing = allow;
    emit argumentsChanged();
}

// The path is used by the next load or refresh; setting it does not start one.
void FileListPageState::setFolderPath(const QString& path) {
    if (m_folderPath == path)
        return;
    m_folderPath = path;
    // The model keeps its own root flag for the subtitles, so it has to follow the path before the
    // change is announced.
    m_entries.setAtRoot(path.isEmpty());
    emit argumentsChanged();
}

// With title "合同" and a path whose last component is "2023", the result is "合同 / 2023"; the
// folders in between are left out.
QString FileListPageState::appBarTitle() const {
    if (m_folderPath.isEmpty())
        return m_title;
    return m_title + QStringLiteral(" / ") + file_names::lastComponent(m_folderPath);
}

QString FileListPageState::uploadTooltip() const {
    return QStringLiteral("上传文件到 ") + (m_folderPath.isEmpty() ? m_title : file_names::lastComponent(m_folderPath));
}

// The menu picks a target sub-folder, so it needs editing rights, the category root and at least
// one sub-folder to offer.
bool FileListPageState::showUploadMenu() const {
    return m_allowEditing && m_folderPath.isEmpty() && !m_subfolders.isEmpty();
}

QString FileListPageState::emptyText() const {
    if (m_folderPath.isEmpty())
        return QStringLiteral("此分类下没有文件或文件夹");
    return QStringLiteral("文件夹 \"") + file_names::lastComponent(m_folderPath) + QStringLiteral("\" 为空");
}

// An empty text stands for no button, as a page without editing rights has nothing to upload.
QString FileListPageState::emptyButtonText() const {
    if (!m_allowEditing)
        return {};
    return m_folderPath.isEmpty() ? QStringLiteral("上传第一个文件") : QStringLiteral("上传文件到此文件夹");
}

// Existing rows win over the load state, so a reload or a failed refresh leaves them on screen
// instead of replacing them with a spinner or an error. Before the first load, None counts as
// Loading, so the page does not claim to be empty too early.
FileListPageState::MainArea FileListPageState::mainArea() const {
    if (m_entries.count() > 0)
        return Entries;
    if (m_loadState == LoadState::Running || m_loadState == LoadState::None)
        return Loading;
    if (m_loadState == LoadState::Failed)
        return LoadFailed;
    return Empty;
}

// Returns true when the lists differ. The comparison goes by position, so the same entries in
// another order count as a change.
bool FileListPageState::_compareFileLists(const QList<FileListItem>& before, const QList<FileListItem>& after) {
    if (before.size() != after.size())
        return true;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const FileListItem& a = before[i];
        const FileListItem& b = after[i];
        if (a.id != b.id || a.name != b.name || a.size != b.size || a.date != b.date || a.fileCount != b.fileCount)
            return true;
    }
    return false;
}

// The hint is compared as an optional, so a missing hint and an empty one are different.
bool FileListPageState::listingDiffers(const Listing& listing) const {
    return _compareFileLists(m_entries.items(), listing.entries) || listing.hint != m_hint;
}

void FileListPageState::show(const Listing& listing) {
    m_entries.replace(listing.entries);
    m_hint = listing.hint;
}

// Only the first call has an effect. The service is built from the provider set at that moment, so
// auth, title and folder path have to be in place before.
void FileListPageState::start() {
    if (m_service)
        return;
    m_service.emplace(m_auth.data());
    m_animateOnNextData = true;
    load();
}

// Leaves the load state at None, so an empty page reports Loading until showEntries() supplies
// rows.
void FileListPageState::startService() {
    if (!m_service)
        m_service.emplace(m_auth.data());
}

// The old hint belonged to a listing and would not fit these entries. Done makes an empty list
// show as Empty rather than Loading.
void FileListPageState::showEntries(const QList<FileListItem>& entries) {
    m_entries.replace(entries);
    m_hint.reset();
    m_loadState = LoadState::Done;
    emit viewChanged();
}

// Arms the animation again, since the first load that changed the rows has used it up.
void FileListPageState::retry() {
    m_animateOnNextData = true;
    load();
}

void FileListPageState::refresh() {
    refreshList();
}

// start() and retry() drop the returned task; a QCoro task begins running at the call and goes on
// without its task object. That is why failures are turned into page state here instead of being
// left to a caller.
QCoro::Task<void> FileListPageState::load() {
    QPointer<FileListPageState> self(this);
    // Taking a new number makes earlier unfinished loads outdated. If load 1 is still waiting when
    // load 2 starts, the counter is 2, and load 1 can no longer set the state or the error.
    const int generation = ++m_loadGeneration;
    m_loadState = LoadState::Running;
    emit viewChanged();
    if (!m_service) {
        m_loadState = LoadState::Done;
        emit viewChanged();
        co_return;
    }
    // The copy lives in the coroutine frame, so the service being called survives even if the page
    // and its m_service are destroyed during the wait.
    const FileService service = *m_service;
    std::optional<Listing> listing;
    QString failure;
    try {
        listing = (co_await service.listFileEntries(m_title, m_folderPath)).read();
    } catch (const AuthException& e) {
        ConsoleLog::print(QStringLiteral("AuthException in FileListPage load: ") + e.message());
        failure = e.message();
    } catch (const std::exception& e) {
        failure = failureMessage(e);
    }
    // Nothing of the page may be touched before this check. The catch blocks above use only
    // locals, so they are fine to run without it.
    if (!self)
        co_return;
    // The last answer to arrive is shown; the load's own state counts only while no later load or completed
    // refresh has replaced it.
    const bool pending = generation == m_loadGeneration;
    if (listing) {
        if (pending)
            m_loadState = LoadState::Done;
        // Equal data leaves the model alone and also keeps the animation armed for the next load
        // that does bring a change.
        if (listingDiffers(*listing)) {
            ConsoleLog::print(QStringLiteral("File list load completed, page state updated."));
            show(*listing);
            // The exchange clears the flag while reading it, so one start or retry animates at
            // most once.
            if (std::exchange(m_animateOnNextData, false))
                emit entriesAnimationRequested();
        }
    } else if (pending) {
        // Only the load that is still current may report failure; an outdated one ends without
        // changing the state.
        m_loadState = LoadState::Failed;
        m_loadError = failure;
    }
    emit viewChanged();
    emit loadFinished();
}

// A refresh replaces the pending load when it completes, so a load that ends before it still shows its answer.
QCoro::Task<void> FileListPageState::refreshList() {
    QPointer<FileListPageState> self(this);
    if (!m_service)
        co_return;
    const FileService service = *m_service;
    try {
        const Listing listing = (co_await service.listFileEntries(m_title, m_folderPath)).read();
        if (!self)
            co_return;
        if (listingDiffers(listing)) {
            ConsoleLog::print(QStringLiteral("File list or hint changed, updating UI via refresh."));
            show(listing);
            emit entriesAnimationRequested();
        } else {
            ConsoleLog::print(QStringLiteral("File list and hint have not changed during refresh."));
        }
        // Advancing the counter on completion takes the state away from a load still waiting, so a
        // late failure of that load cannot overwrite this result.
        ++m_loadGeneration;
        m_loadState = LoadState::Done;
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Error refreshing files: ") + errorText(e));
        if (!self)
            co_return;
        // Rows already shown stay visible after a failure, so the snack bar is what tells the
        // user; the stored error appears in the main area only when there are no rows.
        emit snackBar(QStringLiteral("刷新失败: ") + failureMessage(e), 4000, QStringLiteral("error"));
        ++m_loadGeneration;
        m_loadState = LoadState::Failed;
        m_loadError = failureMessage(e);
    }
    emit viewChanged();
    emit loadFinished();
}

void FileListPageState::openEntry(int row) {
    if (row < 0 || row >= m_entries.count())
        return;
    // A copy, because a refresh may replace the model's list while the entry is still in use.
    const FileListItem item = m_entries.items()[row];
    if (item.isFolder) {
        const QString path = file_names::join(m_folderPath, item.name);
        // Remembered so that pageActivated() refreshes once on the way back, when the sub-folder's
        // content may have changed.
        m_subfolderOpen = true;
        Navigator::instance()->openFileList(m_title, m_subfolders, m_allowEditing, path);
        return;
    }
    if (!item.id)
        return;
    // Stored before the sheet is requested, because sheetAction() and folderChosen() act on this
    // file and receive no id of their own.
    m_sheetFile = item;
    emit optionsSheetRequested(sheetFor(item));
}

// The flag is consumed here, so an activation that does not follow a visit to a sub-folder causes
// no request.
void FileListPageState::pageActivated() {
    if (!std::exchange(m_subfolderOpen, false))
        return;
    ConsoleLog::print(QStringLiteral("Returning from subfolder, refreshing list..."));
    refreshList();
}

// A missing slash is added first, so a base with or without one gives the same link; file 42 ends
// in "/#/file-viewer/42".
QString FileListPageState::webViewerLink(qint64 fileId) {
    QString base = Settings::current().webViewerBaseUrl;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("#/file-viewer/") + QString::number(fileId);
}

// A file without a folder is compared as the empty string. With sub-folders A, B and C, a file in
// B gets A and C.
QStringList FileListPageState::moveCandidates(const FileListItem& file) const {
    QStringList candidates;
    for (const QString& folder : m_subfolders)
        if (folder != file.folder.value_or(QString()))
            candidates.append(folder);
    return candidates;
}

// The actions depend on both file and page: an image gets a preview, a PDF only when android is
// set, and download is offered in each case. Moving into a sub-folder needs the category root and
// a candidate, whereas moving to the root depends on the file's own folder, so it can also appear
// inside a sub-folder.
QVariantMap FileListPageState::sheetFor(const FileListItem& file, bool android) const {
    const FileIcon icon = Constants::getFileIcon(file.name, kPrimaryColor);
    QVariantList actions;
    if (file.isImage())
        actions.append(action("preview", QStringLiteral("预览"), "visibility"));
    else if (file.isPdf() && android)
        actions.append(action("pdfPreview", QStringLiteral("预览"), "picture_as_pdf"));
    actions.append(action("download", QStringLiteral("下载"), "download"));
    if (m_allowEditing && m_folderPath.isEmpty() && !moveCandidates(file).isEmpty())
        actions.append(action("moveToSubfolder", QStringLiteral("移入子文件夹..."), "drive_file_move"));
    if (m_allowEditing && file.folder && !file.folder->isEmpty())
        actions.append(action("moveToRoot", QStringLiteral("移至 ") + m_title + QStringLiteral(" 根目录"), "upload"));
    const QString password = file.accessPassword.value_or(QString());
    // Missing values become "-" or an empty text, so each key is present and the view needs no
    // checks for absent ones.
    return {
        {QStringLiteral("name"), file.name},
        {QStringLiteral("details"), file.formattedDate.value_or(QStringLiteral("-")) + QStringLiteral(" / ") +
                                        file.formattedSize.value_or(QStringLiteral("-"))},
        {QStringLiteral("icon"), icon.icon},
        {QStringLiteral("iconColor"), icon.color},
        {QStringLiteral("link"), file.id ? webViewerLink(*file.id) : QString()},
        {QStringLiteral("password"), password},
        {QStringLiteral("actions"), actions},
    };
}

// The stored file is kept after the action, as a move to a sub-folder needs it again when
// folderChosen() brings the answer.
void FileListPageState::sheetAction(const QString& name) {
    if (!m_sheetFile)
        return;
    const FileListItem file = *m_sheetFile;
    if (name == QLatin1String("preview")) {
        _startImagePreview(file);
    } else if (name == QLatin1String("pdfPreview")) {
        _startPdfPreview(file);
    } else if (name == QLatin1String("download")) {
        _downloadFile(file);
    } else if (name == QLatin1String("moveToSubfolder")) {
        const QStringList candidates = moveCandidates(file);
        if (candidates.isEmpty()) {
            emit snackBar(QStringLiteral("没有可用的目标子文件夹"), kSnackShortMs, QStringLiteral("info"));
            return;
        }
        emit folderDialogRequested(candidates);
    } else if (name == QLatin1String("moveToRoot") && file.id) {
        // No target folder means the category root, in contrast to the named folder passed by
        // folderChosen().
        _moveFile(*file.id, std::nullopt);
    }
}

void FileListPageState::folderChosen(const QString& folder) {
    if (m_sheetFile && m_sheetFile->id && !folder.isEmpty())
        _moveFile(*m_sheetFile->id, folder);
}

void FileListPageState::copyPassword(const QString& password) {
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(password);
    emit snackBar(QStringLiteral("密码已复制到剪贴板"), kSnackShortMs, QStringLiteral("info"));
}

// The empty message is the idle state, so clearing it is what closes the loading dialog.
void FileListPageState::setLoadingMessage(const QString& message) {
    if (m_loadingMessage == message)
        return;
    m_loadingMessage = message;
    emit busyChanged();
}

void FileListPageState::_showErrorDialog(const QString& message) {
    emit errorDialogRequested(message);
}

// Upload.

QUrl FileListPageState::pickerFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return QUrl::fromLocalFile(documents);
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

// An empty target is replaced by the current folder here; at the category root that is empty too,
// and the upload goes to the root.
void FileListPageState::_pickAndUploadFile(const QString& targetFolder) {
    if (!m_service)
        return;
    emit filePickerRequested(targetFolder.isEmpty() ? m_folderPath : targetFolder);
}

void FileListPageState::filePickCancelled() {
    emit snackBar(QStringLiteral("已取消选择文件"), kSnackShortMs, QStringLiteral("info"));
}

// Checks the file before asking for a name, so an unreadable or too large one fails before any
// transfer. The path and target travel with the rename request and come back through
// renameAnswered(); the page stores no pending upload.
void FileListPageState::filePicked(const QUrl& file, const QString& targetFolder) {
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const QFileInfo info(path);
    if (!info.isFile()) {
        _showErrorDialog(QStringLiteral("上传操作失败: 无法读取文件 ") + path);
        return;
    }
    // The limit itself is allowed: 52428800 bytes pass, 52428801 are refused.
    if (info.size() > kMaxUploadBytes) {
        _showErrorDialog(QStringLiteral("文件大小不能超过 50MB"));
        return;
    }
    const file_names::NameParts parts = file_names::splitExtension(info.fileName());
    emit renameDialogRequested({
        {QStringLiteral("name"), info.fileName()},
        {QStringLiteral("base"), parts.base},
        {QStringLiteral("extension"), parts.extension},
        {QStringLiteral("suffixNote"),
         parts.extension.isEmpty() ? QStringLiteral("文件无后缀名")
                                   : QStringLiteral("后缀 \"") + parts.extension + QStringLiteral("\" 将自动保留")},
        {QStringLiteral("filePath"), path},
        {QStringLiteral("targetFolder"), targetFolder},
    });
}

// Keeping the original name is passed on as no rename, which upload() hands to the service as an
// empty name.
void FileListPageState::renameAnswered(const QString& filePath, const QString& targetFolder, const QString& fieldText,
                                       bool keepOriginal) {
    upload(filePath, targetFolder, keepOriginal ? std::nullopt : file_names::chosenRename(fieldText));
}

// The texts are taken by value so that they live in the coroutine frame; references could dangle
// once the caller has returned.
QCoro::Task<void> FileListPageState::upload(QString filePath, QString targetFolder, std::optional<QString> rename) {
    if (!m_service)
        co_return;
    setLoadingMessage(QStringLiteral("正在上传文件..."));
    const FileService service = *m_service; // outlives the call: this frame waits for it
    co_await changeArchive(
        QStringLiteral("上传"), QStringLiteral("文件上传成功"),
        withoutResult(service.uploadFile(m_title, filePath, targetFolder, rename.value_or(QString()))));
}

// Move.

QCoro::Task<void> FileListPageState::_moveFile(qint64 fileId, std::optional<QString> targetFolder) {
    if (!m_service)
        co_return;
    setLoadingMessage(QStringLiteral("正在移动文件..."));
    const FileService service = *m_service;
    co_await changeArchive(QStringLiteral("移动"), QStringLiteral("文件移动成功"),
                           service.moveFile(fileId, targetFolder));
}

// What every change of the archive does once its call is running: on success the loading dialog closes, the list is
// refreshed and the success message shown; on failure the error dialog says what went wrong (verb: "上传", "移动").
QCoro::Task<void> FileListPageState::changeArchive(QString verb, QString success, QCoro::Task<void> call) {
    QPointer<FileListPageState> self(this);
    try {
        co_await std::move(call);
        if (!self)
            co_return;
        setLoadingMessage({});
        // The refresh is awaited so that the success message comes after the list was updated.
        // refreshList() is virtual, so a derived page can reload its entries in its own way.
        co_await refreshList();
        if (!self)
            co_return;
        emit snackBar(success, kSnackMs, QStringLiteral("success"));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        setLoadingMessage({});
        _showErrorDialog(operationFailure(verb, e));
    }
    emit operationFinished();
}

// Download.

std::optional<QString> FileListPageState::currentToken() const {
    return m_auth ? m_auth->token() : std::nullopt;
}

QString FileListPageState::savePath(const QString& base, const FileListItem& file) const {
    const QString folder = file_names::downloadFolder(base, m_title, m_folderPath);
    return file_names::join(folder, file_names::safeComponent(file.name));
}

// The handle and the progress change together under one signal. A non-null handle is what makes
// downloading() true.
void FileListPageState::setDownload(CancelHandle* cancel, double progress) {
    m_cancel = cancel;
    m_downloadProgress = progress;
    emit downloadChanged();
}

void FileListPageState::cancelDownload() {
    if (m_cancel)
        m_cancel->cancel(QStringLiteral("下载被用户取消"));
}

QCoro::Task<void> FileListPageState::_downloadFile(FileListItem file) {
    QPointer<FileListPageState> self(this);
    // The handle doubles as a lock: while one download runs, a second request returns at once.
    if (!file.id || m_cancel)
        co_return;
    const std::optional<QString> token = currentToken();
    if (!token) {
        _showErrorDialog(QStringLiteral("无法下载：用户未登录"));
        co_return;
    }
    const QUrl url = ApiService(token).fileDownloadUrl(*file.id);
    ConsoleLog::print(QStringLiteral("Download URL: ") + ConsoleLog::redact(url.toString()));
    QString path;
    const QString base = FileDownloader::downloadBase();
    if (base.isEmpty()) {
        const QString error = QStringLiteral("没有可用的下载目录");
        ConsoleLog::print(QStringLiteral("Error getting download directory or path: ") + error);
        _showErrorDialog(QStringLiteral("无法获取或创建下载目录: ") + error);
        co_return;
    }
    path = savePath(base, file);
    const QString folder = QFileInfo(path).absolutePath();
    // The category and sub-folder directories may not exist yet on the first download, so they are
    // created before the transfer.
    if (!QDir().mkpath(folder)) {
        const QString error = QStringLiteral("无法创建目录 ") + folder;
        ConsoleLog::print(QStringLiteral("Error getting download directory or path: ") + error);
        _showErrorDialog(QStringLiteral("无法获取或创建下载目录: ") + error);
        co_return;
    }
    ConsoleLog::print(QStringLiteral("Final Download Save Path: ") + path);
    // A link at the target would send the written data to another place, so the download stops
    // here.
    if (FileDownloader::isLink(path)) {
        const QString error = QStringLiteral("目标位置是一个符号链接: ") + path;
        ConsoleLog::print(QStringLiteral("Error getting download directory or path: ") + error);
        _showErrorDialog(QStringLiteral("无法获取或创建下载目录: ") + error);
        co_return;
    }

    // Owned by the page: the pointer turns null if the page goes while the transfer ends.
    QPointer<CancelHandle> cancel = new CancelHandle(this);
    // Set before the transfer starts, because cancelDownload() and the progress reporter both work
    // only while the page holds the handle.
    setDownload(cancel, 0);
    ConsoleLog::print(QStringLiteral("Starting download from ") + ConsoleLog::redact(url.toString()) +
                      QStringLiteral(" to ") + path);
    bool completed = false;
    std::optional<QString> failure;
    try {
        co_await FileDownloader::download(url, bearerHeaders(*token), path, downloadProgressReporter(), cancel);
        // A normal return is not proof of success: with a cancelled handle, or one destroyed with
        // the page, the download does not count as complete.
        completed = cancel && !cancel->isCancelled();
        ConsoleLog::print(QStringLiteral("Download finished. Complete: ") +
                          (completed ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const DownloadException& e) {
        if (e.kind == DownloadException::Cancelled) {
            failure = QStringLiteral("下载已取消");
        } else {
            const QString description = e.description.isEmpty() ? DownloadException::kindName(e.kind) : e.description;
            // The status is optional, since a transfer can fail without any HTTP answer; the text
            // then starts "下载失败: N/A - " instead of, say, "下载失败: 404 - ".
            failure = QStringLiteral("下载失败: ") + (e.status ? QString::number(*e.status) : QStringLiteral("N/A")) +
                      QStringLiteral(" - ") + description;
            ConsoleLog::print(QStringLiteral("Download error: ") + DownloadException::kindName(e.kind) +
                              QStringLiteral(" - ") + description);
            ConsoleLog::print(QStringLiteral("Response data: ") + QString::fromUtf8(e.body));
        }
    } catch (const std::exception& e) {
        failure = QStringLiteral("下载时发生未知错误: ") + errorText(e);
        ConsoleLog::print(QStringLiteral("Generic download error: ") + errorText(e));
    }
    // If the page is gone, so is its child handle, and neither may be used below.
    if (!self)
        co_return;
    cancel->deleteLater();
    // Clearing the handle permits the next download; the last progress value is kept until that
    // one resets it to 0.
    setDownload(nullptr, m_downloadProgress);
    if (completed) {
        const QString name = QFileInfo(path).fileName();
        // A program, script, shortcut or installer is saved but never opened: the snack says so, and its action
        // (like the automatic opening) shows the folder instead.
        if (file_names::opensDirectly(path))
            SnackBarHub::instance()->showWithAction(QStringLiteral("下载完成: ") + name, 4000, QStringLiteral("info"),
                                                    QStringLiteral("打开"), openAction(path));
        else
            SnackBarHub::instance()->showWithAction(QStringLiteral("已保存，出于安全考虑未直接打开: ") + name, 6000,
                                                    QStringLiteral("info"), QStringLiteral("打开文件夹"),
                                                    openAction(path));
        openSavedFile(path, true);
    } else if (failure) {
        _showErrorDialog(*failure);
    }
    emit operationFinished();
}

// The callbacks below are made outside the coroutines: GCC 12 destroys a lambda made inside a coroutine frame twice.

FileDownloader::Progress FileListPageState::downloadProgressReporter() {
    // The reporter can be called after the page has gone or the download has been closed; both
    // cases are ignored.
    return [self = QPointer<FileListPageState>(this)](qint64 received, qint64 total) {
        if (!self || !self->m_cancel)
            return;
        const double value = FileDownloader::progressValue(self->m_downloadProgress, received, total);
        // Signals only a real change, so frequent network callbacks do not each update the view.
        if (value != self->m_downloadProgress) {
            self->m_downloadProgress = value;
            emit self->downloadChanged();
        }
    };
}

FileDownloader::Progress FileListPageState::previewProgressReporter() {
    return [self = QPointer<FileListPageState>(this)](qint64 received, qint64 total) {
        // Without a known total there is no fraction, so the progress keeps the -1 set by
        // loadPreviewImage(). With 3 of 12 bytes received it becomes 0.25.
        if (!self || total <= 0)
            return;
        self->m_previewProgress = std::clamp(double(received) / double(total), 0.0, 1.0);
        emit self->previewChanged();
    };
}

// The snack bar's "打开" may be pressed after the page has gone: the file then opens without a dialog on failure,
// by the same rule (a program, script or shortcut is never run).
std::function<void()> FileListPageState::openAction(const QString& path) {
    return [page = QPointer<FileListPageState>(this), path] {
        if (page)
            page->openSavedFile(path, false);
        else
            UrlLauncher::openDownloaded(path);
    };
}

// After the automatic opening, only Failed brings up a dialog; a denied permission is reported
// just when the user pressed the button.
void FileListPageState::openSavedFile(const QString& path, bool automatic) {
    const UrlLauncher::FileOpenResult result = UrlLauncher::openDownloaded(path);
    const QString message = UrlLauncher::trimOpenerMessage(result.message);
    if (automatic) {
        if (result.kind == UrlLauncher::FileOpenKind::Failed)
            _showErrorDialog(QStringLiteral("无法自动打开文件: ") + message);
    } else if (result.kind == UrlLauncher::FileOpenKind::Failed ||
               result.kind == UrlLauncher::FileOpenKind::PermissionDenied) {
        _showErrorDialog(QStringLiteral("无法打开文件: ") + message);
    }
}

// Previews.

QCoro::Task<void> FileListPageState::_startImagePreview(FileListItem file) {
    QPointer<FileListPageState> self(this);
    if (!file.id) {
        _showErrorDialog(QStringLiteral("无法预览：文件信息无效"));
        co_return;
    }
    const std::optional<QString> token = currentToken();
    if (!token) {
        _showErrorDialog(QStringLiteral("无法预览：用户未登录"));
        co_return;
    }
    const QUrl url = ApiService(token).fileDownloadUrl(*file.id);
    const QString key = imageKey(*file.id, *token);
    setLoadingMessage(QStringLiteral("正在加载图片..."));
    if (!ArchiveImageCache::contains(key)) {
        try {
            // If the fetch throws, nothing is inserted. The cache does not belong to the page, so
            // the image can be stored even when the page has closed meanwhile.
            ArchiveImageCache::insert(key,
                                      co_await FileDownloader::fetch(url, {}, {}, kMaxPreviewBytes, kPreviewLimit));
        } catch (const DownloadException& e) {
            ConsoleLog::print(QStringLiteral("图片预缓存失败 (不影响预览尝试): ") + e.text());
        } catch (const std::exception& e) {
            ConsoleLog::print(QStringLiteral("图片预缓存过程中发生错误: ") + errorText(e));
        }
    }
    if (!self)
        co_return;
    setLoadingMessage({});
    m_previewFile = file;
    ConsoleLog::print(QStringLiteral("Showing Image Preview Dialog for URL: ") + ConsoleLog::redact(url.toString()));
    // The cache is asked again, as its content and not the outcome of the fetch decides whether
    // the image can be shown.
    if (ArchiveImageCache::contains(key)) {
        m_previewStatus = PreviewReady;
        m_previewSource = QStringLiteral("image://archive/") + key;
        emit previewChanged();
        emit imagePreviewRequested();
    } else {
        // The dialog is requested before the second attempt, so it can follow the progress of that
        // load.
        emit imagePreviewRequested();
        co_await loadPreviewImage();
        if (!self)
            co_return;
    }
    emit operationFinished();
}

// The preview dialog's own load, for an image the pre-fetch could not bring into the cache.
QCoro::Task<void> FileListPageState::loadPreviewImage() {
    QPointer<FileListPageState> self(this);
    // Token and key are worked out again, as the sign-in may have changed during the earlier wait.
    const std::optional<QString> token = currentToken();
    if (!m_previewFile || !m_previewFile->id || !token) {
        previewImageFailed(QStringLiteral("用户未登录"));
        co_return;
    }
    const QString key = imageKey(*m_previewFile->id, *token);
    m_previewStatus = PreviewLoading;
    // A negative value means that no progress is known yet.
    m_previewProgress = -1;
    m_previewSource.clear();
    emit previewChanged();
    try {
        const QByteArray bytes =
            co_await FileDownloader::fetch(ApiService(token).fileDownloadUrl(*m_previewFile->id), {},
                                           previewProgressReporter(), kMaxPreviewBytes, kPreviewLimit);
        // Stored before the source is published, because the new source makes the view ask for the
        // image under this key.
        ArchiveImageCache::insert(key, bytes);
        if (!self)
            co_return;
        m_previewStatus = PreviewReady;
        m_previewSource = QStringLiteral("image://archive/") + key;
        emit previewChanged();
    } catch (const std::exception& e) {
        if (self)
            previewImageFailed(errorText(e));
    }
}

// Clearing the source keeps an earlier image from staying behind the failed state.
void FileListPageState::previewImageFailed(const QString& error) {
    ConsoleLog::print(QStringLiteral("Error loading image in dialog: ") + error);
    m_previewStatus = PreviewFailed;
    m_previewSource.clear();
    emit previewChanged();
}

// Takes the normal download path, so it is ignored while another download is running.
void FileListPageState::downloadPreviewed() {
    if (m_previewFile)
        _downloadFile(*m_previewFile);
}

// Opens no document: an invalid file and a valid one both end in the error dialog, with different
// texts.
void FileListPageState::_startPdfPreview(const std::optional<FileListItem>& file) {
    if (!file || !file->id) {
        _showErrorDialog(QStringLiteral("无法预览：文件信息无效"));
        return;
    }
    _showErrorDialog(QStringLiteral("PDF 预览仅在 Android 平台支持"));
}

} // namespace velmora
