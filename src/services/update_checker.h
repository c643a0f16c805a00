#pragma once

#include "velmora_version.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <QString>

namespace velmora {

// The mandatory update check against the update service's two plain-text answers.
class UpdateChecker {
  public:
    static constexpr double kBuiltInVersionCode = kVersionCode;
    static inline const QString kDefaultText = QStringLiteral("为了保证您的使用体验与功能完整性，请更新到最新版。");
    static inline const QString kFallbackDialogText = QStringLiteral("请更新到最新版本后使用");

    // The update text when this client is older than the latest version, otherwise none. Never throws; every
    // failure is a console line and ends the check.
    static QCoro::Task<std::optional<QString>> check();

    // A body that is not a decimal number counts as 0.
    static double parseVersionCode(const QString& body);
    // The number as decimal text that always shows a fraction: a whole number gets ".0" (47 -> "47.0"), any other
    // keeps the shortest digits that read back as the same number (46.5 -> "46.5").
    static QString versionText(double code);
    // Backslash-n pairs become line breaks; the result is trimmed.
    static QString updateText(const QString& body);
    // What the dialog shows for a text.
    static QString dialogText(const QString& text) { return text.isEmpty() ? kFallbackDialogText : text; }
};

} // namespace velmora
