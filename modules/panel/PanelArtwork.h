// Where the panel's artwork files are found: the "Resources" folder beside the modules library or above it.
#pragma once

#include <string>

namespace kv25 {

inline constexpr const char* kArtworkPrefix = "kv25-native-";
inline constexpr int kKnobFrames = 50;      // frames of the knob sprite, minimum to maximum, top to bottom
inline constexpr int kKnobFrameSize = 40;   // each frame is 40 x 40 pixels
// The status text while the current page has no artwork and shows its plain background.
inline constexpr const char* kArtworkMissingText = "Panel artwork not found \xC2\xB7 plain backgrounds";

// The file of the module that holds the panel's code (UTF-8); empty when the system cannot tell.
std::string panelLibraryFile();
// Tests stand a library file of their choice in for the real one; null restores the real one.
void overridePanelLibraryFile(const char* path);

// The first regular file Resources/kv25-native-<fileName> in the library's folder or one of its six nearest
// ancestors; empty when none is there. A candidate that cannot be examined is passed over.
std::string findResourceFile(const std::string& libraryFile, const std::string& fileName);

}  // namespace kv25
