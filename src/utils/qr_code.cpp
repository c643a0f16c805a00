/*
 * Encodes text as a QR symbol through libqrencode and copies its modules into a QrMatrix, so the
 * library's own symbol is already freed when the caller gets the result.
 */
#include "qr_code.h"

#include <memory>
#include <qrencode.h>

namespace velmora {

std::optional<QrMatrix> encodeQr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    QrMatrix matrix;
    matrix.width = code->width;
    // A symbol 21 modules wide gives 441 entries.
    const qsizetype count = qsizetype(code->width) * code->width;
    matrix.dark.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        matrix.dark.append((code->data[i] & 1) != 0); // bit 0 of each byte: the module is dark
    return matrix;
}

} // namespace velmora
