// The panel's preset road: library set-up, apply and the hand-over word, factory choice, the legacy-slot filter,
// the guard, previous/next, save, import and export, favourites and the current sound.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <kvwin/KnownFolders.h>

#include "factory/FactoryPresetBank.h"
#include "game/BestScoreFile.h"
#include "gmpi/ReturnString.h"
#include "panel/Korvel2Panel.h"
#include "presets/AtomicFile.h"
#include "presets/PresetLibrary.h"
#include "presets/PresetSchema.h"

namespace {

constexpr wchar_t kHandshakeProperty[] = L"BKW_Korvel25_PresetHandshake_v2";
constexpr char kFavouritesFileName[] = "favorites.txt";
constexpr int32_t kEpochLimit = 1000000;  // epochs run 1..999999
constexpr int32_t kEnhancedNumber = 500;
constexpr GmpiDrawing_API::MP1_RECT kSaveNameRect{278, 869, 750, 897};

// One id per line: a line feed ends a line, a carriage return before it is dropped, empty lines are skipped.
// Nothing when the file does not open.
std::optional<std::set<std::string>> readFavouritesFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::set<std::string> ids;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) ids.insert(line);
    }
    return ids;
}

// The file name's part of a chosen path has an extension: the name follows the last separator (or a drive
// "X:" at the start) and ends at a first colon; it has one when a dot stands anywhere but first and the name
// is neither "." nor "..". Done by hand so that both kinds of separator and drive letters count on every system.
bool hasExtension(std::string_view path) {
    size_t start = path.find_last_of("\\/");
    start = start == std::string_view::npos ? 0 : start + 1;
    if (start == 0 && path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        start = 2;
    std::string_view name = path.substr(start);
    name = name.substr(0, name.find(':'));
    if (name.size() <= 1 || name == "..") return false;
    return name.find('.', 1) != std::string_view::npos;
}

// The sound's name as a proposed file name: characters no file name may hold become "_".
std::string proposedFileName(std::string name) {
    for (char& c : name)
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    return name + ".vstpreset";
}

std::filesystem::path pathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

void Korvel2Panel::ensureLibrary() {
    if (library) return;
    const std::filesystem::path appData = kvwin::userAppDataFolder();
    if (appData.empty()) throw std::runtime_error("User preset folder is unavailable");
    userFolder = appData / "Brackwater" / "Korvel2+";
    std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
    PresetSchema schema = buildPresetSchema();
    library = std::make_unique<PresetLibrary>(userFolder / "Presets", std::move(schema), std::move(bank),
                                              std::filesystem::path());
    if (auto stored = readFavouritesFile(userFolder / kFavouritesFileName)) favourites.merge(*stored);
    bestScore = kv25::readBestScore(userFolder, bestScore);  // limited to 0..2000000000
    refreshPresetList();
}

int64_t* Korvel2Panel::handshakeAt(HWND window, HWND* rootOut) {
    if (window == nullptr) return nullptr;
    HWND root = GetAncestor(window, GA_ROOT);
    if (root == nullptr) return nullptr;
    DWORD process = 0;
    GetWindowThreadProcessId(root, &process);
    if (process != GetCurrentProcessId()) return nullptr;
    if (rootOut != nullptr) *rootOut = root;
    return static_cast<int64_t*>(GetPropW(root, kHandshakeProperty));
}

int64_t* Korvel2Panel::boundHandshake() const { return handshakeAt(boundRoot); }

void Korvel2Panel::applyPreset(const std::string& id) { applySound(id, library->loadPreset(id)); }

void Korvel2Panel::applySound(const std::string& id, const Preset& preset) {
    presetEpoch = presetEpoch + 1 >= kEpochLimit ? 1 : presetEpoch + 1;
    // Word 0 goes out before any value of the new sound, so the standalone releases its notes first.
    if (int64_t* words = boundHandshake()) std::atomic_ref<int64_t>(words[0]).exchange(presetEpoch);

    const int32_t enhanced = findCatalogueRow(kEnhancedNumber);
    for (int32_t row = 0; row < kParameterCount; ++row) {
        if (row == enhanced) continue;
        const auto found = preset.values.find(static_cast<int32_t>(ParameterCatalogue[row].key));
        if (found != preset.values.end()) valuePins[row] = found->second;  // the pin sends only a change
    }
    const auto engine = preset.values.find(static_cast<int32_t>(ParameterCatalogue[enhanced].key));
    if (engine == preset.values.end()) {
        // The token still goes out: a hand-over waiting for this epoch must not hang on a broken sound.
        commitTokenPin = presetEpoch;
        throw std::out_of_range("The preset has no engine switch value.");
    }
    valuePins[enhanced] = engine->second;
    programNamePin.setUtf8(preset.name);
    appliedImage = preset.image;
    currentPresetId = id;
    favoritePin = favourites.count(id) != 0;
    if (modifiedPin.getValue()) modifiedPin = false;
    statusText = preset.name;
    commitTokenPin = presetEpoch;
}

int32_t Korvel2Panel::chooseFactoryPreset(int32_t index) {
    try {
        ensureLibrary();
        const std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
        if (index < 0 || static_cast<size_t>(index) >= bank.size()) return 0;
        applyPreset(bank[static_cast<size_t>(index)].id);
        return 1;
    } catch (...) {
        return 0;
    }
}

bool Korvel2Panel::legacySlotValues(std::set<std::vector<float>>& seen, const PresetListEntry& entry) {
    if (!entry.isFactory || entry.category != "Legacy 2.45") return false;
    auto known = legacySignatures.find(entry.id);
    if (known == legacySignatures.end()) {
        const Preset preset = library->loadPreset(entry.id);
        std::vector<float> signature;
        signature.reserve(288);
        for (const CatalogueRow& row : ParameterCatalogue)
            if (row.number < kEnhancedNumber) signature.push_back(preset.values.at(static_cast<int32_t>(row.key)));
        known = legacySignatures.emplace(entry.id, std::move(signature)).first;
    }
    if (seen.insert(known->second).second) return false;
    return favourites.count(entry.id) == 0 && entry.id != currentPresetId;
}

void Korvel2Panel::refreshPresetList() {
    std::vector<PresetListEntry> entries = library->listPresets();
    if (!showAllLegacySlots) {
        std::set<std::vector<float>> seen;  // one pass, in listing order
        std::erase_if(entries, [&](const PresetListEntry& e) { return legacySlotValues(seen, e); });
    }
    presetList = std::move(entries);
    filterPresetList();
}

void Korvel2Panel::runGuarded(const std::function<void()>& action) {
    try {
        ensureLibrary();
        action();
    } catch (const std::exception& e) {
        statusText = e.what();
    }
    invalidateAll();
}

void Korvel2Panel::stepPreset(int32_t delta) {
    runGuarded([&] {
        refreshPresetList();
        const auto count = static_cast<int64_t>(presetList.size());
        if (count == 0) return;
        int64_t position = 0;
        for (int64_t i = 0; i < count; ++i)
            if (presetList[static_cast<size_t>(i)].id == currentPresetId) {
                position = i;
                break;
            }
        const int64_t target = (delta + count + position) % count;
        applyPreset(presetList[static_cast<size_t>(target)].id);
    });
}

void Korvel2Panel::openBrowser() {
    runGuarded([&] {
        refreshPresetList();
        overlay = kv25::PanelOverlay::SoundBrowser;
        browserScroll = 0;
    });
}

void Korvel2Panel::save() {
    runGuarded([&] {
        Preset sound = currentSound();  // the values as they are now, not when the name is confirmed
        const std::string initial = sound.name;
        editText(kSaveNameRect, initial, [this, sound = std::move(sound)](const std::string& name) {
            runGuarded([&] { saveAs(sound, name); });
        });
    });
}

void Korvel2Panel::saveAs(Preset sound, const std::string& name) {
    // The library may wait up to 5 s for its lock; while the panel's timer runs the save waits one tick, so the
    // status line is painted before the GUI thread blocks.
    statusText = "Saving \xC2\xB7 " + name;
    pendingSave = PendingSave{std::move(sound), name};
    if (!timerRunning()) runPendingSave();
}

void Korvel2Panel::runPendingSave() {
    if (!pendingSave) return;
    PendingSave job = std::move(*pendingSave);
    pendingSave.reset();
    runGuarded([&] {
        job.sound.name = job.name;
        const PresetListEntry entry = library->savePreset(job.sound, {});
        refreshPresetList();
        applyPreset(entry.id);
        statusText = "Saved \xC2\xB7 " + entry.name;
    });
}

void Korvel2Panel::chooseBrowserEntry(int32_t row, float x) {
    runGuarded([&] {
        const PresetListEntry entry = browserRows[static_cast<size_t>(row)];  // the steps below rebuild the rows
        applyPreset(entry.id);
        if (x >= 846.0f) {
            runGuarded([&] { toggleFavourite(); });
            filterPresetList();
        }
    });
}

Preset Korvel2Panel::currentSound() const {
    Preset sound;
    sound.name = programNamePin.getUtf8();
    if (sound.name.empty()) sound.name = "INIT";
    sound.image = appliedImage;
    for (int32_t row = 0; row < kParameterCount; ++row)
        sound.values[static_cast<int32_t>(ParameterCatalogue[row].key)] = valuePins[row].getValue();
    return sound;
}

void Korvel2Panel::writeFavourites() {
    std::vector<uint8_t> bytes;
    for (const std::string& id : favourites) {
        bytes.insert(bytes.end(), id.begin(), id.end());
        bytes.push_back('\n');
    }
    writeFileAtomically(bytes, userFolder / kFavouritesFileName);
}

void Korvel2Panel::toggleFavourite() {
    if (currentPresetId.empty()) {
        statusText = "Save the sound before adding it to Favorites";
        return;
    }
    // The user's intent is what this panel shows; the file is what every panel shares. Under the library's
    // lock the file is read again and the one toggle is merged into it, so no other panel's change is lost.
    const bool add = favourites.count(currentPresetId) == 0;
    withPresetLibraryLock([&] {
        if (auto stored = readFavouritesFile(userFolder / kFavouritesFileName)) favourites = std::move(*stored);
        if (add)
            favourites.insert(currentPresetId);
        else
            favourites.erase(currentPresetId);
        favoritePin = favourites.count(currentPresetId) != 0;
        writeFavourites();
    });
    filterPresetList();
}

void Korvel2Panel::fileDialog(bool isExport) {
    runGuarded([&] {
        gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx();
        if (host == nullptr) return;
        gmpi_gui_api::IMpFileDialog* dialog = nullptr;
        host->createFileDialog(isExport ? gmpi_gui_api::MP_FILE_DIALOG_SAVE : gmpi_gui_api::MP_FILE_DIALOG_OPEN, &dialog);
        if (dialog == nullptr) return;
        fileDialogHost.reset();
        fileDialogHost.object = dialog;
        dialog->AddExtension("vstpreset", "Korvel2+ preset");
        if (isExport) dialog->SetInitialFilename(proposedFileName(currentSound().name).c_str());
        fileDialogHost.showAsync([this, isExport](int32_t result) { completeFileDialog(result, isExport); });
    });
}

void Korvel2Panel::completeFileDialog(int32_t result, bool isExport) {
    if (fileDialogHost.object == nullptr) return;
    gmpi_gui::ReturnString chosen;
    fileDialogHost.object->GetSelectedFilename(&chosen);
    fileDialogHost.reset();
    if (result != 0) return;  // cancelled: nothing, not even a repaint
    runGuarded([&] { importOrExport(chosen.text, isExport); });
}

void Korvel2Panel::importOrExport(const std::string& path, bool isExport) {
    if (isExport) {
        const std::string target = hasExtension(path) ? path : path + ".vstpreset";
        library->exportPreset(currentSound(), pathFromUtf8(target));
        statusText = "Preset exported";
        return;
    }
    const PresetListEntry entry = library->importPreset(pathFromUtf8(path));
    refreshPresetList();
    applyPreset(entry.id);
    statusText = "Imported \xC2\xB7 " + entry.name;
}
