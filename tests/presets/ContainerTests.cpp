// The ".vstpreset" container: crafted malformed files, and writes that keep foreign chunks byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "PresetTestSupport.h"

using namespace presettest;

namespace {

// Builds small container files in memory, damages them in one chosen way and checks which sentence
// the reading steps report; later tests rewrite a file and compare it byte by byte. A file here is
// a 48-byte header, a data area, and a list with 8 bytes of its own plus 20 for each entry. The
// header holds the version at 4, the class id from 8 and the list's offset at 40. Offsets count
// from the start of the file and numbers are little-endian.
constexpr const char* kNotSupported = "This is not a supported VST3 preset.";
constexpr const char* kBadTable = "The preset chunk table is invalid.";
constexpr const char* kBadRange = "The preset contains an invalid data range.";
constexpr const char* kNoUnique = "The preset has no unique sound state.";
constexpr const char* kOther = "This preset belongs to another instrument.";
constexpr const char* kBadFraming = "The preset sound state is invalid.";

// The reading steps in their order: container, class id, "Comp" framing.
std::string readSentence(const std::vector<uint8_t>& file) {
    // The first step that fails gives the sentence, so a file with two defects reports the earlier
    // one. An empty string means that all three steps passed.
    return sentenceOf([&] {
        const std::vector<PresetChunk> chunks = parsePresetContainer(file);
        checkPresetClassId(file, kCurrentPresetClassId);
        soundStateText(chunks);
    });
}

// A good small file: "Comp" framing "abc" at 48, so the list is at 55.
std::vector<uint8_t> goodFile() { return rawContainer(framedText("abc"), {{"Comp", 48, 7}}); }
// The framing is a 4-byte length and the text, so 48 + 4 + 3 = 55. The whole file has 55 + 8 + 20
// = 83 bytes.
constexpr uint64_t kGoodList = 55;

std::string upperToLower(std::string_view s) {
    std::string out(s);
    // Only A to F change, which is enough for an id in hexadecimal digits.
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
    return out;
}

TEST(Container, GoodFileReads) {
    const std::vector<uint8_t> file = goodFile();
    EXPECT_EQ(readSentence(file), "");
    EXPECT_EQ(soundStateText(parsePresetContainer(file)), "abc");
    // False means the current id. The older id below is accepted too but returns true, so a caller
    // can tell them apart; any other id is an error.
    EXPECT_FALSE(checkPresetClassId(file, kCurrentPresetClassId));
    EXPECT_TRUE(checkPresetClassId(rawContainer(framedText("abc"), {{"Comp", 48, 7}}, kOlderPresetClassId),
                                   kCurrentPresetClassId));
}

// Values near 2^64 make sure that no sum wraps round: 48 + (2^64 - 1) would come out as 47 and
// seem to lie before the list.
TEST(Container, MalformedFilesGiveTheirSentence) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        // A function and not the bytes, so the 16 MiB file exists only while its case runs.
        std::function<Bytes()> make;
        const char* sentence;
    };
    // 55 bytes is one less than a header and an empty list need, 48 + 8 = 56. A list at S - 7 has
    // 7 bytes left for its own 8.
    const Case cases[] = {
        {"55 bytes", [] { Bytes f = goodFile(); f.resize(55); return f; }, kNotSupported},
        {"16 MiB + 1", [] {
             // Zeros after the list are allowed in themselves, so only the size test can reject
             // this file.
             Bytes f = rawContainer(framedText("abc"), {{"Comp", 48, 7}});
             f.resize(16777217, 0);
             return f;
         }, kNotSupported},
        {"bad magic", [] { Bytes f = goodFile(); f[3] = '2'; return f; }, kNotSupported},
        {"version 0", [] { Bytes f = goodFile(); putLittleEndian(f, 4, 0, 4); return f; }, kNotSupported},
        {"version 2", [] { Bytes f = goodFile(); putLittleEndian(f, 4, 2, 4); return f; }, kNotSupported},
        {"version 2^32 - 1", [] { Bytes f = goodFile(); putLittleEndian(f, 4, 0xFFFFFFFFu, 4); return f; }, kNotSupported},
        {"list offset S - 7", [] { Bytes f = goodFile(); putLittleEndian(f, 40, f.size() - 7, 8); return f; }, kBadTable},
        {"list offset 2^64 - 1", [] { Bytes f = goodFile(); putLittleEndian(f, 40, ~0ull, 8); return f; }, kBadTable},
        {"list offset 0", [] { Bytes f = goodFile(); putLittleEndian(f, 40, 0, 8); return f; }, kBadTable},
        {"list magic", [] { Bytes f = goodFile(); f[kGoodList + 3] = 'T'; return f; }, kBadTable},
        {"0 chunks", [] { Bytes f = goodFile(); putLittleEndian(f, kGoodList + 4, 0, 4); return f; }, kBadTable},
        {"65 chunks", [] {
             // The entries are valid and hold exactly one "Comp", which leaves the count, one
             // above 64, as the only defect.
             std::vector<RawEntry> entries(65, RawEntry{"Xtra", 48, 0});
             entries[0] = {"Comp", 48, 7};
             return rawContainer(framedText("abc"), entries);
         }, kBadTable},
        {"56 bytes, list at 48", [] {
             // The list starts at 48 and its count at 52, so this claims one entry where the file
             // ends.
             Bytes f = rawContainer({}, {});
             putLittleEndian(f, 52, 1, 4);
             return f;
         }, kBadTable},
        // The entries must fit after the list's own 8 bytes: a list that ends 1 to 8 bytes short fails, while
        // the same room counted from L (without the list header) would seem enough and read past the file.
        {"one entry, 1 byte short", [] { Bytes f = goodFile(); f.pop_back(); return f; }, kBadTable},
        {"one entry, 8 bytes short", [] { Bytes f = goodFile(); f.resize(f.size() - 8); return f; }, kBadTable},
        {"two entries, 1 byte short", [] {
             Bytes f = rawContainer(framedText("abc"), {{"Comp", 48, 7}, {"Xtra", 48, 1}});
             f.pop_back();
             return f;
         }, kBadTable},
        {"two entries, room for one", [] {
             // The count says 2 while the file has room for one entry.
             Bytes f = goodFile();
             putLittleEndian(f, kGoodList + 4, 2, 4);
             return f;
         }, kBadTable},
        {"offset 47", [] { return rawContainer(framedText("abc"), {{"Comp", 47, 7}}); }, kBadRange},
        {"offset past the list", [] { return rawContainer(framedText("abc"), {{"Comp", kGoodList + 1, 0}}); }, kBadRange},
        {"one byte past the list", [] { return rawContainer(framedText("abc"), {{"Comp", 48, 8}}); }, kBadRange},
        {"size 2^64 - 1", [] { return rawContainer(framedText("abc"), {{"Comp", 48, ~0ull}}); }, kBadRange},
        {"offset 2^64 - 1", [] { return rawContainer(framedText("abc"), {{"Comp", ~0ull, 7}}); }, kBadRange},
        {"range error in entry 3 beside two Comps", [] {
             // The last entry would end at 48 + 100 = 148, far past the list at 55. Its error wins
             // over the doubled "Comp", so all ranges have to be checked before the chunk is
             // looked for.
             return rawContainer(framedText("abc"),
                                 {{"Comp", 48, 7}, {"Comp", 48, 7}, {"Xtra", 48, 0}, {"Bad!", 48, 100}});
         }, kBadRange},
        {"two Comp chunks", [] { return rawContainer(framedText("abc"), {{"Comp", 48, 7}, {"Comp", 48, 7}}); }, kNoUnique},
        {"only comp in lower case", [] { return rawContainer(framedText("abc"), {{"comp", 48, 7}}); }, kNoUnique},
        {"lower-case class id", [] {
             // The id is compared with its case, so the same digits in lower case count as
             // foreign.
             return rawContainer(framedText("abc"), {{"Comp", 48, 7}}, upperToLower(kCurrentPresetClassId));
         }, kOther},
        {"another class id", [] {
             return rawContainer(framedText("abc"), {{"Comp", 48, 7}}, "00000000000000000000000000000000");
         }, kOther},
        {"Comp of 0 bytes", [] { return rawContainer(framedText("abc"), {{"Comp", 48, 0}}); }, kBadFraming},
        {"Comp of 3 bytes", [] { return rawContainer(framedText("abc"), {{"Comp", 48, 3}}); }, kBadFraming},
        {"Comp length one too small", [] {
             // The field says 2 while 3 bytes follow. The length has to match the rest of the
             // chunk exactly, in both directions.
             Bytes data = framedText("abc");
             putLittleEndian(data, 0, 2, 4);
             return rawContainer(data, {{"Comp", 48, 7}});
         }, kBadFraming},
        {"Comp length one too large", [] {
             Bytes data = framedText("abc");
             putLittleEndian(data, 0, 4, 4);
             return rawContainer(data, {{"Comp", 48, 7}});
         }, kBadFraming},
    };
    for (const Case& c : cases) EXPECT_EQ(readSentence(c.make()), c.sentence) << c.what;
}

