/*
 * Picks an exception's text by its runtime type.
 */
#include "errors.h"

namespace velmora {

QString errorText(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Error*>(&e))
        return ours->text();
    // Invalid UTF-8 becomes replacement characters.
    return QString::fromUtf8(e.what());
}

} // namespace velmora
