// The bundle search with its trust check, and the scan and creation of the instrument.
#include "PluginLocation.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kv25standalone {

const char* moduleInBundle(BundleLayout layout) {
    return layout == BundleLayout::win64 ? "Contents/x86_64-win/Korvel2Plus.vst3" : "Contents/x86_64-linux/Korvel2Plus.so";
}

namespace {

juce::String whyNotTrusted(const juce::File& f) {
    struct stat st {};
    if (::stat(f.getFullPathName().toRawUTF8(), &st) != 0) return f.getFullPathName() + " cannot be examined";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return f.getFullPathName() + " belongs to another user";
    if (st.st_mode & S_IWOTH) return f.getFullPathName() + " is writable by others";
    return {};
}

}  // namespace

juce::String untrustedReason(const juce::File& bundle) {
    if (auto reason = whyNotTrusted(bundle); reason.isNotEmpty()) return reason;
    return whyNotTrusted(bundle.getParentDirectory());
}

BundleSearch searchPluginBundle(const juce::File& programFolder, const juce::File& systemVst3Folder) {
    BundleSearch result;
    const juce::File candidates[] = {programFolder, programFolder.getParentDirectory(),
                                     programFolder.getParentDirectory().getParentDirectory()};
    for (const auto& folder : candidates) {
        const juce::File bundle = folder.getChildFile(kBundleName);
        if (!bundle.isDirectory()) continue;  // a plain file of that name does not count
        if (const juce::String reason = untrustedReason(bundle); reason.isNotEmpty()) {
            result.skipped.addIfNotAlreadyThere("Skipped " + bundle.getFullPathName() + ": " + reason + ".");
            continue;
        }
        result.bundle = bundle;
        return result;
    }
    result.bundle = systemVst3Folder.getChildFile(kBundleName);
    return result;
}

juce::File findPluginBundle(juce::StringArray* skipped) {
    // The system-wide VST3 folder of Linux stands where the Windows program looks under Program Files.
    // The program's own file, not JUCE's idea of it: JUCE names the file its own code sits in, which is a shared
    // library in another folder when the program links JUCE that way.
    const juce::File program = juce::File("/proc/self/exe").getLinkedTarget();
    BundleSearch search = searchPluginBundle(program.getParentDirectory(), juce::File("/usr/lib/vst3"));
    if (skipped) *skipped = search.skipped;
    return search.bundle;
}

const juce::PluginDescription* chooseInstrumentDescription(const juce::OwnedArray<juce::PluginDescription>& found) {
    for (const auto* d : found)
        if (d->name == "Korvel2+" || d->name == "Korvel2Plus") return d;
    return nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> loadInstrumentPlugin(juce::AudioPluginFormatManager& formats,
                                                                const juce::File& location, juce::String& error) {
    // JUCE's VST3 hosting on Linux scans the bundle folder itself; a module file named directly stands for the
    // bundle that holds it.
    juce::File bundle;
    if (location.getFullPathName().isNotEmpty()) {
        if (location.isDirectory()) bundle = location;
        else if (location.existsAsFile()) bundle = location.getParentDirectory().getParentDirectory().getParentDirectory();
    }
    if (bundle == juce::File() || !bundle.getChildFile(moduleInBundle(BundleLayout::linux64)).existsAsFile() ||
        (location.existsAsFile() && location != bundle.getChildFile(moduleInBundle(BundleLayout::linux64)))) {
        error = kNotFoundText;
        return nullptr;
    }
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST3") format->findAllTypesForFile(found, bundle.getFullPathName());
    const juce::PluginDescription* chosen = chooseInstrumentDescription(found);
    if (!chosen) {
        error = kNotFoundText;
        return nullptr;
    }
    auto instance = formats.createPluginInstance(*chosen, kInitialSampleRate, kInitialBlockSize, error);
    // JUCE's VST3 hosting keeps the rate and block for the format only; the instance is told them here.
    if (instance) instance->setRateAndBufferSizeDetails(kInitialSampleRate, kInitialBlockSize);
    return instance;
}

}  // namespace kv25standalone
