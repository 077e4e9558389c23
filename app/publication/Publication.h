#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tg {

// One publication: what the engine hands every sink at the same moment.
struct Publication {
    // The output state: "values" and "freshness" (field key → text, and → "fresh",
    // "stale", … or null when unknown), "phase", "home_team", and while writing also
    // "mode", "selected_identity", the stale policy, "input_disconnected" and
    // "video_sync_delay_ms".
    const nlohmann::json& state;
    // Field key → the capture time of the reading it shows, or null.
    const nlohmann::json& timestamps;
    // The moment of publication, in engine-clock seconds.
    double at = 0;
};

// What a publication is written to: the text files, the data recording, the OBS push,
// the overlay. Every sink is called on the service queue, one after the other, with
// the same publication.
class PublicationSink {
public:
    virtual ~PublicationSink() = default;

    // Throws cts::PoloError when the sink cannot take it; the engine then stops writing.
    virtual void publish(const Publication& publication) = 0;
    // The outputs show nothing: every value blank, every freshness unknown. Throws
    // cts::PoloError, after blanking all it could, when some part could not be blanked.
    virtual void blank(const std::optional<std::string>& homeTeam) = 0;
    // What the sink last wrote is unknown from now on, so the next publication writes
    // every field again.
    virtual void forget() {}
};

} // namespace tg
