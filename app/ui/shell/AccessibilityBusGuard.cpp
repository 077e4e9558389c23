/*
 * Puts a filtering object between the accessibility bus and Qt's bridge, so that property calls of
 * an unexpected shape get an error reply and do not reach the bridge. An activation observer
 * queues install() when accessibility turns on, and install() swaps the registered bridge object
 * for a Guard. From then on, messages for the bridge's path and the paths below it go through
 * Guard::handleMessage, which answers or forwards them.
 */
#include "app/ui/shell/AccessibilityBusGuard.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QTimer>

namespace tg {

namespace {

// Where Qt's bridge registers the accessible objects, on its connection to the bus.
const QString bridgePath = QStringLiteral("/org/a11y/atspi/accessible");
const QString bridgeConnection = QStringLiteral("a11y");

// Get needs exactly two strings; Set needs two strings and a value whose type is not checked.
// GetAll with its one interface name matches neither and ends at the final false.
bool wellFormedPropertiesCall(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    const auto isText = [&](int i) { return arguments.at(i).userType() == QMetaType::QString; };
    if (message.member() == QLatin1String("Get")) return arguments.size() == 2 && isText(0) && isText(1);
    if (message.member() == QLatin1String("Set")) return arguments.size() == 3 && isText(0) && isText(1);
    return false;
}

class Guard : public QDBusVirtualObject {
public:
    Guard(QDBusVirtualObject* bridge, QObject* parent) : QDBusVirtualObject(parent), bridge_(bridge) {}

    QString introspect(const QString& path) const override { return bridge_ ? bridge_->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // The pointer clears itself when the bridge is destroyed; false tells QtDBus that the
        // message was not handled.
        if (!bridge_) return false;
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && !wellFormedPropertiesCall(message)) {
            connection.send(message.createErrorReply(
                QDBusError::NotSupported,
                QStringLiteral("Only Properties.Get(interface, name) and Properties.Set(interface, name, value) are supported here.")));
            return true;
        }
        return bridge_->handleMessage(message, connection);
    }

private:
    QPointer<QDBusVirtualObject> bridge_;
};

// Takes the bridge's place on the bus, once; true when the guard is (now) in front of it.
bool install() {
    QDBusConnection connection(bridgeConnection);
    if (!connection.isConnected()) return false;
    auto* registered = connection.objectRegisteredAt(bridgePath);
    // A repeated call stops here, so guards are not stacked.
    if (dynamic_cast<Guard*>(registered)) return true;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(registered);
    if (!bridge) return false;
    // As a child of the bridge, the guard is deleted with it.
    auto* guard = new Guard(bridge, bridge);
    // The path must be free first, because Qt refuses to register on an occupied one.
    connection.unregisterObject(bridgePath);
    if (connection.registerVirtualObject(bridgePath, guard, QDBusConnection::SubPath)) return true;
    // Never leave the bridge off the bus.
    delete guard;
    connection.registerVirtualObject(bridgePath, bridge, QDBusConnection::SubPath);
    return false;
}

class Observer : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override {
        // The bridge registers its objects right after it turns accessibility on.
        if (active) QTimer::singleShot(0, qApp, [] { install(); });
    }
};

} // namespace

void guardAccessibilityBus() {
    static Observer observer;
    static const bool once = [] {
        QAccessible::installActivationObserver(&observer);
        return true;
    }();
    (void)once;
    // If accessibility is already on, the observer has missed the change.
    if (QAccessible::isActive()) install();
}

} // namespace tg
