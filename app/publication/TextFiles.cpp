/*
 * Mirrors the published field texts into files, using written_ as the memory of what each file
 * holds, so unchanged files are skipped. A failed write ends publish at that field, while blank
 * carries on through the remaining ones.
 */
#include "app/publication/TextFiles.h"

#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"

#include <string_view>

namespace tg {

void TextFiles::publish(const Publication& publication) {
    const auto& values = publication.state.at("values");
    for (const auto& key : poloFields) {
        const std::string text = values.at(key).get<std::string>();
        if (const auto found = written_.find(key); found != written_.end() && found->second == text) continue;
        atomicFile(paths_.at(key), std::string_view(text), false, true);
        // Recorded only after the write returns, so a text whose write threw is tried again next
        // time.
        written_[key] = text;
    }
}

void TextFiles::blank(const std::optional<std::string>&) {
    std::string failures;
    for (const auto& key : poloFields) {
        if (const auto found = written_.find(key); found != written_.end() && found->second.empty()) continue;
        try {
            atomicFile(paths_.at(key), std::string_view(), false, true);
            written_[key] = "";
        } catch (const std::exception& failure) {
            failures += (failures.empty() ? "" : "; ") + std::string(failure.what());
        }
    }
    if (!failures.empty()) throw cts::PoloError(failures);
}

} // namespace tg
