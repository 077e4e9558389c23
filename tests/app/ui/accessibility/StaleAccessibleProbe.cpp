// Asks the accessibility layer about a widget that has just been deleted, as a
// faulty accessible interface would; with the stale-pointer check preloaded the
// question must be reported and answered with no interface.

#include <QAccessible>
#include <QApplication>
#include <QLabel>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto* label = new QLabel(QStringLiteral("gone soon"));
    if (!QAccessible::queryAccessibleInterface(label)) {
        std::fprintf(stderr, "no interface for a live label\n");
        return 1;
    }
    QObject* deleted = label;
    delete label;
    const bool answered = QAccessible::queryAccessibleInterface(deleted) != nullptr;
    std::printf("stale question %s\n", answered ? "answered" : "refused");
    return answered ? 1 : 0;
}
