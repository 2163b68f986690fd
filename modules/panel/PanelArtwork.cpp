// The panel's images: page artwork and the knob sprite, looked up once per page in a "Resources" folder near the
// modules library, else in the files the artwork pins name.
#include "panel/PanelArtwork.h"

#include <filesystem>
#include <optional>

#include "gmpi/ReturnString.h"
#include "gmpi/Utf8.h"
#include "kvwin/WinApi.h"
#include "panel/Korvel2Panel.h"
#include "panel/PanelPaint.h"

namespace {

using GmpiDrawing_API::IMpBitmap;

std::optional<std::string> libraryFileOverride;  // GUI thread only

constexpr int kFoldersSearched = 7;  // the library's own folder and its six nearest ancestors

// Stores a new reference into a slot, releasing the one that was there (also for none).
void store(IMpBitmap*& slot, IMpBitmap* fresh) {
    if (slot != nullptr) slot->release();
    slot = fresh;
}

}  // namespace

namespace kv25 {

std::string panelLibraryFile() {
    if (libraryFileOverride) return *libraryFileOverride;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&panelLibraryFile), &module))
        return {};
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) return {};  // failed, or truncated
    name.resize(length);
    return gmpi_text::wideToUtf8(name);
}

void overridePanelLibraryFile(const char* path) {
    if (path == nullptr) libraryFileOverride.reset();
    else libraryFileOverride = path;
}

std::string findResourceFile(const std::string& libraryFile, const std::string& fileName) {
    if (libraryFile.empty()) return {};
    namespace fs = std::filesystem;
    fs::path folder = fs::path(libraryFile).parent_path();
    for (int i = 0; i < kFoldersSearched && !folder.empty(); ++i) {
        const fs::path candidate = folder / "Resources" / (kArtworkPrefix + fileName);
        // A candidate that cannot be examined (access denied, a name too long) counts as not there.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && !ec) return candidate.string();
        const fs::path parent = folder.parent_path();
        if (parent == folder) break;  // the root is its own parent
        folder = parent;
    }
    return {};
}

}  // namespace kv25

void Korvel2Panel::loadPageImages() {
    const int32_t p = currentPage();
    if (!pageImageTried[p]) {
        pageImageTried[p] = true;
        store(pageImages[p], loadResourceImage("page-" + std::to_string(p) + ".png"));
        const std::string pinned = artworkPins[p].getUtf8();
        if (pageImages[p] == nullptr && !pinned.empty()) store(pageImages[p], loadImageFile(pinned));
        // Say once that the page shows its plain background; a found image takes the sentence back.
        if (pageImages[p] == nullptr && statusText.empty()) statusText = kv25::kArtworkMissingText;
        else if (pageImages[p] != nullptr && statusText == kv25::kArtworkMissingText) statusText.clear();
    }
    if (!knobImageTried) {
        knobImageTried = true;
        store(knobImage, loadResourceImage("knob.png"));
        const std::string pinned = knobSpritePin.getUtf8();
        if (knobImage == nullptr && !pinned.empty()) store(knobImage, loadImageFile(pinned));
    }
}

GmpiDrawing_API::IMpBitmap* Korvel2Panel::loadResourceImage(const std::string& fileName) {
    const std::string found = kv25::findResourceFile(kv25::panelLibraryFile(), fileName);
    return found.empty() ? nullptr : loadImageFile(found);
}

GmpiDrawing_API::IMpBitmap* Korvel2Panel::loadImageFile(const std::string& nameOrUri) {
    kv25::paint::Held<GmpiDrawing_API::IMpFactory> factory = kv25::paint::factoryOf(getGuiHostGfx());
    if (!factory) return nullptr;
    IMpBitmap* image = nullptr;
    if (gmpi::IMpUserInterfaceHost2* host = getGuiHost()) {
        gmpi_gui::ReturnString uri;
        if (host->findResourceU(nameOrUri.c_str(), "Image", &uri) == gmpi::MP_OK &&
            factory->loadImageU(uri.text.c_str(), &image) == gmpi::MP_OK && image != nullptr)
            return image;
        if (image != nullptr) image->release();
        image = nullptr;
    }
    if (factory->loadImageU(nameOrUri.c_str(), &image) != gmpi::MP_OK && image != nullptr) {
        image->release();
        image = nullptr;
    }
    return image;
}
