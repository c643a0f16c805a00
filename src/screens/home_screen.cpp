#include "home_screen.h"

namespace velmora {

HomeScreenState::~HomeScreenState() {
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
}

void HomeScreenState::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &HomeScreenState::viewChanged);
    emit authChanged();
    emit viewChanged();
}

bool HomeScreenState::signedIn() const { return m_auth && m_auth->isAuthenticated(); }

bool HomeScreenState::authenticating() const { return m_auth && m_auth->status() == AuthStatus::Authenticating; }

QString HomeScreenState::statusText() const {
    if (signedIn())
        return m_auth->userInfo() ? m_auth->userInfo()->displayName() : QStringLiteral("已登录");
    if (authenticating())
        return QStringLiteral("正在登录...");
    return QStringLiteral("未登录");
}

QString HomeScreenState::statusError() const {
    if (m_auth && m_auth->status() == AuthStatus::Error && m_auth->error())
        return *m_auth->error();
    return {};
}

} // namespace velmora
