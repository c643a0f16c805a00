#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// State of the products tab. Lives exactly as long as its page.
class ProductListScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
};

} // namespace velmora
