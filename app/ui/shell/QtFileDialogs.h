#pragma once

#include "app/ui/model/FileDialogs.h"

namespace tg {

// Qt's file dialogs, parented to the active window; reveal asks the desktop's
// file manager over D-Bus and falls back to opening the folder.
class QtFileDialogs final : public FileDialogs {
public:
    std::optional<QString> openFile(const FileRequest& request) override;
    std::optional<QString> saveFile(const FileRequest& request) override;
    std::optional<QString> openFolder(const FileRequest& request) override;
    void reveal(const QString& path) override;
};

} // namespace tg
