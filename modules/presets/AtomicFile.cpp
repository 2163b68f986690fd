// The atomic writer: the preset sentences over the platform's durable replacement.
#include "presets/AtomicFile.h"

#include <kvwin/DurableFile.h>

#include "presets/PresetContainer.h"
#include "presets/PresetData.h"

void writeFileAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& content) {
    if (content.size() > kMaxPresetFileBytes) throwPresetError("The preset file is too large.");
    // target's name, ".tmp-" and a fresh id; a long name is shortened so that the temporary name still fits.
    const std::filesystem::path temporary = kvwin::temporaryPathBeside(target, ".tmp-" + newPresetId());
    switch (kvwin::replaceFileDurably(target, temporary, content.data(), content.size())) {
    case kvwin::ReplaceResult::Replaced:
        return;
    case kvwin::ReplaceResult::NotCreated:
        throwPresetError("The preset could not be saved. Check folder permissions.");
    case kvwin::ReplaceResult::NotWritten:
    case kvwin::ReplaceResult::NotMoved:
        break;
    }
    throwPresetError("The preset could not be saved. The previous version was kept.");
}
