#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The two-tab frame: which tab is shown. Only the selected tab's page exists.
class MainScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)

  public:
    explicit MainScreenState(QObject* parent = nullptr);
    int selectedIndex() const { return m_selectedIndex; }
    Q_INVOKABLE void _onItemTapped(int index);

  signals:
    void selectedIndexChanged();

  private:
    int m_selectedIndex = 0;
};

} // namespace velmora
