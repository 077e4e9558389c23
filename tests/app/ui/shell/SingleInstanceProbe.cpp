// The single-instance guard in a process of its own, for the tests:
//   single-instance-probe FOLDER
// prints its role; a secondary then asks the running copy to raise its window,
// prints "raised" or "unanswered" and ends; a primary prints "raise" for every
// request and runs until its standard input closes.

#include "app/ui/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    tg::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    switch (instance.role()) {
    case tg::SingleInstance::Role::secondary:
        say("secondary");
        say(instance.askToRaise() ? "raised" : "unanswered");
        return 0;
    case tg::SingleInstance::Role::unguarded:
        say("unguarded");
        return 1;
    case tg::SingleInstance::Role::primary:
        break;
    }
    say("primary");
    QObject::connect(&instance, &tg::SingleInstance::raiseRequested, [] { say("raise"); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) QCoreApplication::quit();
    });
    return app.exec();
}
