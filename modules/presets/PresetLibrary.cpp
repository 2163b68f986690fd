// The preset library: set-up, listing and loading, saving under the library mutex, import and export.
#include "presets/PresetLibrary.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <kvwin/DurableFile.h>
#include <kvwin/KnownFolders.h>
#include <kvwin/NamedMutex.h>

#include "presets/AtomicFile.h"
#include "presets/PresetContainer.h"
#include "presets/SoundState.h"

namespace {

constexpr std::string_view kPresetExtension = ".vstpreset";
constexpr const char* kUserCategory = "User";

// Owns the library mutex from a successful wait on: leaving the scope releases it, then closes it.
class LibraryLock {
public:
    explicit LibraryLock(kvwin::NamedMutex mutex) noexcept : mutex_(std::move(mutex)) {}
    ~LibraryLock() {
        mutex_.release();
        mutex_.close();
    }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    kvwin::NamedMutex mutex_;
};

}  // namespace

std::filesystem::path userPresetFolder() {
    const std::filesystem::path appData = kvwin::userAppDataFolder();
    if (appData.empty())
        throw std::filesystem::filesystem_error("No per-user application-data folder",
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    return appData / "Brackwater" / "Korvel2+" / "Presets";
}

std::vector<uint8_t> readPresetFile(const std::filesystem::path& path) {
    // The size is taken once: a file that grows meanwhile is read to that size, one that shrinks fails.
    // A path with a NUL byte names no file: the system would read it only up to there.
    if (kvwin::containsNul(path)) throwPresetError("The preset file is missing or too large.");
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxPresetFileBytes) throwPresetError("The preset file is missing or too large.");
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throwPresetError("The preset file could not be opened.");
    std::vector<uint8_t> bytes(size_t(size), 0);
    if (size > 0) {
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
        if (std::uintmax_t(in.gcount()) != size) throwPresetError("The preset file could not be read.");
    }
    return bytes;
}

PresetLibrary::PresetLibrary(std::filesystem::path folder, PresetSchema schema,
                             std::vector<FactoryPresetRecord> factory)
    : folder_(std::move(folder)), schema_(std::move(schema)), factory_(std::move(factory)) {
    parsePresetContainer(schema_.templateImage);  // a broken template stops here with the reader's sentence
    if (schema_.entries.empty()) throwPresetError("The preset parameter map is missing.");
    for (size_t i = 0; i < factory_.size(); ++i) {
        FactoryPresetRecord& record = factory_[i];
        if (!isFactoryPresetId(record.id)) throwPresetError("The factory preset ID is invalid.");
        for (size_t j = 0; j < i; ++j)
            if (factory_[j].id == record.id) throwPresetError("The factory bank contains duplicate IDs.");
        record.preset.name = validatePresetName(std::move(record.preset.name));
        record.preset.image = encodePreset(record.preset);
    }
}

PresetLibrary::PresetLibrary(std::filesystem::path folder, PresetSchema schema,
                             std::vector<FactoryPresetRecord> factory, std::filesystem::path /*legacyFolder*/)
    : PresetLibrary(std::move(folder), std::move(schema), std::move(factory)) {}

Preset PresetLibrary::decodePreset(const std::vector<uint8_t>& bytes) const { return ::decodePreset(schema_, bytes); }

std::vector<uint8_t> PresetLibrary::encodePreset(const Preset& preset) const {
    return ::encodePreset(schema_, preset);
}

std::filesystem::path PresetLibrary::pathForId(std::string_view id) const {
    // Only 32 lower-case hex digits pass, so the name can hold no separator, dot or other path syntax.
    if (!isUserPresetId(id)) throwPresetError("The preset ID is invalid.");
    std::string file(id);
    file += kPresetExtension;
    return folder_ / file;
}

