/*
 * Loads a saved capture and positions its replay. Loading swaps in the new capture, then resets to
 * position zero and waits, paused, with a message for the user. Seeking resets in the same way,
 * then rebuilds the engine state up to the target. Both share one reset, which needs a loaded
 * capture.
 */
#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"

#include <algorithm>
#include <new>

namespace tg {

void NativeService::loadReplay(const std::string& path, double speed) {
    // Read first: a capture that cannot be loaded leaves the current source running.
    std::unique_ptr<const NativeReplay> loaded;
    try {
        loaded = std::make_unique<const NativeReplay>(path);
    } catch (const std::bad_alloc&) {
        // Only memory exhaustion is reworded; other load errors pass through unchanged, also
        // before the source is stopped.
        throw cts::PoloError("The capture " + path + " is too large to load into this computer's memory.");
    }
    stopSource();
    replay_ = std::move(loaded);
    speed_ = speed;
    replayOrigin_ = now();
    capturePath_ = path;
    const auto& identities = replay_->identities();
    // With no saved selection, && stops before the dereference.
    selectionRestored_ = engine_.first().selected && std::any_of(identities.begin(), identities.end(), [&](const auto& identity) {
                             return identity.key() == *engine_.first().selected;
                         });
    engine_.error.clear();
    prepareReplay();
}

void NativeService::prepareReplay() {
    resetReplay(0);
    message_ = engine_.candidates.empty() ? "Capture loaded, but no supported CTS clocks were found."
                                          : "Capture loaded. Choose a clock, then press Play.";
    // Replaces either message above; a capture warning is still appended.
    if (selectionRestored_) message_ = "Capture loaded. Your saved clock selection was restored. Press Play.";
    if (!replay_->warning().empty()) message_ += " " + replay_->warning();
}

void NativeService::resetReplay(double position) {
    running_ = false;
    engine_.reset("replay");
    mode_ = "replay";
    // Lists the capture's clocks again after the reset, before any packet is replayed.
    for (const auto& identity : replay_->identities()) engine_.discover(identity);
    replayPosition_ = position;
    replayIndex_ = 0;
    packets_ = 0;
    radio_ = "Saved capture";
}

void NativeService::seek(double target, bool playing) {
    if (!replay_) throw cts::PoloError("Open and play a saved capture first.");
    // Clamped first so the stored position and the rebuild use the same target.
    target = replay_->clamp(target);
    resetReplay(target);
    // Rebuilds the engine as playing up to here would have left it, in one go.
    replayIndex_ = replay_->restore(engine_, target, replayOrigin_);
    packets_ = static_cast<std::int64_t>(replayIndex_);
    replayAnchor_ = now();
    // At the end nothing is left to play: with 500 packets and index 500, it stays paused even if
    // playing is true.
    running_ = playing && replayIndex_ < replay_->packets().size();
    message_ = "Replay positioned. Writing is off; preview the selected clock before writing.";
    if (!replay_->warning().empty()) message_ += " " + replay_->warning();
}

} // namespace tg
