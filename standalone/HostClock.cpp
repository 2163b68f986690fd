// The clock's position report and tempo rule.
#include "HostClock.h"

#include <cmath>

namespace kv25standalone {

juce::Optional<juce::AudioPlayHead::PositionInfo> HostClock::getPosition() const {
    const int64_t p = samplePosition_.load();
    const double r = sampleRate_.load();
    const double b = bpm_.load();
    const double seconds = static_cast<double>(p) / r;
    PositionInfo info;
    info.setTimeSignature(TimeSignature{4, 4});
    info.setTimeInSeconds(seconds);
    info.setPpqPosition(b * seconds / 60.0);  // recomputed from the position, so a tempo change shows at once
    info.setBpm(b);
    info.setTimeInSamples(p);
    info.setIsPlaying(true);
    return info;
}

void HostClock::setBpm(double bpm) {
    if (!std::isfinite(bpm)) return;
    bpm_.exchange(bpm < kMinBpm ? kMinBpm : (bpm > kMaxBpm ? kMaxBpm : bpm));
}

}  // namespace kv25standalone
