// The probe's schedule, its timed block and its WAV capture.
#include "RapidNoteProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "TestModeSupport.h"

namespace kv25standalone {

// Plays a prepared list of short notes through a plug-in and records how long each block takes,
// the peak, non-finite output and a capture. Configuring builds the sorted schedule and sizes the
// buffers, warming up runs unmeasured blocks, and rendering then consumes the schedule by a sample
// position that moves together with the clock. That order matters, because rendering refuses
// blocks above the capacity set while configuring. The device callback only wraps rendering and
// outputs silence.
RapidNoteProbe::RapidNoteProbe(juce::AudioProcessor& plugin) : plugin_(plugin) {
    midiBuffer_.ensureSize(8192);
}

int RapidNoteProbe::velocityByte(float velocity) {
    const float scaled = velocity * 127.0f;
    return static_cast<int>(std::clamp(std::nearbyint(scaled), 0.0f, 127.0f));
}

void RapidNoteProbe::configure(double rate, int blockSize, double seconds, int notesPerSecond, float velocity,
                               int largestBlock) {
    sampleRate = rate;
    totalSamples = static_cast<int32_t>(rate * seconds);
    captureBuffer_.setSize(2, std::max(totalSamples, 0));
    captureBuffer_.clear();
    workCapacity_ = std::max({blockSize, largestBlock, kMinWorkSamples});
    workBuffer_.setSize(2, workCapacity_);
    clock.start(rate);
    plugin_.setPlayHead(&clock);
    plugin_.setNonRealtime(false);
    plugin_.prepareToPlay(rate, blockSize);

    // Ten seconds at 20 notes a second give (10 - 2) x 20 = 160 notes, the last starting at 8.15
    // s. Under two seconds the count is not positive and no note is scheduled.
    const int count = static_cast<int>((seconds - kTailSeconds) * notesPerSecond);
    const int vel = velocityByte(velocity);
    // The note length as the negation of a truncated negative product: truncation towards zero either way.
    const int32_t length = -static_cast<int32_t>(rate * -kNoteSeconds);
    for (int i = 0; i < count; ++i) {
        const auto on = static_cast<int32_t>((static_cast<double>(i) / notesPerSecond + kFirstNoteSeconds) * rate);
        // The notes climb from 48 to 72 and start over after 25.
        const int note = 48 + i % 25;
        events_.add({on, juce::MidiMessage(0x90, note, vel, 0.0)});
        events_.add({on + length, juce::MidiMessage(0x80, note, 0, 0.0)});
    }
    // Pairs overlap once notes come faster than their 45 ms length, while rendering stops at the
    // first event not yet due. Stability puts an earlier note's off before a later note's on at
    // the same sample.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const ProbeEvent& a, const ProbeEvent& b) { return a.sample < b.sample; });
}

void RapidNoteProbe::warmUp(int blockSize) {
    const juce::ScopedNoDenormals noDenormals;
    // The last argument keeps the existing allocation when the size shrinks.
    workBuffer_.setSize(2, std::min(blockSize, workCapacity_), false, false, true);
    juce::MidiBuffer none;
    for (int i = 0; i < kWarmUpBlocks; ++i) {
        workBuffer_.clear();
        plugin_.processBlock(workBuffer_, none);
    }
    clock.start(sampleRate);
}

void RapidNoteProbe::render(int n) {
    if (n > workCapacity_ || n < 0) {
        ++refusedBlocks;
        return;
    }
    const juce::ScopedNoDenormals noDenormals;
    workBuffer_.setSize(2, n, false, false, true);
    workBuffer_.clear();
    midiBuffer_.clear();
    // An event exactly at the block's end waits for the next one. At 48 kHz the first note falls
    // on sample 9600; in blocks of 256 it lands in the one from 9472, at offset 128.
    while (nextEvent_ < events_.size() && events_.getReference(nextEvent_).sample < renderedSamples_ + n) {
        const ProbeEvent& e = events_.getReference(nextEvent_);
        midiBuffer_.addEvent(e.message, std::max(0, e.sample - renderedSamples_));
        ++nextEvent_;
    }
    const auto start = std::chrono::steady_clock::now();
    plugin_.processBlock(workBuffer_, midiBuffer_);
    const auto end = std::chrono::steady_clock::now();
    // Past the capacity blocks are still rendered and scanned, but no longer timed.
    if (recordedBlocks < kRecordCapacity) {
        processingSeconds[static_cast<size_t>(recordedBlocks)] =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1e9;
        deadlineSeconds[static_cast<size_t>(recordedBlocks)] = n / sampleRate;
        ++recordedBlocks;
    }
    // With 1000 samples to capture and 768 rendered, a block of 256 adds 232; later blocks add
    // none.
    const int toCopy = std::max(0, std::min(n, totalSamples - renderedSamples_));
    for (int ch = 0; ch < 2; ++ch) {
        if (toCopy > 0) captureBuffer_.copyFrom(ch, renderedSamples_, workBuffer_, ch, 0, toCopy);
        const float* x = workBuffer_.getReadPointer(ch);
        for (int i = 0; i < n; ++i) {
            if (finite && nonFinite(x[i])) finite = false;
            const double a = std::fabs(static_cast<double>(x[i]));
            if (a > peak) peak = a;  // a NaN compares false
        }
    }
    renderedSamples_ += n;
    clock.advance(n);
}

void RapidNoteProbe::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&) {
    render(numSamples);
    // The outputs are cleared even when the block was refused, and null channels are skipped.
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch]) std::memset(outputs[ch], 0, sizeof(float) * static_cast<size_t>(numSamples));
}

bool RapidNoteProbe::writeWav(const juce::File& file) const {
    return writeStereoWav(file, sampleRate, captureBuffer_, totalSamples);
}

}  // namespace kv25standalone
