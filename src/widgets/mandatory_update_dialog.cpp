/*
 * Opens the configured download address; a value returned by the launcher is the error text, which
 * is logged and shown for four seconds.
 */
#include "mandatory_update_dialog.h"

#include "url_launcher.h"
#include "utils/console_log.h"
#include "utils/settings.h"

namespace velmora {

void MandatoryUpdateDialogState::openDownloadPage() {
    if (const auto error = UrlLauncher::open(Settings::current().appDownloadUrl)) {
        ConsoleLog::print(QStringLiteral("Failed to launch URL: ") + *error);
        emit snackBar(QStringLiteral("无法打开更新链接: ") + *error, 4000, QStringLiteral("error"));
    }
}

} // namespace velmora
