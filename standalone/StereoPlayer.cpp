// The player's callback additions, device start with warm-up, and attachment.
#include "StereoPlayer.h"

#include <cmath>
#include <cstring>

namespace kv25standalone {

// Lets the JUCE player render each device block, then completes the unwritten channels, measures
// the result and moves the clock on. The measurements go into atomics that another thread can read
// while audio runs. A device start warms the attached processor up under its callback lock, so a
// processor has to be attached by then to be warmed up here.
void StereoPlayer::attachProcessor(juce::AudioProcessor* processor) {
    // This dereferences the processor attached before, so that one must still be alive: detach
    // with null before destroying it.
    if (attached_ && attached_->getPlayHead() == &clock) attached_->setPlayHead(nullptr);
    setProcessor(processor);
    attached_ = processor;
    if (processor) processor->setPlayHead(&clock);
}

void StereoPlayer::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext& context) {
    juce::AudioProcessorPlayer::audioDeviceIOCallbackWithContext(inputs, numInputs, outputs, numOutputs, numSamples,
                                                                 context);
    if (juce::AudioProcessor* p = getCurrentProcessor()) {
        // With four device outputs, a mono plug-in gets channel 1 copied from 0 and channels 2 and
        // 3 cleared; a stereo one only has 2 and 3 cleared.
        const int produced = p->getTotalNumOutputChannels();
        int firstUnwritten = produced;
        if (produced == 1 && numOutputs >= 2 && outputs[0] && outputs[1]) {
            std::memcpy(outputs[1], outputs[0], sizeof(float) * static_cast<size_t>(numSamples));
            firstUnwritten = 2;
        }
        // Channels the plug-in does not write still hold the device's old memory.
        for (int ch = std::max(firstUnwritten, 0); ch < numOutputs; ++ch)
            if (outputs[ch]) std::memset(outputs[ch], 0, sizeof(float) * static_cast<size_t>(numSamples));
    }
    float peak = 0.0f;
    bool finite = true;
    for (int ch = 0; ch < numOutputs; ++ch) {
        const float* x = outputs[ch];
        if (!x) continue;
        for (int i = 0; i < numSamples; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &x[i], sizeof bits);
            // All exponent bits set means infinity or NaN. Infinity goes on into the peak.
            if ((bits & 0x7F800000u) == 0x7F800000u) {
                finite = false;
                if (x[i] != x[i]) continue;  // NaN takes no part in the peak
            }
            const float a = std::fabs(x[i]);
            if (a > peak) peak = a;
        }
    }
    // The flag is only ever cleared here, so one bad sample marks the whole run.
    if (!finite) outputFinite.exchange(false);
    if (peak > outputPeak.load(std::memory_order_relaxed)) outputPeak.store(peak);
    // Counted after the flag and the peak are stored, so a reader that sees the new count also
    // sees that block's results.
    callbackCount.fetch_add(1);
    // Advanced after rendering, so the plug-in sees the position of the block's start.
    clock.advance(numSamples);
}

void StereoPlayer::audioDeviceAboutToStart(juce::AudioIODevice* device) {
    const double rate = device->getCurrentSampleRate();
    clock.start(rate);
    juce::AudioProcessorPlayer::audioDeviceAboutToStart(device);
    juce::AudioProcessor* p = getCurrentProcessor();
    if (!p) return;
    const juce::ScopedLock guard(p->getCallbackLock());
    const juce::ScopedNoDenormals noDenormals;
    // The minimums keep the buffer usable for a plug-in without outputs or a device that reports a
    // size of 0.
    juce::AudioBuffer<float> buffer(std::max(2, p->getTotalNumOutputChannels()),
                                    std::max(1, device->getCurrentBufferSizeSamples()));
    juce::MidiBuffer midi;
    for (int i = 0; i < kWarmUpBlocks; ++i) {
        buffer.clear();
        p->processBlock(buffer, midi);
    }
    clock.start(rate);
}

}  // namespace kv25standalone
