#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace tg {

// One Tallyglass per user and settings folder, so that two copies never write the
// same outputs. The first launch holds a lock file in the settings folder for its
// whole run and listens on a local socket; a later launch finds the lock held, asks
// the first to bring its window to the front, and ends. A lock whose holder has
// died (a crash, kill -9) is taken over by the next launch. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,   // this copy holds the lock and runs
        secondary, // another copy runs: ask it to raise its window, then end
        unguarded, // the lock cannot be made (the folder cannot be written): run without it
    };

    // `folder`: the folder of the settings file, which makes the identity per user
    // and per settings location. Needs a QCoreApplication.
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The folder of the user's settings file (it follows $XDG_CONFIG_HOME).
    static QString settingsFolder();

    Role role() const { return role_; }
    QString lockPath() const;
    // The local socket: in $XDG_RUNTIME_DIR when there is one, else beside the lock.
    QString serverName() const { return serverName_; }

    // For a secondary: asks the running copy to raise its window and waits up to
    // `timeoutMS` for its answer (it may still be starting). True when it answered.
    bool askToRaise(int timeoutMS = 3000);

signals:
    // A later launch asked this copy to come to the front.
    void raiseRequested();

private:
    void listen();
    void answer();

    QString folder_;
    QString serverName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    Role role_ = Role::unguarded;
};

} // namespace tg
