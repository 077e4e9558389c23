// First: the service's headers use the word `emit`, which Qt's headers make a macro.
#include "app/service/NativeService.h"

#include "app/ui/shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

namespace tg {

namespace {

constexpr QByteArrayView request = "raise\n";
constexpr QByteArrayView acknowledgement = "ok\n";

// A socket path must fit in sockaddr_un.
constexpr qsizetype maxSocketPath = 100;

// Only a process of the same user may ask for a raise or answer one: the socket may
// sit in a folder that others can write to.
bool sameUser(const QLocalSocket& socket) {
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0) return false;
#if defined(SO_PEERCRED)
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::getuid();
#endif
}

QString serverNameFor(const QString& folder) {
    const QByteArray identity = QFileInfo(folder).absoluteFilePath().toUtf8();
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/tallyglass-") + hash + QStringLiteral(".sock");
    const QString beside = QFileInfo(folder).absoluteFilePath() + QStringLiteral("/tallyglass.sock");
    if (beside.toLocal8Bit().size() < maxSocketPath) return beside;
    return QDir::tempPath() + QStringLiteral("/tallyglass-%1-").arg(::getuid()) + hash + QStringLiteral(".sock");
}

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), folder_(folder), serverName_(serverNameFor(folder)) {
    QDir().mkpath(folder_);
    lock_ = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run: age never makes it stale, only a holder that is gone.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        role_ = Role::primary;
        listen();
    } else {
        role_ = lock_->error() == QLockFile::LockFailedError ? Role::secondary : Role::unguarded;
    }
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::settingsFolder() {
    return QString::fromStdString(std::filesystem::path(NativeService::preferencesPath()).parent_path().string());
}

QString SingleInstance::lockPath() const { return folder_ + QStringLiteral("/tallyglass.lock"); }

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // This copy holds the lock, so a socket left at the name is a dead copy's.
    QLocalServer::removeServer(serverName_);
    if (!server_->listen(serverName_)) return; // still the one copy; it just cannot be raised
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) return;
            if (socket->readLine(64) == request) {
                socket->write(acknowledgement.data(), acknowledgement.size());
                socket->flush();
                emit raiseRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::askToRaise(int timeoutMS) {
    if (role_ != Role::secondary) return false;
    const QDeadlineTimer deadline(timeoutMS);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            if (!sameUser(socket)) return false;
            socket.write(request.data(), request.size());
            while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            }
            return socket.canReadLine() && socket.readLine(64) == acknowledgement;
        }
        // The running copy may hold the lock but not listen yet.
        QThread::msleep(50);
    }
    return false;
}

} // namespace tg
