#pragma once

#include "file_list_page.h"

#include <QTimer>

namespace velmora {

// State of the archive search page: a query typed into its field is sent once typing has paused, a newer query
// replaces the older one's answer, and the files found are rows of the inherited list. A tap on a row opens the
// file list's options sheet for that file, in the file's own category and sub-folder (its download goes there).
class FileSearchPageState : public velmora::FileListPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY searchChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY searchChanged)
    Q_PROPERTY(QString query READ query NOTIFY searchChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged)
    Q_PROPERTY(QString searchError READ searchError NOTIFY searchChanged)
    Q_PROPERTY(bool noMatches READ noMatches NOTIFY searchChanged)
    Q_PROPERTY(bool truncated READ truncated NOTIFY searchChanged)

  public:
    static constexpr int kPauseMs = 300; // typing pause before a query is sent
    static constexpr int kMaxQueryLength = 64;

    explicit FileSearchPageState(QObject* parent = nullptr);

    bool signedIn() const;
    QString placeholder() const;
    QString query() const { return m_query; }
    bool searching() const { return m_searching; }
    QString searchError() const { return m_searchError; }
    bool noMatches() const { return m_noMatches; }
    bool truncated() const { return m_truncated; }

    // Each edit of the field: the query is sent after kPauseMs without another edit.
    Q_INVOKABLE void edited(const QString& text);
    // Enter in the field: the query is sent now.
    Q_INVOKABLE void submit();
    // A tap on a result.
    Q_INVOKABLE void openResult(int row);

    // Sends the current query (trimmed; nothing is sent for an empty one).
    QCoro::Task<void> search();
    QCoro::Task<void> refreshList() override;

  signals:
    void searchChanged();

  private:
    void followSession();
    void clearResults();

    QTimer m_pause;
    QString m_query;
    int m_generation = 0; // the latest query: answers to earlier ones are dropped
    bool m_searching = false;
    QString m_searchError;
    bool m_noMatches = false;
    bool m_truncated = false;
    QMetaObject::Connection m_sessionConnection;
};

} // namespace velmora
