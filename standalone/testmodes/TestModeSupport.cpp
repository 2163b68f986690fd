// Option reading, loading, the writers and the off-screen editor holder of the test modes.
#include "TestModeSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "../PluginLocation.h"

namespace kv25standalone {

// Gives the test modes their shared plumbing: reading arguments, loading files and the plug-in,
// writing results, and showing editors off screen. The option readers all match whole arguments,
// and most values pass through valuedOption. Relative paths are resolved against the working
// directory, and an empty path becomes "no file", which the writers turn into false. Failures come
// back as empty or false results, leaving the exit code to the calling mode.
juce::String optionValue(const juce::StringArray& args, const juce::String& name, const juce::String& fallback) {
    return valuedOption(args, name).value_or(fallback);
}

bool hasFlag(const juce::StringArray& args, const juce::String& name) {
    // The false keeps case significant, and the whole argument must match: "--block=256" is not
    // "--block".
    return args.contains(name, false);
}

std::optional<juce::String> requiredOption(const juce::StringArray& args, const juce::String& name) {
    if (!hasFlag(args, name)) return std::nullopt;
    // The flag is known to be present, so an empty result here means that no argument follows it.
    return optionValue(args, name);
}

std::optional<juce::String> valuedOption(const juce::StringArray& args, const juce::String& name) {
    const int at = args.indexOf(name, false);
    // The next argument is taken whatever it is: "--report --wav" gives "--wav" as the report's
    // value.
    if (at < 0 || at + 1 >= args.size()) return std::nullopt;
    return args[at + 1];
}

int32_t atoiText(const juce::String& text) {
    const char* p = text.toRawUTF8();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // Takes one sign at most; in "+-5" the digit loop then meets "-" and the result is 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t value = 0;  // wraps like the 64-bit read it stands for, without signed overflow
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint64_t>(*p - '0');
    // Negation in unsigned arithmetic: "-3" becomes 2^64 - 3, whose low 32 bits read as -3 again.
    if (negative) value = 0u - value;
    // Only the low 32 bits survive, with no clamping: "4294967297" gives 1 and "3000000000" gives
    // -1294967296. Callers apply their limits afterwards.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::unique_ptr<juce::AudioPluginInstance> loadPluginOption(juce::AudioPluginFormatManager& formats,
                                                            const juce::StringArray& args) {
    const juce::String location = optionValue(args, "--plugin");
    if (location.isEmpty()) return nullptr;
    juce::String error;  // a test mode reports only through its exit code
    // getChildFile takes an absolute path as it is, so both kinds of location work.
    return loadInstrumentPlugin(formats, juce::File::getCurrentWorkingDirectory().getChildFile(location), error);
}

std::optional<juce::MemoryBlock> readWholeFile(const juce::String& path) {
    if (path.isEmpty()) return std::nullopt;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (file.isDirectory() || !file.existsAsFile()) return std::nullopt;
    juce::MemoryBlock bytes;
    // Comparing with the file's size catches a read that ended early, so a caller never gets a
    // partial preset or state.
    if (!file.loadFileAsData(bytes) || static_cast<int64_t>(bytes.getSize()) < file.getSize()) return std::nullopt;
    return bytes;
}

juce::File reportFile(const juce::String& path) {
    if (path.isEmpty()) return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

void discardEarlierReport(const juce::String& path) {
    const juce::File file = reportFile(path);
    if (file != juce::File() && file.existsAsFile()) file.deleteFile();
}

bool writeTextLines(const juce::String& text, const juce::File& file) {
    if (file == juce::File()) return false;
    // The two false arguments select UTF-8 without a byte order mark.
    return file.replaceWithText(text, false, false, "\r\n");
}

bool writeReport(const juce::var& report, const juce::File& file) {
    return writeTextLines(juce::JSON::toString(report), file);
}

bool writeReport(const juce::var& report, const juce::String& path) {
    return writeReport(report, reportFile(path));
}

bool writeStereoWav(const juce::File& file, double sampleRate, const juce::AudioBuffer<float>& buffer, int samples) {
    if (file == juce::File()) return false;
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (stream->failedToOpen()) return false;
    // The stream opens at the end of an existing file; the new file starts at its first byte.
    stream->setPosition(0);
    if (stream->truncate().failed()) return false;
    juce::WavAudioFormat wav;
    // When no writer is made the stream still belongs to its unique_ptr, which closes it on
    // return; that is why release() waits until after the check.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
    if (!writer) return false;
    stream.release();  // the writer owns it now and completes the header when it goes
    // The buffer must have at least two channels and hold that many samples; neither is checked
    // here.
    const float* channels[] = {buffer.getReadPointer(0), buffer.getReadPointer(1)};
    return writer->writeFromFloatArrays(channels, 2, samples);
}

juce::DynamicObject::Ptr newReport(const juce::String& status) {
    juce::DynamicObject::Ptr report = new juce::DynamicObject();
    report->setProperty("status", status);
    return report;
}

void pumpMessages(int milliseconds) {
    // Without a message manager this returns at once and doesn't wait. Otherwise it must run on
    // the message thread.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating()) mm->runDispatchLoopUntil(milliseconds);
}

std::unique_ptr<juce::DocumentWindow> showFixedFrameOffscreen(const juce::String& title, juce::Colour background,
                                                              juce::Component& content) {
    auto window = std::make_unique<juce::DocumentWindow>(
        title, background, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true);
    window->setUsingNativeTitleBar(true);
    window->setResizable(false, false);
    // The window doesn't own the content, so the caller must keep it alive as long as the window.
    // The true fits the window to the content's size.
    window->setContentNonOwned(&content, true);
    // Hidden while its desktop flags and position change, so that it doesn't flash up on a visible
    // screen.
    window->setVisible(false);
    window->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks,
                         nullptr);
    window->setBounds(kOffscreen, kOffscreen, window->getWidth(), window->getHeight());
    window->setVisible(true);
    return window;
}

bool OffscreenEditor::open(juce::AudioPluginInstance& plugin, int width, int height) {
    // JUCE 7.0.5 names it createEditorIfNeeded: it makes the editor and keeps it as the active one.
    editor_.reset(plugin.createEditorIfNeeded());
    if (!editor_) return false;
    // The same order as for the window above: the holder stays hidden until it has been moved off
    // screen.
    holder_.setVisible(false);
    holder_.setSize(width, height);
    holder_.addAndMakeVisible(*editor_, -1);
    holder_.addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks,
                         nullptr);
    holder_.setTopLeftPosition(kOffscreen, kOffscreen);
    holder_.setVisible(true);
    return true;
}

void OffscreenEditor::close() {
    if (editor_) {
        // Detached before it is deleted, so the holder never refers to a dead child.
        holder_.removeChildComponent(editor_.get());
        editor_.reset();
    }
    // Together with the editor test this makes a second call do nothing, which matters because the
    // destructor calls close() again after an explicit one.
    if (holder_.isOnDesktop()) holder_.removeFromDesktop();
}

}  // namespace kv25standalone
