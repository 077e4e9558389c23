#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tg {

// Finds the video-sync delay from the operator's taps: each tap is made when the shot
// clock is seen to change on the program monitor (the delayed video), and is matched
// to a shot clock change in the data before it: the one that puts it at the delay
// that the most taps agree with. Times are monotonic seconds
// on one clock for both. Nothing here changes the delay; the operator accepts the
// proposal, or cancels.
class DelayCalibration {
public:
    static constexpr int matchesNeeded = 5;
    static constexpr double longestDelay = 5.0; // seconds; a tap further from any change has no match
    // Seconds a tap may stray from the agreed delay and still count: a human's timing.
    static constexpr double tapTolerance = 0.1;

    struct Proposal {
        int delayMS = 0;  // the median difference, to 10 ms
        int spreadMS = 0; // the median distance from it, rounded up to 10 ms
        int matches = 0;
    };

    void tap(double at) { taps_.push_back(at); }
    // The arrival times of the latest shot clock changes, as the service reports them;
    // they may reach the window after the taps that answer them.
    void setChanges(std::vector<double> changes) { changes_ = std::move(changes); }
    void clear();

    int taps() const { return static_cast<int>(taps_.size()); }
    int matched() const { return static_cast<int>(agreement().differences.size()); }
    // Once enough taps matched, and no other delay has as many.
    std::optional<Proposal> proposal() const;

    // "1,240 ms ± 30 ms"
    static std::string text(const Proposal& proposal);

private:
    struct Agreement {
        double delay = 0;
        std::vector<double> differences; // tap minus its change, for every tap that agrees
        bool ambiguous = false;          // another delay has as many taps
    };
    Agreement agreement() const;

    std::vector<double> taps_;
    std::vector<double> changes_;
};

// `delayMS` moved by `frames` whole frames at `fps` (to the next frame boundary when it
// lies between two), in whole milliseconds from 0 to 5000.
int nudgedDelay(double delayMS, double fps, int frames);

} // namespace tg
