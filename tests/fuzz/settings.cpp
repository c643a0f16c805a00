// The settings file: every key, unknown keys, broken lines and values.
#include "utils/settings.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdint>

// Writes each input over the same temporary ini file and loads it with an empty environment, so
// the machine's variables play no part.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmora.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    // Closing flushes the buffered bytes before load opens the path.
    file.close();
    QString error;
    try {
        velmora::Settings::load(path, QProcessEnvironment(), &error);
    } catch (const std::exception&) {
    }
    return 0;
}
