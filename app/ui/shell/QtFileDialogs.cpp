/*
 * Turns file requests into Qt's ready-made dialogs and shows a given file in the desktop's file
 * manager. The three dialog methods block until the user answers and share one helper that maps
 * the result to an optional. Revealing a file returns at once, and its fallback runs later if the
 * D-Bus call fails.
 */
#include "app/ui/shell/QtFileDialogs.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace tg {

namespace {

// Qt returns an empty path when the user cancels, which becomes nullopt here.
std::optional<QString> chosen(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// Qt separates filters with two semicolons: "Text (*.txt)" and "All (*)" become "Text (*.txt);;All
// (*)".
QString filterText(const FileRequest& request) {
    return request.filters.join(QStringLiteral(";;"));
}

// Opens the containing folder, not the file: /a/b.txt opens /a.
void openFolderOf(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

std::optional<QString> QtFileDialogs::openFile(const FileRequest& request) {
    return chosen(QFileDialog::getOpenFileName(QApplication::activeWindow(), request.title, request.start,
                                               filterText(request)));
}

std::optional<QString> QtFileDialogs::saveFile(const FileRequest& request) {
    return chosen(QFileDialog::getSaveFileName(QApplication::activeWindow(), request.title, request.start,
                                               filterText(request)));
}

std::optional<QString> QtFileDialogs::openFolder(const FileRequest& request) {
    return chosen(QFileDialog::getExistingDirectory(QApplication::activeWindow(), request.title, request.start));
}

void QtFileDialogs::reveal(const QString& path) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup ID, so both arguments must be sent.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous: a file manager that is slow to start must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    // The application owns the watcher, so without deleteLater() each call would leave one behind
    // until exit.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, path] {
        if (watcher->isError()) openFolderOf(path);
        watcher->deleteLater();
    });
}

} // namespace tg
