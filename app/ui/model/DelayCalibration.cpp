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

std::vector<double> DelayCalibration::differences() const {
    std::vector<double> found;
    for (const double tap : taps_) {
        // The latest change at or before the tap.
        const double* latest = nullptr;
        for (const double& change : changes_)
            if (change <= tap && (!latest || change > *latest)) latest = &change;
        if (latest && tap - *latest <= longestDelay) found.push_back(tap - *latest);
    }
    return found;
}

std::optional<DelayCalibration::Proposal> DelayCalibration::proposal() const {
    const std::vector<double> found = differences();
    if (static_cast<int>(found.size()) < matchesNeeded) return std::nullopt;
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
