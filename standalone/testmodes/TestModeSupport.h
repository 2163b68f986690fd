// What the test modes share: options read from whole arguments, the exit codes, loading the instrument and its
// preset, the JSON report and text writers, the off-screen editor holder and the message-loop turns.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace kv25standalone {

// Exit codes every mode shares; codes 5 to 8 belong to single modes.
inline constexpr int kExitPass = 0;
inline constexpr int kExitSetUp = 2;     // a required option is missing or an input file can't be read
inline constexpr int kExitNoPlugin = 3;  // the instrument was not loaded
inline constexpr int kExitFail = 4;      // the mode ran and failed its checks

// The argument after the first one equal to name (whatever it looks like); the fallback when the name is absent
// or is the last argument.
juce::String optionValue(const juce::StringArray& args, const juce::String& name, const juce::String& fallback = {});
// A flag: some argument equals it, wherever it stands.
bool hasFlag(const juce::StringArray& args, const juce::String& name);
// A required option: none when no argument equals it; its value, or the empty text when it is the last argument.
std::optional<juce::String> requiredOption(const juce::StringArray& args, const juce::String& name);
// An option that must be followed by its value: none when no argument equals it or it is the last argument.
std::optional<juce::String> valuedOption(const juce::StringArray& args, const juce::String& name);

// A decimal integer as C's atoi reads it (leading blanks, a sign, the leading digits; none is 0), read into 64
// bits and cut to 32.
int32_t atoiText(const juce::String& text);

// NaN or an infinity: all exponent bits set.
inline bool nonFinite(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

// The instrument from the "--plugin" location (no search for an installed bundle); none when it can't be made.
std::unique_ptr<juce::AudioPluginInstance> loadPluginOption(juce::AudioPluginFormatManager& formats,
                                                            const juce::StringArray& args);

// A file read whole; none when the path is empty, names a folder, can't be opened or reads short.
std::optional<juce::MemoryBlock> readWholeFile(const juce::String& path);

// A report path made a file; no file for an empty path.
juce::File reportFile(const juce::String& path);

// Deletes what an earlier run left at a report path, so that a report that can't be written this time leaves no
// stale result behind.
void discardEarlierReport(const juce::String& path);

// The report as JSON text, "\r\n" line ends, through a temporary file that then replaces the target; false when
// it could not be put in place.
bool writeReport(const juce::var& report, const juce::String& path);
bool writeReport(const juce::var& report, const juce::File& file);
// Plain text the same way; every line feed becomes "\r\n".
bool writeTextLines(const juce::String& text, const juce::File& file);

// Two channels of the buffer's first `samples` samples as a 24-bit PCM WAV file at that rate, replacing whatever
// the path held; false when the file can't be opened, no writer is made or the write fails.
bool writeStereoWav(const juce::File& file, double sampleRate, const juce::AudioBuffer<float>& buffer, int samples);

// A new report object; "status" is always its first property.
juce::DynamicObject::Ptr newReport(const juce::String& status);

// Turns the message loop for that long; the modes run before the application's own loop ever starts.
void pumpMessages(int milliseconds);

// The plug-in's editor shown on the desktop in a plain holder far off every screen (-32000, -32000), temporary
// and ignoring the mouse. The editor goes (and the holder leaves the desktop) before the instance does.
class OffscreenEditor {
public:
    OffscreenEditor() = default;
    ~OffscreenEditor() { close(); }
    OffscreenEditor(const OffscreenEditor&) = delete;
    OffscreenEditor& operator=(const OffscreenEditor&) = delete;

    // Creates the editor and shows it in a holder of the given size; false (nothing shown) when the instance
    // makes no editor.
    bool open(juce::AudioPluginInstance& plugin, int width, int height);
    // Deletes the editor first, then takes the holder off the desktop; safe to call twice.
    void close();
    bool attached() const { return editor_ != nullptr; }
    juce::Component& holder() { return holder_; }

private:
    juce::Component holder_;
    std::unique_ptr<juce::AudioProcessorEditor> editor_;
};

// A fixed-size document window (native title bar, minimise and close buttons) around the content, resized to it,
// on the desktop far off every screen, temporary and ignoring the mouse, and shown.
std::unique_ptr<juce::DocumentWindow> showFixedFrameOffscreen(const juce::String& title, juce::Colour background,
                                                              juce::Component& content);

inline constexpr int kOffscreen = -32000;
inline constexpr int kEditorWidth = 1024;
inline constexpr int kEditorHeight = 925;

}  // namespace kv25standalone
