/*
 * Turns typed text into file searches and puts the answers in the inherited list. Edits restart a
 * timer, and its timeout, Enter, a refresh or a new sign-in all end in search(), which trims the
 * query, awaits the service and shows rows or an error. Each search and each clear raises
 * m_generation, so an answer counts only if nothing newer has happened while it was awaited.
 * Signing out empties the results but keeps the query.
 */
#include "file_search_page.h"

#include "ledger_category_items.h"
#include "models/ledger_categories.h"
#include "utils/console_log.h"

namespace velmora {

FileSearchPageState::FileSearchPageState(QObject* parent) : FileListPageState(parent) {
    entries()->setShowLocation(true);
    m_pause.setSingleShot(true);
    m_pause.setInterval(kPauseMs);
    connect(&m_pause, &QTimer::timeout, this, [this] { search(); });
    connect(this, &FileListPageState::argumentsChanged, this, &FileSearchPageState::followSession);
}

void FileSearchPageState::followSession() {
    // Drops the link to the previous provider first, so repeated argument changes don't stack
    // handlers. On the first call the connection is still empty and this does nothing.
    disconnect(m_sessionConnection);
    if (auth())
        m_sessionConnection = connect(auth(), &AuthProvider::changed, this, [this] {
            if (!signedIn())
                clearResults();
            else if (!m_query.trimmed().isEmpty() && entries()->count() == 0 && !m_searching)
                search(); // signed in again: what the field holds is searched for the new session
            emit searchChanged();
        });
    emit searchChanged();
}

bool FileSearchPageState::signedIn() const {
    return auth() && auth()->isAuthenticated();
}

QString FileSearchPageState::placeholder() const {
    return signedIn() ? QStringLiteral("搜索文件") : QStringLiteral("请先登录");
}

void FileSearchPageState::clearResults() {
    // Raising the number makes an answer still on its way count as outdated, so it can't fill the
    // list again after the clear.
    ++m_generation;
    m_pause.stop();
    m_searching = false;
    m_searchError.clear();
    m_noMatches = false;
    m_truncated = false;
    showEntries({});
    emit searchChanged();
}

void FileSearchPageState::edited(const QString& text) {
    // QString counts UTF-16 units, so the limit of 128 leaves room for 64 characters that need two
    // units each. Longer text is cut without a message.
    m_query = text.left(kMaxQueryLength * 2);
    if (m_query.trimmed().isEmpty()) {
        clearResults();
        return;
    }
    // Restarts a running pause: edits at 0, 200 and 450 ms lead to one search at 750 ms.
    m_pause.start();
    emit searchChanged();
}

void FileSearchPageState::submit() {
    m_pause.stop();
    search();
}

QCoro::Task<void> FileSearchPageState::search() {
    // The page may be destroyed while the coroutine waits, so members are touched after the await
    // only once this pointer has been checked.
    QPointer<FileSearchPageState> self(this);
    // A pause still running would send the same query a second time.
    m_pause.stop();
    const QString text = m_query.trimmed();
    if (text.isEmpty() || !signedIn()) {
        clearResults();
        co_return;
    }
    // Must come before service(), whose result is dereferenced below.
    startService();
    const int generation = ++m_generation;
    m_searching = true;
    m_searchError.clear();
    emit searchChanged();
    const FileService service = *this->service();
    std::optional<FileSearchResult> result;
    QString failure;
    try {
        result = co_await service.searchFiles(text);
    } catch (const std::exception& e) {
        failure = failureMessage(e);
    }
    // self is tested first because m_generation belongs to the page. If search 3 answers after
    // search 4 began, it leaves here and m_searching stays true for search 4.
    if (!self || generation != m_generation)
        co_return;
    m_searching = false;
    if (result) {
        ConsoleLog::print(QStringLiteral("File search finished: ") + QString::number(result->files.size()) +
                          QStringLiteral(" files"));
        showEntries(result->files);
        m_noMatches = result->files.isEmpty();
        m_truncated = result->truncated;
    } else {
        ConsoleLog::print(QStringLiteral("File search failed: ") + failure);
        // Rows of an earlier query are removed, and noMatches stays false so that a failure
        // doesn't read as an empty result.
        showEntries({});
        m_noMatches = false;
        m_truncated = false;
        m_searchError = QStringLiteral("搜索失败: ") + failure;
    }
    emit searchChanged();
}

// After a move from the options sheet, the results are searched again: the moved file shows its new place.
QCoro::Task<void> FileSearchPageState::refreshList() {
    co_await search();
}

void FileSearchPageState::openResult(int row) {
    if (row < 0 || row >= entries()->count())
        return;
    const FileListItem& item = entries()->items()[row];
    const QString category = item.category.value_or(QString());
    const LedgerCategory* entry = findLedgerCategory(category.toStdString());
    // The sheet, its moves and the download's folder follow the file's own place.
    setTitle(category);
    // A category missing from the table gives an empty sub-folder list, and the sheet still opens.
    setSubfolders(entry ? subfolderNames(*entry) : QStringList());
    setFolderPath(item.folder.value_or(QString()));
    openEntry(row);
}

} // namespace velmora
