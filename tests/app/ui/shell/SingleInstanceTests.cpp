// One Tallyglass per user: the guard against a copy in another process, a holder
// that is killed, and the program itself launched twice.

#include "app/ui/shell/SingleInstance.h"

#include "tests/TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using test_files::TempFolder;

const QString probe = QStringLiteral(SINGLE_INSTANCE_PROBE);

QString path(const TempFolder& folder, const std::string& name) { return QString::fromStdString(folder / name); }

// Waits, with the event loop running, for a condition that a process brings about;
// the bound only keeps a broken build from hanging.
bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 30'000); }

// The probe's output lines once it has printed at least `count`.
QStringList linesOf(QProcess& process, QByteArray& seen, int count) {
    eventually([&] {
        seen += process.readAllStandardOutput();
        return seen.count('\n') >= count || process.state() == QProcess::NotRunning;
    });
    seen += process.readAllStandardOutput();
    return QString::fromUtf8(seen).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(SingleInstance, ACopyInAnotherProcessRaisesTheFirstAndEnds) {
    TempFolder dir;
    tg::SingleInstance first(path(dir, "config/Kestrin"));
    ASSERT_EQ(first.role(), tg::SingleInstance::Role::primary);
    QSignalSpy raised(&first, &tg::SingleInstance::raiseRequested);

    QProcess second;
    second.start(probe, {path(dir, "config/Kestrin")});
    ASSERT_TRUE(eventually([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()), QStringLiteral("secondary\nraised\n"));
    EXPECT_EQ(raised.count(), 1);

    // Another settings folder is another identity: its copy runs.
    QProcess other;
    other.start(probe, {path(dir, "elsewhere/Kestrin")});
    QByteArray seen;
    EXPECT_EQ(linesOf(other, seen, 1).value(0), QStringLiteral("primary"));
    other.closeWriteChannel();
    EXPECT_TRUE(eventually([&] { return other.state() == QProcess::NotRunning; }));
    EXPECT_EQ(raised.count(), 1);
}

TEST(SingleInstance, TheLockHoldsWhileItsHolderRunsAndNotAfterAKill9) {
    TempFolder dir;
    const QString folder = path(dir, "Kestrin");
    QProcess holder;
    holder.start(probe, {folder});
    QByteArray seen;
    ASSERT_EQ(linesOf(holder, seen, 1).value(0), QStringLiteral("primary"));

    {
        tg::SingleInstance second(folder);
        EXPECT_EQ(second.role(), tg::SingleInstance::Role::secondary);
        EXPECT_TRUE(second.askToRaise());
        EXPECT_EQ(linesOf(holder, seen, 2).value(1), QStringLiteral("raise"));
    }

    holder.kill(); // SIGKILL: nothing of the holder runs to release the lock
    ASSERT_TRUE(holder.waitForFinished(30'000));
    tg::SingleInstance next(folder);
    EXPECT_TRUE(QFile::exists(next.lockPath()));
    EXPECT_EQ(next.role(), tg::SingleInstance::Role::primary);
    // And it answers on the name the dead copy left behind.
    QSignalSpy raised(&next, &tg::SingleInstance::raiseRequested);
    QProcess third;
    third.start(probe, {folder});
    ASSERT_TRUE(eventually([&] { return third.state() == QProcess::NotRunning; }));
    EXPECT_EQ(QString::fromUtf8(third.readAllStandardOutput()), QStringLiteral("secondary\nraised\n"));
    EXPECT_EQ(raised.count(), 1);
}

// The program launched twice for one user, as an operator double-clicks it again: the
// second launch opens no window and ends at once; the first runs on.
TEST(SingleInstance, TheProgramLaunchedTwiceEndsTheSecondLaunchWithoutAWindow) {
    TempFolder dir;
    const std::string home = dir / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home + "/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(dir, "run"));
    // Qt's minimal platform reports every window that gets something to paint on
    // (and saves its pictures in the working folder).
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
    environment.insert(QStringLiteral("QT_DEBUG_BACKINGSTORE"), QStringLiteral("1"));
    const QByteArray windowMade = "QMinimalBackingStore::QMinimalBackingStore";

    QProcess first, second;
    for (QProcess* launch : {&first, &second}) {
        launch->setProcessEnvironment(environment);
        launch->setProcessChannelMode(QProcess::MergedChannels);
        launch->setWorkingDirectory(path(dir, "run"));
    }
    first.start(QStringLiteral(TALLYGLASS_PROGRAM));
    const QString lock = QString::fromStdString(home + "/.config/Kestrin/tallyglass.lock");
    QByteArray firstLog;
    ASSERT_TRUE(eventually([&] {
        firstLog += first.readAll();
        return QFile::exists(lock) && firstLog.contains(windowMade) && first.state() == QProcess::Running;
    })) << firstLog.toStdString();

    second.start(QStringLiteral(TALLYGLASS_PROGRAM));
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondLog = second.readAll();
    EXPECT_FALSE(secondLog.contains(windowMade)) << secondLog.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(30'000));
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
