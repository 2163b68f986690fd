// The play head the program gives the instrument: always playing, 4/4, at the program's tempo, its position the
// samples processed since the stream started. Lock-free: every field is an atomic.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace kv25standalone {

class HostClock : public juce::AudioPlayHead {
public:
    static constexpr double kMinBpm = 30.0;
    static constexpr double kMaxBpm = 300.0;

    juce::Optional<PositionInfo> getPosition() const override;

    // NaN and infinities are ignored; anything else is limited to 30..300.
    void setBpm(double bpm);
    double bpm() const { return bpm_.load(); }

    // The owner's side: the stream's rate and the index of the next block's first sample.
    void start(double sampleRate) {
        sampleRate_.exchange(sampleRate);
        samplePosition_.exchange(0);
    }
    void advance(int64_t samples) { samplePosition_.fetch_add(samples); }
    double sampleRate() const { return sampleRate_.load(); }
    int64_t samplePosition() const { return samplePosition_.load(); }

private:
    std::atomic<double> bpm_{120.0};
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<int64_t> samplePosition_{0};
};

}  // namespace kv25standalone
