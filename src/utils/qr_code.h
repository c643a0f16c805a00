#pragma once

#include <optional>
#include <QList>
#include <QString>

namespace velmora {

// The modules of a QR code (ISO/IEC 18004), level L, the smallest version that holds the text's UTF-8 bytes.
struct QrMatrix {
    int width = 0;    // modules per side, without a quiet zone
    QList<bool> dark; // row by row
    bool at(int x, int y) const { return dark.at(qsizetype(y) * width + x); }
};

// None when the text cannot be encoded (too long for the largest version).
std::optional<QrMatrix> encodeQr(const QString& text);

} // namespace velmora
