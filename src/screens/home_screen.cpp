/*
 * Backs the home tab by deriving its texts and permissions from the auth provider on each read.
 * The provider's changed signal is passed on as viewChanged, which makes the bound properties read
 * again. Actions that need a session check signedIn() themselves before going to the Navigator, so
 * a tap while signed out does nothing or leads to the login dialog. start() sets off the device
 * section and the update check, and the two coroutines guard against the page closing while they
 * wait.
 */
#include "home_screen.h"

#include <algorithm>
#include <utility>

#include "ledger_category_items.h"
#include "services/update_checker.h"
#include "utils/console_log.h"
#include "utils/settings.h"
#include "widgets/navigator.h"
#include "widgets/url_launcher.h"

namespace velmora {

HomeScreenState::HomeScreenState(QObject* parent) : QObject(parent) {}

// The base class would cut the connection only after the members are gone, so it is cut here,
// while they still exist. m_auth is a QPointer and reads as null if the provider was destroyed
// first.
HomeScreenState::~HomeScreenState() {
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
}

void HomeScreenState::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    // Without this, the former provider would go on triggering viewChanged.
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    // The view follows every notification.
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &HomeScreenState::viewChanged);
    // The device section gets the same provider before the signals go out, so handlers find both
    // in step.
    m_deviceState.setAuth(auth);
    emit authChanged();
    emit viewChanged();
}

void HomeScreenState::start() {
    // Repeated calls have no effect, so the device section is started once per page.
    if (m_started)
        return;
    m_started = true;
    m_deviceState.start();
    if (!m_updateCheckStarted)
        _checkForUpdate();
}

bool HomeScreenState::signedIn() const {
    return m_auth && m_auth->isAuthenticated();
}

bool HomeScreenState::authenticating() const {
    return m_auth && m_auth->status() == AuthStatus::Authenticating;
}

QString HomeScreenState::statusText() const {
    // A session can exist before its user info does; a general signed-in text stands in until
    // then.
    if (signedIn())
        return m_auth->userInfo() ? m_auth->userInfo()->displayName() : QStringLiteral("已登录");
    if (authenticating())
        return QStringLiteral("正在登录...");
    return QStringLiteral("未登录");
}

QString HomeScreenState::statusError() const {
    // Needs both the error status and a message; otherwise the text is empty.
    if (m_auth && m_auth->status() == AuthStatus::Error && m_auth->error())
        return *m_auth->error();
    return {};
}

QString HomeScreenState::sheetName() const {
    return m_auth && m_auth->userInfo() ? m_auth->userInfo()->displayName() : QStringLiteral("用户");
}

QString HomeScreenState::sheetPhone() const {
    return m_auth && m_auth->userInfo() ? m_auth->userInfo()->phonenum() : QString();
}

QString HomeScreenState::expertSubtitle() const {
    return signedIn() ? QStringLiteral("点击开始对话") : QStringLiteral("请先登录");
}

QVariantList HomeScreenState::categories() const {
    return ledgerCategoryItems();
}

QVariantList HomeScreenState::tools() const {
    const Settings& s = Settings::current();
    // Titles hold Chinese text and are decoded as UTF-8, while icon names and paths are plain
    // ASCII. The base comes from the settings, so a tool's host can change without touching this
    // table.
    auto item = [](const char* title, const char* icon, const QString& base, const char* path) {
        return QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("url"), Settings::withPath(base, QString::fromLatin1(path))}};
    };
    return {
        item("中央文件库", "source", s.toolCentralBaseUrl, "/wjk/"),
        item("中央规章库", "gavel", s.toolCentralBaseUrl, "/gzk/"),
        item("环保法规库", "balance", s.toolCentralBaseUrl, "/ywgz/fgbz/"),
        item("江苏政策解读", "policy", s.toolProvincePolicyBaseUrl, "/col/col89449/index.html"),
        item("江苏法规库", "integration_instructions", s.toolProvinceLawBaseUrl, "/#/home"),
    };
}

void HomeScreenState::_showFileListViewFromGrid(const QString& title) {
    // Signed-out taps and titles that aren't in the category table are ignored without a message.
    if (!signedIn())
        return;
    const LedgerCategory* category = findLedgerCategory(title.toStdString());
    if (!category)
        return;
    // The last argument is false here, while the maintenance page passes true for the same list.
    Navigator::instance()->openFileList(title, subfolderNames(*category), false);
}

void HomeScreenState::_navigateToMaintenanceList() {
    if (signedIn())
        Navigator::instance()->openMaintenance();
}

void HomeScreenState::_onAvatarTapped() {
    if (signedIn())
        emit userSheetRequested();
    else
        _showLoginDialog();
}

void HomeScreenState::_showLoginDialog() {
    // A tap outside does not close the dialog opened from the home screen.
    Navigator::instance()->openLoginDialog(false);
}

void HomeScreenState::_openChat() {
    if (signedIn())
        Navigator::instance()->openChat();
}

void HomeScreenState::_launchURL(const QString& url) {
    if (UrlLauncher::open(url))
        emit snackBar(QStringLiteral("无法打开链接: ") + url, 4000, QStringLiteral("error"));
}

void HomeScreenState::logout() {
    if (m_auth)
        m_auth->logout();
}

// Starts the coroutine and returns at once; refreshFinished tells the view when the work is over.
void HomeScreenState::refresh() {
    pullToRefresh();
}

QCoro::Task<void> HomeScreenState::pullToRefresh() {
    QPointer<HomeScreenState> self(this);
    if (signedIn()) {
        co_await m_auth->fetchUserInfo();
        // The user info is awaited first, and the page may have closed meanwhile, so self is
        // checked before the device section is used.
        if (self)
            co_await m_deviceState.reload();
    }
    // Also sent when signed out, where nothing is loaded, so that the pull indicator can end.
    if (self)
        emit refreshFinished();
}

QCoro::Task<void> HomeScreenState::_checkForUpdate() {
    QPointer<HomeScreenState> self(this);
    // Set before the await, so a start() that comes while the check is running doesn't begin
    // another one.
    m_updateCheckStarted = true;
    emit viewChanged();
    const std::optional<QString> text = co_await UpdateChecker::check();
    // Without a text no dialog opens, and a page closed during the check opens none either.
    if (self && text)
        Navigator::instance()->openUpdateDialog(UpdateChecker::dialogText(*text));
}

} // namespace velmora
