/*
 * Lists the ledger categories for maintenance and opens the chosen one, working from a sign-in
 * state stored by setAuth().
 */
#include "maintenance_category_list_page.h"

#include "ledger_category_items.h"

#include "widgets/navigator.h"

namespace velmora {

void MaintenanceCategoryListPageState::setAuth(AuthProvider* auth) {
    m_auth = auth;
    // A snapshot: later changes of the provider don't reach m_signedIn until setAuth() runs again.
    m_signedIn = auth && auth->isAuthenticated();
    emit signedInChanged();
}

QVariantList MaintenanceCategoryListPageState::categories() const {
    return ledgerCategoryItems();
}

void MaintenanceCategoryListPageState::openCategory(int index) {
    const auto& table = ledgerCategories();
    // Negative values are ruled out before the cast, which would turn them into huge indexes.
    if (!m_signedIn || index < 0 || size_t(index) >= table.size())
        return;
    Navigator::instance()->openFileList(toQString(table[size_t(index)].title), subfolderNames(table[size_t(index)]),
                                        true);
}

void MaintenanceCategoryListPageState::leaveWhenSignedOut(bool canClose) {
    if (m_signedIn)
        return;
    if (canClose)
        emit closeRequested();
    // Sent even when the page can't close.
    emit snackBar(QStringLiteral("请先登录以进行维护操作"), 2000, QStringLiteral("info"));
}

} // namespace velmora
