#pragma once

#include "app/ui/model/FileDialogs.h"

#include <utility>

namespace tg {

// File dialogs for a window driven by a program: "open" answers with the capture
// given here, every other dialog is cancelled.
class ScriptedDialogs : public FileDialogs {
public:
    explicit ScriptedDialogs(QString capture) : capture_(std::move(capture)) {}
    std::optional<QString> openFile(const FileRequest&) override { return capture_; }
    std::optional<QString> saveFile(const FileRequest&) override { return std::nullopt; }
    std::optional<QString> openFolder(const FileRequest&) override { return std::nullopt; }
    void reveal(const QString&) override {}

private:
    QString capture_;
};

} // namespace tg