TEST(Container, BoundaryFilesThatRead) {
    // Exactly 16 MiB passes the size test.
    std::vector<uint8_t> big = rawContainer(framedText("abc"), {{"Comp", 48, 7}});
    // 16777216 - 83 bytes, placed after the list.
    const size_t pad = 16777216 - big.size();
    big = rawContainer(framedText("abc"), {{"Comp", 48, 7}}, kCurrentPresetClassId, pad);
    ASSERT_EQ(big.size(), 16777216u);
    EXPECT_EQ(readSentence(big), "");

    // List at S - 28 with one entry: it fits. The empty chunk passes the container, not the framing.
    const std::vector<uint8_t> tight = rawContainer({}, {{"Comp", 48, 0}});
    // 48 + 8 + 20 = 76, so the list starts at 76 - 28 = 48.
    ASSERT_EQ(tight.size(), 76u);
    EXPECT_EQ(sentenceOf([&] { parsePresetContainer(tight); }), "");
    EXPECT_EQ(readSentence(tight), kBadFraming);

    // Two entries with exactly their room, and the same with bytes after the list.
    const std::vector<uint8_t> two = rawContainer(framedText("abc"), {{"Comp", 48, 7}, {"Xtra", 48, 1}});
    EXPECT_EQ(two.size(), kGoodList + 8 + 40);
    EXPECT_EQ(parsePresetContainer(two).size(), 2u);
    EXPECT_EQ(parsePresetContainer(rawContainer(framedText("abc"), {{"Comp", 48, 7}}, kCurrentPresetClassId, 7)).size(), 1u);

    // A chunk at offset L with size 0 is a valid empty chunk; so is one ending exactly at L.
    const std::vector<uint8_t> edge =
        rawContainer(framedText("abc"), {{"Comp", 48, 7}, {"Zero", kGoodList, 0}, {"Tail", 54, 1}});
    // "Tail" is the last byte of "Comp", 48 + 6 = 54: chunks may share bytes.
    const std::vector<PresetChunk> chunks = parsePresetContainer(edge);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_TRUE(chunks[1].data.empty());
    EXPECT_EQ(chunks[2].data, std::vector<uint8_t>{'c'});

    // 64 chunks is the ceiling.
    std::vector<RawEntry> entries(64, RawEntry{"Xtra", 48, 0});
    // "Comp" comes last, so the search has to reach the final entry.
    entries[63] = {"Comp", 48, 7};
    EXPECT_EQ(readSentence(rawContainer(framedText("abc"), entries)), "");
}

