#pragma once

#include "app/publication/Publication.h"

#include <map>
#include <string>

namespace tg {

// The five text files, one per field, each replaced atomically and only when its text
// changes.
class TextFiles final : public PublicationSink {
public:
    // `paths` (field key → absolute path) is read at each write, so it follows the
    // owner's options; it must outlive this object.
    explicit TextFiles(const std::map<std::string, std::string>& paths) : paths_(paths) {}

    void publish(const Publication& publication) override;
    // Blanks every file not known to be blank; the error joins the failures with "; ".
    void blank(const std::optional<std::string>& homeTeam) override;
    void forget() override { written_.clear(); }

private:
    const std::map<std::string, std::string>& paths_;
    std::map<std::string, std::string> written_; // field key → text its file holds; absent: unknown
};

} // namespace tg