std::vector<PresetListEntry> PresetLibrary::listPresets() const {
    std::vector<PresetListEntry> entries;
    entries.reserve(factory_.size());
    for (const FactoryPresetRecord& record : factory_)
        entries.push_back({record.id, record.preset.name, true, record.category});

    std::error_code ec;
    if (kvwin::containsNul(folder_)) return entries;  // a status that cannot be determined: no user entries
    const std::filesystem::file_status folderStatus = std::filesystem::status(folder_, ec);
    if (ec || !std::filesystem::exists(folderStatus)) return entries;

    std::vector<PresetListEntry> user;
    const std::lock_guard<std::mutex> guard(listedLock_);
    std::unordered_map<std::string, ListedFile> listedNow;  // files that are gone drop out
    // Starting and stepping the walk throw the file-system layer's error.
    for (const std::filesystem::directory_entry& item : std::filesystem::directory_iterator(folder_)) {
        const std::filesystem::path& path = item.path();
        // An entry that cannot be examined (a link to itself, to nowhere, or that vanished) is no candidate:
        // one bad entry must not make the whole library unlistable, and every save with it.
        const std::filesystem::file_status st = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::is_regular_file(st)) continue;
        if (path.extension() != kPresetExtension) continue;
        // Paths are UTF-8 bytes here; a stem that is not a user id is skipped, whatever its bytes.
        std::string stem = path.stem().string();
        if (!isUserPresetId(stem)) continue;
        if (user.size() >= kMaxUserPresets) throwPresetError("The preset library has reached its size limit.");
        kvwin::FileIdentity identity;
        const bool known = kvwin::fileIdentity(path, identity);
        if (known) {
            const auto found = listed_.find(stem);
            if (found != listed_.end() && found->second.identity == identity) {
                if (found->second.isPreset) user.push_back({stem, found->second.name, false, kUserCategory});
                listedNow.insert(listed_.extract(found));
                continue;
            }
        }
        ListedFile file{identity, false, {}};
        try {
            Preset preset = decodePreset(readPresetFile(path));
            file = {identity, true, preset.name};
            user.push_back({stem, std::move(preset.name), false, kUserCategory});
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // unreadable or not a preset of this instrument: left out
        }
        if (known) listedNow[stem] = std::move(file);
    }
    listed_ = std::move(listedNow);

    std::sort(user.begin(), user.end(), [](const PresetListEntry& a, const PresetListEntry& b) {
        // std::string compares bytes as unsigned values, a proper prefix first.
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    entries.insert(entries.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
    return entries;
}

Preset PresetLibrary::loadPreset(std::string_view id) const {
    for (const FactoryPresetRecord& record : factory_)
        if (record.id == id) return record.preset;
    return decodePreset(readPresetFile(pathForId(id)));
}

void withPresetLibraryLock(const std::function<void()>& work) {
    kvwin::NamedMutex mutex = kvwin::NamedMutex::open(kPresetLibraryMutexName);
    if (!mutex.valid()) throwPresetError("Could not lock the preset library.");
    // An owner that ended while holding the mutex does not block: its lock went with its process.
    if (mutex.wait(kPresetLibraryLockWait) != kvwin::NamedMutex::WaitResult::Acquired) {
        mutex.close();
        throwPresetError("The preset library is busy. Try again.");
    }
    const LibraryLock lock(std::move(mutex));
    work();
}

PresetListEntry PresetLibrary::savePreset(Preset preset) const {
    PresetListEntry stored;
    withPresetLibraryLock([&] { stored = saveLocked(std::move(preset)); });
    return stored;
}

PresetListEntry PresetLibrary::saveLocked(Preset preset) const {
    if (kvwin::containsNul(folder_))
        throw std::filesystem::filesystem_error("Cannot create the preset folder", folder_,
                                                std::make_error_code(std::errc::invalid_argument));
    std::filesystem::create_directories(folder_);
    preset.name = validatePresetName(std::move(preset.name));

    const std::vector<PresetListEntry> listing = listPresets();
    const auto userCount =
        size_t(std::count_if(listing.begin(), listing.end(), [](const PresetListEntry& e) { return !e.isFactory; }));
    if (userCount >= kMaxUserPresets) throwPresetError("The preset library is full.");

    // The first of base, "base (2)", "base (3)", ... that no listed preset, factory or user, is named.
    std::unordered_set<std::string_view> taken;
    for (const PresetListEntry& e : listing) taken.insert(e.name);
    const std::string base = preset.name;
    for (int n = 2; taken.count(preset.name) != 0; ++n) preset.name = base + " (" + std::to_string(n) + ")";

    std::string id;
    std::filesystem::path path;
    do {
        id = newPresetId();
        path = pathForId(id);
    } while (std::filesystem::exists(path));

    // Encoding validates the name again: a numbered name past 160 bytes fails here.
    writeFileAtomically(path, encodePreset(preset));
    return {std::move(id), std::move(preset.name), false, kUserCategory};
}

PresetListEntry PresetLibrary::savePreset(Preset preset, std::string_view id) const {
    if (!id.empty()) throwPresetError("The preset ID is invalid.");
    return savePreset(std::move(preset));
}

PresetListEntry PresetLibrary::importPreset(const std::filesystem::path& file) const {
    // Read and decode before the lock: a bad file never takes it. The decoded image is the file's own,
    // so chunks of other writers travel into the new preset file.
    return savePreset(decodePreset(readPresetFile(file)));
}

void PresetLibrary::exportPreset(const Preset& preset, const std::filesystem::path& target) const {
    writeFileAtomically(target, encodePreset(preset));
}