TEST(Container, WriteKeepsForeignChunksInOrderByteForByte) {
    // Foreign chunks before and after "Comp", an overlap, a gap and bytes after the list.
    std::vector<uint8_t> area = {'I', 'N', 'F', 'O', 0x00, 0xFF};  // 48..53
    area.insert(area.end(), {0xAA, 0xAA});                          // 54..55: covered by no chunk
    const std::vector<uint8_t> comp = framedText("<old/>");
    area.insert(area.end(), comp.begin(), comp.end());              // 56..65
    // The list follows at 66, where the empty "Zero" also lies. "Over" covers 50 to 57: the end of
    // "Info", the gap and the first two length bytes of "Comp". Nine more bytes follow the list.
    const std::vector<uint8_t> base = rawContainer(
        area, {{"Info", 48, 6}, {"Comp", 56, 10}, {"Over", 50, 8}, {"Zero", 66, 0}}, kOlderPresetClassId, 9);

    std::vector<PresetChunk> chunks = parsePresetContainer(base);
    const std::vector<PresetChunk> before = chunks;
    // Replaces only the data of "Comp". "Over" must keep the old length bytes it shared with it.
    setSoundStateText(chunks, "<Preset new=\"1\"/>");
    const std::vector<uint8_t> written = buildPresetContainer(base, kCurrentPresetClassId, chunks);

    EXPECT_FALSE(checkPresetClassId(written, kCurrentPresetClassId));  // the older id is replaced
    const std::vector<PresetChunk> back = parsePresetContainer(written);
    ASSERT_EQ(back.size(), before.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].id, before[i].id);
        if (back[i].id != "Comp") {
            EXPECT_EQ(back[i].data, before[i].data) << back[i].id;
        }
    }
    EXPECT_EQ(soundStateText(back), "<Preset new=\"1\"/>");

    // Offsets recomputed from 48, back to back; nothing after the last entry.
    uint64_t expectedOffset = 48;
    for (size_t i = 0; i < chunks.size(); ++i) {
        uint64_t offset = 0;
        // Counted back from the end, which works only because nothing follows the last entry.
        const uint64_t list = written.size() - 8 - 20 * chunks.size();
        // Entry i starts at list + 8 + 20 * i with its 4-byte id, so its offset lies at list + 12
        // + 20 * i, lowest byte first.
        for (int k = 0; k < 8; ++k) offset |= uint64_t(written[list + 12 + 20 * i + size_t(k)]) << (8 * k);
        // The new text has 17 characters, so "Comp" takes 21 bytes and the offsets are 48, 54, 75
        // and 83. The gap is gone and "Over" has its own copy of its 8 bytes.
        EXPECT_EQ(offset, expectedOffset) << i;
        expectedOffset += chunks[i].data.size();
    }
    EXPECT_EQ(written.size(), expectedOffset + 8 + 20 * chunks.size());
    // Magic and version are taken over from the base file.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 8), std::vector<uint8_t>(base.begin(), base.begin() + 8));

    // Writing the same chunks again reads back to the same chunks and the same bytes.
    EXPECT_EQ(buildPresetContainer(written, kCurrentPresetClassId, back), written);
}

TEST(Container, AppendLittleEndian) {
    std::vector<uint8_t> out;
    appendLittleEndian(out, 0x0102030405060708ull, 8);
    // Only the lowest 4 bytes are written and the leading AA is dropped; they follow the 8 bytes
    // already there.
    appendLittleEndian(out, 0xAABBCCDDEEull, 4);
    const std::vector<uint8_t> expected = {8, 7, 6, 5, 4, 3, 2, 1, 0xEE, 0xDD, 0xCC, 0xBB};
    EXPECT_EQ(out, expected);
}

}  // namespace
