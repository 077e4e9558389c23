#include "app/ui/model/DelayCalibration.h"

#include <algorithm>
#include <cmath>

namespace tg {

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string grouped(int value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

} // namespace

void DelayCalibration::clear() {
    taps_.clear();
    changes_.clear();
}

DelayCalibration::Agreement DelayCalibration::agreement() const {
    // The shot clock ticks once a second, so a tap also lies a whole second or two after
    // earlier ticks: the change just before a tap is not always the one it answers. Every
    // tap-to-change distance is a candidate delay; the one that the most taps agree
    // with wins, and a second, different delay with as many taps leaves it open until
    // a reset or a stop of the shot clock, which shifts its ticks, tells them apart.
    Agreement best;
    std::vector<double> candidates;
    for (const double tap : taps_)
        for (const double change : changes_)
            if (tap >= change && tap - change <= longestDelay) candidates.push_back(tap - change);
    std::sort(candidates.begin(), candidates.end());
    std::vector<std::pair<double, std::vector<double>>> scored;
    for (const double candidate : candidates) {
        std::vector<double> found;
        for (const double tap : taps_) {
            // The change nearest to where this delay puts the tap's.
            const double* nearest = nullptr;
            for (const double& change : changes_)
                if (!nearest || std::abs(tap - candidate - change) < std::abs(tap - candidate - *nearest)) nearest = &change;
            if (nearest && std::abs(tap - candidate - *nearest) <= tapTolerance && tap >= *nearest)
                found.push_back(tap - *nearest);
        }
        if (found.size() > best.differences.size()) {
            best.delay = candidate;
            best.differences = std::move(found);
        } else if (!found.empty()) {
            scored.emplace_back(candidate, std::move(found));
        }
    }
    for (const auto& [candidate, found] : scored)
        if (found.size() == best.differences.size() && std::abs(candidate - best.delay) > 2 * tapTolerance)
            best.ambiguous = true;
    return best;
}

std::optional<DelayCalibration::Proposal> DelayCalibration::proposal() const {
    const Agreement best = agreement();
    const std::vector<double>& found = best.differences;
    if (static_cast<int>(found.size()) < matchesNeeded || best.ambiguous) return std::nullopt;
    const double middle = median(found);
    std::vector<double> distances;
    for (const double difference : found) distances.push_back(std::abs(difference - middle));
    Proposal proposal;
    proposal.delayMS = static_cast<int>(std::lround(middle * 100.0)) * 10;
    proposal.spreadMS = static_cast<int>(std::ceil(median(distances) * 100.0 - 1e-9)) * 10;
    proposal.matches = static_cast<int>(found.size());
    return proposal;
}

int nudgedDelay(double delayMS, double fps, int frames) {
    const double frameMS = 1000.0 / fps;
    const double position = delayMS / frameMS;
    // Within half a millisecond of a boundary counts as on it: the delay is whole milliseconds.
    const double slack = 0.5 / frameMS;
    const double from = frames > 0 ? std::floor(position + slack) : std::ceil(position - slack);
    const double moved = std::lround((from + frames) * frameMS);
    return static_cast<int>(std::clamp(moved, 0.0, 5000.0));
}

std::string DelayCalibration::text(const Proposal& proposal) {
    return grouped(proposal.delayMS) + " ms ± " + grouped(proposal.spreadMS) + " ms";
}

} // namespace tg
