// Reads and writes the ".vstpreset" container. Files are hostile input: every bound is checked in
// unsigned 64-bit arithmetic before the bytes behind it are touched.
#include "presets/PresetContainer.h"

#include <algorithm>
#include <cstring>

#include "presets/PresetData.h"

namespace {

constexpr const char* kNotSupported = "This is not a supported VST3 preset.";
constexpr const char* kBadTable = "The preset chunk table is invalid.";
constexpr const char* kBadRange = "The preset contains an invalid data range.";
constexpr uint64_t kListEntryBytes = 20;  // id 4, offset 8, size 8
constexpr size_t kClassIdOffset = 8;
constexpr size_t kClassIdBytes = 32;

// Callers have checked that offset + width lies inside the vector.
uint64_t readLittleEndian(const std::vector<uint8_t>& bytes, uint64_t offset, int width) noexcept {
    // Assembled by shifts, so the result does not depend on the machine's byte order: bytes 2C 01
    // 00 00 give 300.
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v |= uint64_t(bytes[size_t(offset) + size_t(k)]) << (8 * k);
    return v;
}

// Does no bounds check; the caller makes sure that the text's length fits behind offset.
bool bytesEqual(const std::vector<uint8_t>& bytes, uint64_t offset, std::string_view text) noexcept {
    return std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

}  // namespace

// Bits above the given width are dropped.
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int width) {
    for (int k = 0; k < width; ++k) out.push_back(uint8_t(value >> (8 * k)));
}

// Returns copies of the chunks in list order, or throws; a caller never gets a partial list.
std::vector<PresetChunk> parsePresetContainer(const std::vector<uint8_t>& file) {
    const uint64_t s = file.size();
    if (s < kMinPresetFileBytes || s > kMaxPresetFileBytes) throwPresetError(kNotSupported);
    if (!bytesEqual(file, 0, "VST3")) throwPresetError(kNotSupported);
    if (readLittleEndian(file, 4, 4) != 1) throwPresetError(kNotSupported);

    // s >= 56, so s - 8 cannot wrap; l <= s - 8 keeps the list magic and count inside the file.
    const uint64_t l = readLittleEndian(file, 40, 8);
    if (l > s - 8) throwPresetError(kBadTable);
    if (!bytesEqual(file, l, "List")) throwPresetError(kBadTable);
    const uint64_t n = readLittleEndian(file, l + 4, 4);
    if (n < 1 || n > kMaxPresetChunks) throwPresetError(kBadTable);
    // Divides the room left instead of multiplying the count: with 32 bytes behind the list head,
    // 32 / 20 = 1, so a count of 2 is refused.
    if (n > (s - l - 8) / kListEntryBytes) throwPresetError(kBadTable);

    std::vector<PresetChunk> chunks;
    chunks.reserve(size_t(n));
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t entry = l + 8 + kListEntryBytes * i;
        const uint64_t o = readLittleEndian(file, entry + 4, 8);
        const uint64_t z = readLittleEndian(file, entry + 12, 8);
        // Chunk data must lie between the header and the list. Testing o > l first keeps l - o
        // from wrapping, and comparing z with that remainder avoids the sum o + z, which could
        // overflow.
        if (o < kPresetHeaderBytes || o > l || z > l - o) throwPresetError(kBadRange);
        PresetChunk chunk;
        chunk.id.assign(reinterpret_cast<const char*>(file.data() + entry), 4);
        chunk.data.assign(file.begin() + ptrdiff_t(o), file.begin() + ptrdiff_t(o + z));
        chunks.push_back(std::move(chunk));
    }

    // soundStateText takes the first "Comp" chunk it meets, so uniqueness is settled here.
    size_t comp = 0;
    for (const PresetChunk& c : chunks)
        if (c.id == "Comp") ++comp;
    if (comp != 1) throwPresetError("The preset has no unique sound state.");
    return chunks;
}

// The result tells which known id the file carries, true for the older and false for the current
// one; it is not a verdict on validity.
bool checkPresetClassId(const std::vector<uint8_t>& file, std::string_view currentClassId) {
    if (file.size() >= kClassIdOffset + kClassIdBytes) {
        const std::string_view id(reinterpret_cast<const char*>(file.data() + kClassIdOffset), kClassIdBytes);
        if (id == kOlderPresetClassId) return true;
        if (id == currentClassId) return false;
    }
    throwPresetError("This preset belongs to another instrument.");
}

std::string soundStateText(const std::vector<PresetChunk>& chunks) {
    for (const PresetChunk& c : chunks) {
        if (c.id != "Comp") continue;
        // Comes before the subtraction below, which would wrap for fewer than 4 bytes.
        if (c.data.size() < 4) throwPresetError("The preset sound state is invalid.");
        const uint64_t n = readLittleEndian(c.data, 0, 4);
        if (n != c.data.size() - 4) throwPresetError("The preset sound state is invalid.");
        return std::string(reinterpret_cast<const char*>(c.data.data() + 4), size_t(n));
    }
    throwPresetError("The preset has no unique sound state.");
}

// Counterpart of soundStateText: a 4-byte length, then the text. The text must not point into the
// chunk's own data, which is cleared before the copy. Without a "Comp" chunk nothing changes.
void setSoundStateText(std::vector<PresetChunk>& chunks, std::string_view text) {
    for (PresetChunk& c : chunks) {
        if (c.id != "Comp") continue;
        c.data.clear();
        c.data.reserve(text.size() + 4);
        appendLittleEndian(c.data, text.size(), 4);
        c.data.insert(c.data.end(), text.begin(), text.end());
    }
}

// Lays the file out as header, chunk data, then list, the order parsePresetContainer requires.
std::vector<uint8_t> buildPresetContainer(const std::vector<uint8_t>& base, std::string_view currentClassId,
                                          const std::vector<PresetChunk>& chunks) {
    size_t total = kPresetHeaderBytes + 8 + kListEntryBytes * chunks.size();
    for (const PresetChunk& c : chunks) total += c.data.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    // Only the magic and version of the base are reused; the base passed the reader, so it has them.
    out.insert(out.end(), base.begin(), base.begin() + ptrdiff_t(std::min<size_t>(base.size(), 8)));
    // Zeroes the rest of the header; the class id and the list offset are filled in afterwards.
    out.resize(kPresetHeaderBytes, 0);
    for (size_t k = 0; k < kClassIdBytes && k < currentClassId.size(); ++k)
        out[kClassIdOffset + k] = uint8_t(currentClassId[k]);

    std::vector<uint64_t> offsets;
    offsets.reserve(chunks.size());
    for (const PresetChunk& c : chunks) {
        // Taken before the data is appended, so it is where the chunk starts.
        offsets.push_back(out.size());
        out.insert(out.end(), c.data.begin(), c.data.end());
    }
    const uint64_t listOffset = out.size();
    // The list's position is known only now, so it is written back into header bytes 40 to 47,
    // where the reader looks for it.
    for (int k = 0; k < 8; ++k) out[40 + size_t(k)] = uint8_t(listOffset >> (8 * k));
    out.insert(out.end(), {'L', 'i', 's', 't'});
    appendLittleEndian(out, chunks.size(), 4);
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Ids are brought to exactly 4 bytes, padded with zeros or cut, to keep each entry at 20
        // bytes.
        for (int k = 0; k < 4; ++k) out.push_back(k < int(chunks[i].id.size()) ? uint8_t(chunks[i].id[size_t(k)]) : 0);
        appendLittleEndian(out, offsets[i], 8);
        appendLittleEndian(out, chunks[i].data.size(), 8);
    }
    return out;
}
