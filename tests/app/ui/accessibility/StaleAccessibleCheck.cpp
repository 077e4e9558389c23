// Preloaded into the window by screen-reader-replay.sh. Qt Widgets hands the
// accessibility layer raw QObject pointers; one that points at an object already
// deleted crashes only when its memory happens to be reused, so a run can pass
// while the fault is there. This keeps the set of live QObjects through Qt's
// object hooks and writes a line to $STALE_ACCESSIBLE_REPORT, with a backtrace,
// for every pointer to a deleted object that reaches
// QAccessible::queryAccessibleInterface or QAccessible::updateAccessibility.
// Such a call is then answered as if for no object, so the run goes on.

#include <QAccessible>
#include <QObject>

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

// Qt's hook table (qhooks_p.h): slot 0 is its version, 3 and 4 are called with
// every QObject made and destroyed.
extern quintptr qtHookData[];

namespace {

constexpr int addObjectHook = 3;
constexpr int removeObjectHook = 4;

std::mutex guard;
std::unordered_set<const void*>* live; // never destroyed: objects outlive static destruction
FILE* report;

void added(QObject* object) {
    const std::lock_guard lock(guard);
    live->insert(object);
}

void removed(QObject* object) {
    const std::lock_guard lock(guard);
    live->erase(object);
}

bool stale(const void* object) {
    if (!object) return false;
    const std::lock_guard lock(guard);
    return !live->count(object);
}

void tell(const char* where, const void* object) {
    std::fprintf(report, "stale %s %p\n", where, object);
    void* frames[48];
    const int count = backtrace(frames, 48);
    std::fflush(report);
    backtrace_symbols_fd(frames, count, fileno(report));
    std::fflush(report);
}

template <class Function>
Function next(const char* symbol) {
    auto* found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
    if (!found) {
        std::fprintf(stderr, "stale-accessible-check: no %s in Qt\n", symbol);
        std::abort();
    }
    return found;
}

struct Start {
    Start() {
        const char* path = std::getenv("STALE_ACCESSIBLE_REPORT");
        report = path ? std::fopen(path, "w") : nullptr;
        if (!report || qtHookData[0] < 1 || qtHookData[addObjectHook] || qtHookData[removeObjectHook]) {
            std::fprintf(stderr, "stale-accessible-check: cannot start (report file %s, Qt hooks %s)\n",
                         path ? path : "unset", qtHookData[addObjectHook] ? "taken" : "free");
            std::abort();
        }
        live = new std::unordered_set<const void*>();
        qtHookData[addObjectHook] = reinterpret_cast<quintptr>(&added);
        qtHookData[removeObjectHook] = reinterpret_cast<quintptr>(&removed);
        std::fprintf(report, "watching\n");
        std::fflush(report);
    }
} start;

} // namespace

QAccessibleInterface* QAccessible::queryAccessibleInterface(QObject* object) {
    using Query = QAccessibleInterface* (*)(QObject*);
    static const auto real = next<Query>("_ZN11QAccessible24queryAccessibleInterfaceEP7QObject");
    if (stale(object)) {
        tell("queryAccessibleInterface", object);
        return nullptr;
    }
    return real(object);
}

void QAccessible::updateAccessibility(QAccessibleEvent* event) {
    using Update = void (*)(QAccessibleEvent*);
    static const auto real = next<Update>("_ZN11QAccessible19updateAccessibilityEP16QAccessibleEvent");
    if (stale(event->object())) {
        tell("updateAccessibility", event->object());
        return;
    }
    real(event);
}
