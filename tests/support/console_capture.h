#pragma once

#include "utils/console_log.h"

#include <QStringList>

namespace velmora::test {

// Collects console lines for the lifetime of the object (after redaction, as they would be printed).
class ConsoleCapture {
  public:
    ConsoleCapture() {
        ConsoleLog::setSink([this](const QString& line) { lines << line; });
    }
    ~ConsoleCapture() { ConsoleLog::setSink({}); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    bool contains(const QString& line) const { return lines.contains(line); }
    bool anyContains(const QString& fragment) const {
        for (const QString& line : lines)
            if (line.contains(fragment))
                return true;
        return false;
    }

    QStringList lines;
};

} // namespace velmora::test
