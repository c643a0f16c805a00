#pragma once

#include "file_list_model.h"
#include "models/file_list_item.h"
#include "providers/auth_provider.h"
#include "services/file_download.h"
#include "services/file_service.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

namespace velmora {

// State of one archive page: a category root or a sub-folder below it. It lists the level, refreshes it, and runs
// every file operation started from it (upload, move, download, previews). Lives exactly as long as its page.
class FileListPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth READ auth WRITE setAuth NOTIFY argumentsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY argumentsChanged)
    Q_PROPERTY(QStringList subfolders READ subfolders WRITE setSubfolders NOTIFY argumentsChanged)
    Q_PROPERTY(bool allowEditing READ allowEditing WRITE setAllowEditing NOTIFY argumentsChanged)
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY argumentsChanged)
    Q_PROPERTY(QString appBarTitle READ appBarTitle NOTIFY argumentsChanged)
    Q_PROPERTY(QString uploadTooltip READ uploadTooltip NOTIFY argumentsChanged)
    Q_PROPERTY(bool showUploadMenu READ showUploadMenu NOTIFY argumentsChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY argumentsChanged)
    Q_PROPERTY(QString emptyButtonText READ emptyButtonText NOTIFY argumentsChanged)
    Q_PROPERTY(velmora::FileListModel* entries READ entries CONSTANT)
    Q_PROPERTY(velmora::FileListPageState::MainArea mainArea READ mainArea NOTIFY viewChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY viewChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY viewChanged)
    Q_PROPERTY(bool started READ started NOTIFY viewChanged)
    Q_PROPERTY(QString loadingMessage READ loadingMessage NOTIFY busyChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloadChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadChanged)
    Q_PROPERTY(QString downloadPercent READ downloadPercent NOTIFY downloadChanged)
    Q_PROPERTY(velmora::FileListPageState::PreviewStatus previewStatus READ previewStatus NOTIFY previewChanged)
    Q_PROPERTY(double previewProgress READ previewProgress NOTIFY previewChanged)
    Q_PROPERTY(QString previewSource READ previewSource NOTIFY previewChanged)
    Q_PROPERTY(QString previewName READ previewName NOTIFY previewChanged)
    Q_PROPERTY(QUrl pickerFolder READ pickerFolder CONSTANT)

  public:
    static constexpr qint64 kMaxUploadBytes = 52428800; // 50 × 1024 × 1024

    // The main area, by the first case that applies.
    enum MainArea { Loading, LoadFailed, Entries, Empty };
    Q_ENUM(MainArea)
    enum PreviewStatus { PreviewNone, PreviewLoading, PreviewReady, PreviewFailed };
    Q_ENUM(PreviewStatus)

    explicit FileListPageState(QObject* parent = nullptr);
    ~FileListPageState() override;

    AuthProvider* auth() const { return m_auth; }
    void setAuth(AuthProvider* auth);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QStringList subfolders() const { return m_subfolders; }
    void setSubfolders(const QStringList& subfolders);
    bool allowEditing() const { return m_allowEditing; }
    void setAllowEditing(bool allow);
    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path);

    QString appBarTitle() const;
    QString uploadTooltip() const;
    bool showUploadMenu() const;
    QString emptyText() const;
    QString emptyButtonText() const;
    FileListModel* entries() { return &m_entries; }
    MainArea mainArea() const;
    QString loadError() const { return m_loadError; }
    QString hint() const { return m_hint.value_or(QString()); }
    bool started() const { return m_service.has_value(); }
    QString loadingMessage() const { return m_loadingMessage; }
    bool downloading() const { return m_cancel != nullptr; }
    double downloadProgress() const { return m_downloadProgress; }
    QString downloadPercent() const { return FileDownloader::percentText(m_downloadProgress); }
    PreviewStatus previewStatus() const { return m_previewStatus; }
    double previewProgress() const { return m_previewProgress; }
    QString previewSource() const { return m_previewSource; }
    QString previewName() const { return m_previewFile ? m_previewFile->name : QString(); }
    // Where the file picker opens: the user's documents, else the home folder.
    static QUrl pickerFolder();

    // Change detection: lengths, then id, name, size, date and fileCount position by position.
    static bool _compareFileLists(const QList<FileListItem>& before, const QList<FileListItem>& after);
    // What the options sheet of a file shows and offers (the actions in order, each {action, label, icon}).
    QVariantMap sheetFor(const FileListItem& file, bool android = false) const;
    // The candidate sub-folders of a move: subfolders without the file's own folder.
    QStringList moveCandidates(const FileListItem& file) const;
    static QString webViewerLink(qint64 fileId);
    // The save path of a download below base (FileDownloader::downloadBase()).
    QString savePath(const QString& base, const FileListItem& file) const;

    // After the first frame: the file service and the first load.
    Q_INVOKABLE void start();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void refresh();
    // A tap on a row: a folder opens, a file with an id opens its options sheet.
    Q_INVOKABLE void openEntry(int row);
    // The page is on top again; after a sub-folder page was closed, it refreshes.
    Q_INVOKABLE void pageActivated();

    // Upload: the picker is asked for with filePickerRequested; an empty target means the current folder.
    Q_INVOKABLE void _pickAndUploadFile(const QString& targetFolder = {});
    Q_INVOKABLE void filePicked(const QUrl& file, const QString& targetFolder);
    Q_INVOKABLE void filePickCancelled();
    // The rename dialog's answer: keepOriginal for "使用原名", otherwise the field's text.
    Q_INVOKABLE void renameAnswered(const QString& filePath, const QString& targetFolder, const QString& fieldText,
                                    bool keepOriginal);

    // The options sheet's actions on the file it was opened for.
    Q_INVOKABLE void sheetAction(const QString& action);
    Q_INVOKABLE void folderChosen(const QString& folder);
    Q_INVOKABLE void copyPassword(const QString& password);
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void downloadPreviewed();
    Q_INVOKABLE void previewImageFailed(const QString& error);

    QCoro::Task<void> load();
    // After a change to the archive made from this page: the page's entries again.
    virtual QCoro::Task<void> refreshList();
    QCoro::Task<void> upload(QString filePath, QString targetFolder, std::optional<QString> rename);
    QCoro::Task<void> _moveFile(qint64 fileId, std::optional<QString> targetFolder);
    QCoro::Task<void> _downloadFile(FileListItem file);
    QCoro::Task<void> _startImagePreview(FileListItem file);
    void _startPdfPreview(const std::optional<FileListItem>& file);
    void _showErrorDialog(const QString& message);

  signals:
    void argumentsChanged();
    void viewChanged();
    void busyChanged();
    void downloadChanged();
    void previewChanged();
    void entriesAnimationRequested();
    void errorDialogRequested(const QString& message);
    void filePickerRequested(const QString& targetFolder);
    // {name, base, extension, suffixNote, filePath, targetFolder}
    void renameDialogRequested(const QVariantMap& request);
    void folderDialogRequested(const QStringList& candidates);
    void optionsSheetRequested(const QVariantMap& sheet);
    void imagePreviewRequested();
    void snackBar(const QString& text, int durationMs, const QString& tone);
    void loadFinished();
    void operationFinished();

  protected:
    // The file service, made without loading anything (a page whose entries come from elsewhere).
    void startService();
    const std::optional<FileService>& service() const { return m_service; }
    // Shows entries that did not come from a listing of this page.
    void showEntries(const QList<FileListItem>& entries);

  private:
    using Listing = FileListing;
    bool listingDiffers(const Listing& listing) const;
    void show(const Listing& listing);
    void setLoadingMessage(const QString& message);
    void setDownload(CancelHandle* cancel, double progress);
    std::optional<QString> currentToken() const;
    void openSavedFile(const QString& path, bool automatic);
    FileDownloader::Progress downloadProgressReporter();
    FileDownloader::Progress previewProgressReporter();
    std::function<void()> openAction(const QString& path);
    QCoro::Task<void> loadPreviewImage();
    QCoro::Task<void> changeArchive(QString verb, QString success, QCoro::Task<void> call);

    QPointer<AuthProvider> m_auth;
    QString m_title;
    QStringList m_subfolders;
    bool m_allowEditing = false;
    QString m_folderPath;

    std::optional<FileService> m_service;
    FileListModel m_entries;
    std::optional<QString> m_hint;
    enum class LoadState { None, Running, Failed, Done } m_loadState = LoadState::None;
    int m_loadGeneration = 0; // the pending load: a load or refresh that started later replaces it
    QString m_loadError;
    bool m_animateOnNextData = true;
    bool m_subfolderOpen = false;

    std::optional<FileListItem> m_sheetFile;
    QString m_loadingMessage;
    QPointer<CancelHandle> m_cancel;
    double m_downloadProgress = 0;
    std::optional<FileListItem> m_previewFile;
    PreviewStatus m_previewStatus = PreviewNone;
    double m_previewProgress = -1;
    QString m_previewSource;
};

} // namespace velmora
