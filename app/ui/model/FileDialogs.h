#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tg {

// What a file chooser is asked for.
struct FileRequest {
    QString title;
    QStringList filters; // name filters such as "Scoreboard captures (*.pcap)"; empty for any file
    QString start;       // folder and/or file name to open at; empty for the platform's default

    bool operator==(const FileRequest&) const = default;
};

// The platform's file choosers and file viewer. Each chooser is modal, runs on
// the main thread and gives nothing when the user cancels.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual std::optional<QString> openFile(const FileRequest& request) = 0;
    virtual std::optional<QString> saveFile(const FileRequest& request) = 0;
    virtual std::optional<QString> openFolder(const FileRequest& request) = 0;
    // Shows the file selected in the file manager without waiting for it.
    virtual void reveal(const QString& path) = 0;
};

} // namespace tg
