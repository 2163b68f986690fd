// The panel's preset road: apply with its pin sequence and hand-over words, the acknowledgement, set-up from the
// per-user files, previous/next, favourites merged between panels, and the best score that never goes down.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "SoundPanel.h"
#include "factory/FactoryPresetBank.h"
#include "game/BestScoreFile.h"
#include "presets/PresetLibrary.h"

namespace soundtest {
namespace {

namespace sim = kvwin::sim;

// This is a row index, so it can be compared with loop rows and handed to valuePin; the catalogue
// number 500 itself cannot.
const int32_t kEnhancedRow = findCatalogueRow(500);

// Preset::values is keyed by the catalogue key, not by the row, so lookups that start from a row
// go through here. The row must lie inside the catalogue, as nothing checks it.
int32_t keyOf(int32_t row) { return static_cast<int32_t>(ParameterCatalogue[row].key); }

// The payload is raw bytes, so the float is copied out rather than read through a cast pointer. At
// least 4 bytes must be present.
float sentFloat(const FakeGuiHost::Sent& s) {
    float v = 0;
    std::memcpy(&v, s.bytes.data(), 4);
    return v;
}

// What an apply over the panel's starting values (all 0) must send for a factory preset, in order.
std::vector<int32_t> expectedFirstApplyPins(const Preset& preset) {
    std::vector<int32_t> pins;
    for (int32_t row = 0; row < kParameterCount; ++row) {
        // at() throws when a row has no value, so this helper needs a complete preset.
        const float v = preset.values.at(keyOf(row));
        // A row at 0 already matches the panel's starting value and is not sent. NaN equals
        // nothing, so it counts as a change. The engine switch is held back for its own step after
        // the loop.
        if (row != kEnhancedRow && (v != 0.0f || std::isnan(v))) pins.push_back(valuePinIndex(row));
    }
    // The switch follows the other values, and at 0 it is left out like any unchanged row.
    if (preset.values.at(keyOf(kEnhancedRow)) != 0.0f) pins.push_back(valuePinIndex(kEnhancedRow));
    // The name is expected without a check, so the helper fits only a preset whose name differs
    // from the one the panel already holds.
    pins.push_back(kProgramNamePin);
    pins.push_back(kTokenPin);
    return pins;
}

// Order and repeats are kept, so comparing the result checks the exact sequence and not just which
// pins were written.
std::vector<int32_t> pinsOf(const std::vector<FakeGuiHost::Sent>& sent) {
    std::vector<int32_t> v;
    for (const auto& s : sent) v.push_back(s.pin);
    return v;
}

using PresetApply = RecordedPanel;

TEST_F(PresetApply, FactoryIndexWritesChangedRowsEnhancedLastThenTheTokenAndWordZeroFirst) {
    Handshake hs;
    panel->bindRoot(hs.root);
    std::vector<int64_t> wordZeroAtEachSend;
    // Word 0 is sampled inside each send. Reading it after the apply would show only its final
    // value and prove nothing about the order.
    host.onSent = [&](int32_t) { wordZeroAtEachSend.push_back(hs.words[0]); };

    const std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
    const int index = 3;  // an analog sound: the engine switch is on
    // With the switch at 0 its pin would not be sent, and the check that it comes last would test
    // nothing.
    ASSERT_EQ(bank[index].preset.values.at(keyOf(kEnhancedRow)), 1.0f);
    ASSERT_EQ(panel->chooseFactoryPreset(index), 1);

    EXPECT_EQ(pinsOf(host.sent), expectedFirstApplyPins(bank[index].preset));
    for (const auto& s : host.sent)
        if (s.pin != kProgramNamePin && s.pin != kTokenPin) {
            // Turns a pin back into its row: the distance from the first value pin divided by the
            // pin step. The third row's pin lies two steps on and gives 2.
            const int32_t row = (s.pin - valuePinIndex(0)) / kv25::panelPin("Value").pinStep;
            EXPECT_EQ(sentFloat(s), bank[index].preset.values.at(keyOf(row))) << row;
        }
    EXPECT_EQ(host.sent.back().asInt(), 1);
    EXPECT_EQ(hs.words[0], 1);
    for (int64_t w : wordZeroAtEachSend) EXPECT_EQ(w, 1) << "word 0 is written before the first value";
    // Applying sets word 0 only; word 1 waits for the acknowledgement.
    EXPECT_EQ(hs.words[1], 0);
    EXPECT_EQ(panel->status(), bank[index].preset.name);
    EXPECT_EQ(panel->currentId(), bank[index].id);
    EXPECT_EQ(panel->programName().getUtf8(), bank[index].preset.name);

    // The audio part acknowledges the token.
    const int32_t ack = 1;
    // The 4-byte value is put in place before the notification, since the handler reads the pin
    // when it is told of the change.
    panel->setPin(kAckPin, 0, 4, &ack);
    panel->notifyPin(kAckPin, 0);
    EXPECT_EQ(hs.words[1], 1);

    // The same sound again: nothing but the epoch, word 0 and the token.
    host.sent.clear();
    ASSERT_EQ(panel->chooseFactoryPreset(index), 1);
    // Values and name already match, so neither is sent again. The token still goes out because
    // each apply takes a new epoch, here 2.
    ASSERT_EQ(pinsOf(host.sent), std::vector<int32_t>{kTokenPin});
    EXPECT_EQ(host.sent[0].asInt(), 2);
    EXPECT_EQ(hs.words[0], 2);
    // Word 1 keeps the earlier 1, as epoch 2 has not been acknowledged yet.
    EXPECT_EQ(hs.words[1], 1);
}

TEST_F(PresetApply, ModifiedFlagIsClearedAndTheFavouriteFlagFollows) {
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    panel->modified() = true;
    // Cleared after the flag is raised, so the single kModifiedPin expected below can only come
    // from the apply.
    host.sent.clear();
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    EXPECT_EQ(pinsOf(host.sent), (std::vector<int32_t>{kModifiedPin, kTokenPin}));
    EXPECT_FALSE(panel->modified().getValue());
}

TEST_F(PresetApply, EpochRunsToNineHundredNinetyNineThousandNineHundredNinetyNineThenOne) {
    Handshake hs;
    panel->bindRoot(hs.root);
    // One step below the top: the next apply gives 999999 and the one after it gives 1. The wrap
    // skips 0, the value the words hold before any hand-over.
    panel->setEpochForTest(999998);
    ASSERT_EQ(panel->chooseFactoryPreset(1), 1);
    EXPECT_EQ(hs.words[0], 999999);
    EXPECT_EQ(panel->commitToken().getValue(), 999999);
    ASSERT_EQ(panel->chooseFactoryPreset(1), 1);
    EXPECT_EQ(hs.words[0], 1);
    EXPECT_EQ(panel->commitToken().getValue(), 1);
}

TEST_F(PresetApply, ChoiceOutsideTheBankAndFailedLoadsChangeNothing) {
    for (int32_t index : {-1, 160, INT32_MIN}) EXPECT_EQ(panel->chooseFactoryPreset(index), 0) << index;
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(panel->epoch(), 0);
    // runGuarded ends the failed load as status text, so the test can go on and look at the
    // panel's state.
    panel->runGuarded([&] { panel->applyPreset("0123456789abcdef0123456789abcdef"); });  // no such user file
    EXPECT_EQ(panel->status(), "The preset file is missing or too large.");
    EXPECT_EQ(panel->epoch(), 0);
    EXPECT_TRUE(panel->currentId().empty());
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    EXPECT_EQ(panel->epoch(), 1) << "a failed load used no epoch";
    EXPECT_EQ(panel->currentId(), "factory:init");
}

// The hand-over writes only to a root of this process that carries the property; the token goes out anyway.
TEST_F(PresetApply, HandOverWritesNothingWithoutAUsableBoundRoot) {
    Handshake hs;
    struct Case {
        const char* what;
        HWND bound;
    };
    // This window carries the property but belongs to another process, so only the process check
    // can reject it. The bare window below is the reverse case: right process, no property.
    HWND foreign = sim::createForeignWindow(GetCurrentThreadId() + 1, GetCurrentProcessId() + 1, {0, 0, 10, 10});
    SetPropW(foreign, kHandshake, hs.words);
    HWND bare = sim::createPlainWindow({0, 0, 10, 10});
    const Case cases[] = {{"unbound", nullptr}, {"another process's window", foreign}, {"no property", bare}};
    int32_t token = 0;
    for (const Case& c : cases) {
        panel->bindRoot(c.bound);
        ASSERT_EQ(panel->chooseFactoryPreset(0), 1) << c.what;
        // The token climbs 1, 2, 3 over the cases, showing that the apply completes whether or not
        // word 0 can be written.
        EXPECT_EQ(panel->commitToken().getValue(), ++token) << c.what;
        EXPECT_EQ(hs.words[0], 0) << c.what;
    }
    panel->bindRoot(hs.root);
    // The property goes away after the bind. A panel that had kept the words' address from
    // bindRoot would still write here and fail the check below.
    RemovePropW(hs.root, kHandshake);  // the standalone is closing
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    EXPECT_EQ(hs.words[0], 0);
}

TEST_F(PresetApply, AcknowledgementIsStoredOnlyWhenItNamesWordZero) {
    Handshake hs;
    const auto acknowledge = [&](int32_t v) {
        panel->setPin(kAckPin, 0, 4, &v);
        panel->notifyPin(kAckPin, 0);
    };
    // The test writes word 0 itself, so acknowledgements can be tried without an apply.
    hs.words[0] = 5;
    acknowledge(5);  // unbound: nothing
    EXPECT_EQ(hs.words[1], 0);
    panel->bindRoot(hs.root);
    // With word 0 at 5, none of these match: 0, a negative number and the epoch just before.
    for (int32_t stale : {0, -5, 4}) {
        acknowledge(stale);
        EXPECT_EQ(hs.words[1], 0) << stale;
    }
    acknowledge(5);
    EXPECT_EQ(hs.words[1], 5);
    // Word 0 and the acknowledgement agree here, so only the test for a positive value can keep
    // word 1 at 5.
    hs.words[0] = -7;
    acknowledge(-7);  // never a non-positive epoch
    EXPECT_EQ(hs.words[1], 5);
}

// A sound without the engine switch ends the apply, but the token still goes out so a hand-over never hangs.
TEST_F(PresetApply, MissingEnhancedValueStillSendsTheToken) {
    Handshake hs;
    panel->bindRoot(hs.root);
    Preset broken;
    broken.name = "Broken";
    // Row 0 is the only value given, so its pin is sent before the lookup of the missing switch
    // throws.
    broken.values[keyOf(0)] = 0.25f;
    // Called without runGuarded, so that the exception itself reaches the test.
    EXPECT_THROW(panel->applySound("factory:init", broken), std::out_of_range);
    EXPECT_EQ(hs.words[0], 1);
    // No name pin appears: the exception comes before the name is set, yet the token is still sent
    // on the way out.
    EXPECT_EQ(pinsOf(host.sent), (std::vector<int32_t>{valuePinIndex(0), kTokenPin}));
    EXPECT_EQ(panel->commitToken().getValue(), 1);
    EXPECT_TRUE(panel->currentId().empty()) << "the sound was not taken";
}

TEST_F(PresetApply, SetUpReadsFavouritesAndTheBestScoreLeniently) {
    std::filesystem::create_directories(userFolder());
    // The bytes cover both line endings, empty lines, a repeated id and a last line without a line
    // feed. Carriage returns and empty lines drop out, but the spaces around x belong to the id.
    kv25test::writeBytes(userFolder() / "favorites.txt",
                         {'f', 'a', 'c', 't', 'o', 'r', 'y', ':', 'i', 'n', 'i', 't', '\r', '\n', '\r', '\n', '\n',
                          ' ', 'x', ' ', '\r', '\n', 'f', 'a', 'c', 't', 'o', 'r', 'y', ':', 'i', 'n', 'i', 't'});
    struct Case {
        const char* text;
        int32_t best;
    };
    // Scores are held between 0 and 2000000000, even when the digits do not fit 32 bits. Leading
    // white space is skipped, text after the digits is ignored, and text without digits counts as
    // 0.
    const Case cases[] = {{"-40", 0}, {"2000000001", 2000000000}, {"99999999999999", 2000000000}, {"abc", 0},
                          {"  \n 1234 points", 1234}};
    for (const Case& c : cases) {
        kv25test::writeBytes(userFolder() / "tetris-score.txt", std::vector<uint8_t>(c.text, c.text + strlen(c.text)));
        // A new panel for each case, because a panel reads the score file once and would keep the
        // first result.
        Korvel2Panel* p = newPanel();
        // The empty call is enough to trigger the first-use set-up, which reads the per-user
        // files.
        p->runGuarded([] {});
        EXPECT_EQ(p->gameGlueRef().bestScore, c.best) << c.text;
        EXPECT_EQ(p->favouriteIds(), (std::set<std::string>{"factory:init", " x "})) << c.text;
        p->release();
    }
    // A missing file must give the same 0 as an unreadable score.
    std::filesystem::remove(userFolder() / "tetris-score.txt");
    Korvel2Panel* p = newPanel();
    p->runGuarded([] {});
    EXPECT_EQ(p->gameGlueRef().bestScore, 0);
    p->release();
}

TEST_F(PresetApply, PreviousAndNextWrapOverTheWholeListing) {
    panel->stepPreset(+1);  // no current preset: entry 1
    const std::vector<PresetListEntry> list = panel->listing();
    // With only two entries list[1] and list.back() would be the same, and a wrap could not be
    // told from a plain step.
    ASSERT_GT(list.size(), 2u);
    EXPECT_EQ(panel->currentId(), list[1].id);
    panel->stepPreset(-1);
    EXPECT_EQ(panel->currentId(), list[0].id);
    panel->stepPreset(-1);
    EXPECT_EQ(panel->currentId(), list.back().id);
    panel->stepPreset(+1);
    EXPECT_EQ(panel->currentId(), list[0].id);
}

TEST_F(PresetApply, RepeatedLegacySlotsCollapseUnlessFavouriteOrCurrent) {
    // Runs the set-up, so the listing is filled before it is counted.
    panel->runGuarded([] {});
    const std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
    // The repeats in the bank: a later legacy sound whose 288 legacy values equal an earlier one's.
    std::map<std::vector<float>, std::string> first;
    std::vector<std::string> repeats;
    for (const FactoryPresetRecord& r : bank) {
        if (r.category != "Legacy 2.45") continue;
        // The signature takes only rows numbered below 500, in catalogue order. Two sounds that
        // differ only in later rows therefore count as the same.
        std::vector<float> sig;
        for (const CatalogueRow& row : ParameterCatalogue)
            if (row.number < 500) sig.push_back(r.preset.values.at(static_cast<int32_t>(row.key)));
        // emplace fails when the signature is already known, so the earliest sound stays and each
        // later one is a repeat. Three equal sounds give two repeats.
        if (!first.emplace(sig, r.id).second) repeats.push_back(r.id);
    }
    const auto listed = [&](const std::string& id) {
        for (const PresetListEntry& e : panel->listing())
            if (e.id == id) return true;
        return false;
    };
    // This count holds only while there are no user presets in the listing.
    EXPECT_EQ(panel->listing().size(), bank.size() - repeats.size());
    for (const std::string& id : repeats) EXPECT_FALSE(listed(id)) << id;
    // The checks above hold with no repeats too; only the part below needs one.
    if (repeats.empty()) GTEST_SKIP() << "the bank has no repeated legacy sound";
    panel->runGuarded([&] { panel->applyPreset(repeats.front()); });
    panel->runGuarded([&] { panel->refreshPresetList(); });
    EXPECT_TRUE(listed(repeats.front())) << "the current preset stays";
    EXPECT_EQ(panel->listing().size(), bank.size() - repeats.size() + 1);
}

TEST_F(PresetApply, CurrentSoundCarriesEveryRowTheNameAndTheAppliedImage) {
    // Before any apply there is still a full set of values, but no image to carry along.
    Preset empty = panel->currentSound();
    EXPECT_EQ(empty.name, "INIT");
    EXPECT_EQ(empty.values.size(), static_cast<size_t>(kParameterCount));
    EXPECT_TRUE(empty.image.empty());
    ASSERT_EQ(panel->chooseFactoryPreset(12), 1);
    // An edit after the apply: the snapshot must take its values from the live pins, not from the
    // preset that was applied.
    panel->setParameterValue(findCatalogueRow(32), 4.5f, false);
    const Preset sound = panel->currentSound();
    EXPECT_EQ(sound.name, panel->programName().getUtf8());
    EXPECT_FALSE(sound.image.empty());
    EXPECT_EQ(sound.values.at(keyOf(findCatalogueRow(32))), 4.5f);
    for (int32_t row = 0; row < kParameterCount; ++row)
        EXPECT_EQ(sound.values.at(keyOf(row)), panel->valuePin(row).getValue()) << row;
}

// Rows outside the catalogue are never tempo-synced, even with the engine on and every sync row set.
TEST_F(PresetApply, TempoSyncTestIgnoresRowsOutsideTheCatalogue) {
    // With the switch and all the sync rows on, a false result below can only come from the range
    // check.
    panel->valuePin(kEnhancedRow) = 1.0f;
    for (int32_t number = 605; number <= 622; ++number) panel->valuePin(findCatalogueRow(number)) = 1.0f;
    // A control: a real row is synced under this set-up, so the false results are not caused by
    // sync being off.
    EXPECT_TRUE(panel->isTempoSynced(findCatalogueRow(99)));
    for (int32_t row : {-1, kParameterCount, kParameterCount + 190, INT32_MIN, INT32_MAX})
        EXPECT_FALSE(panel->isTempoSynced(row)) << row;
}

TEST(PanelText, LowerCaseAndPrefixes) {
    // Only A to Z change; the bytes of the non-ASCII letter pass through untouched.
    EXPECT_EQ(toLower("PAD Ãrger Z"), "pad Ãrger z");
    // These are the ASCII neighbours of A, Z, a and z, which catch a range that is off by one.
    EXPECT_EQ(toLower("@[`{"), "@[`{");
    EXPECT_TRUE(startsWith("REVERB MIX", "REVERB"));
    EXPECT_TRUE(startsWith("", ""));
    EXPECT_FALSE(startsWith("REV", "REVERB"));
    EXPECT_FALSE(startsWith("reverb", "REVERB"));
}

// Favourites: what the file holds, the toggle rules, and two panels that toggle at once.
using Favourites = RecordedPanel;

TEST_F(Favourites, ToggleWritesTheSortedIdsEachWithALineFeed) {
    // A new panel has no current id, so there is nothing to store and no file is made.
    panel->toggleFavourite();
    EXPECT_EQ(panel->status(), "Save the sound before adding it to Favorites");
    EXPECT_FALSE(std::filesystem::exists(userFolder() / "favorites.txt"));

    // Toggling does not create the folder, so it must exist before the first write.
    std::filesystem::create_directories(userFolder());
    const std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
    for (int index : {7, 2}) {
        ASSERT_EQ(panel->chooseFactoryPreset(index), 1);
        panel->runGuarded([&] { panel->toggleFavourite(); });
        EXPECT_TRUE(panel->favourite().getValue());
    }
    const std::string a = bank[7].id, b = bank[2].id;
    // The file is ordered by id text, whatever order the sounds were toggled in.
    EXPECT_EQ(readText(userFolder() / "favorites.txt"), std::min(a, b) + "\n" + std::max(a, b) + "\n");
    panel->runGuarded([&] { panel->toggleFavourite(); });  // b is current
    EXPECT_FALSE(panel->favourite().getValue());
    EXPECT_EQ(readText(userFolder() / "favorites.txt"), a + "\n");
    ASSERT_EQ(panel->chooseFactoryPreset(7), 1);
    EXPECT_TRUE(panel->favourite().getValue()) << "applying a favourite shows it";
    panel->runGuarded([&] { panel->toggleFavourite(); });
    EXPECT_EQ(readText(userFolder() / "favorites.txt"), "");
    EXPECT_TRUE(panel->favouriteIds().empty());
}

TEST_F(Favourites, AFailedWriteShowsTheSentenceAndKeepsTheToggleInMemory) {
    ASSERT_EQ(panel->chooseFactoryPreset(4), 1);  // the per-user folder does not exist
    panel->runGuarded([&] { panel->toggleFavourite(); });
    EXPECT_EQ(panel->status(), "The preset could not be saved. Check folder permissions.");
    // The set changes although the write fails, so the shown flag and the ids in memory still
    // agree.
    EXPECT_EQ(panel->favouriteIds().size(), 1u);
    EXPECT_TRUE(panel->favourite().getValue());
}

TEST_F(Favourites, TwoPanelsTogglingInTurnLoseNothing) {
    std::filesystem::create_directories(userFolder());
    Korvel2Panel* other = newPanel();
    const std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
    ASSERT_EQ(panel->chooseFactoryPreset(0), 1);
    ASSERT_EQ(other->chooseFactoryPreset(1), 1);  // both have read the (empty) file now
    panel->runGuarded([&] { panel->toggleFavourite(); });
    // The other panel read an empty file earlier, so it must read again before writing or bank[0]
    // would be lost.
    other->runGuarded([&] { other->toggleFavourite(); });
    ASSERT_EQ(panel->chooseFactoryPreset(2), 1);
    panel->runGuarded([&] { panel->toggleFavourite(); });
    EXPECT_EQ(panel->favouriteIds(), (std::set<std::string>{bank[0].id, bank[1].id, bank[2].id}));
    // The other panel never saw bank[2] added; taking bank[0] away keeps it.
    EXPECT_EQ(other->favouriteIds(), (std::set<std::string>{bank[0].id, bank[1].id}));
    ASSERT_EQ(other->chooseFactoryPreset(0), 1);
    EXPECT_TRUE(other->favourite().getValue());
    // The file holds ids 0, 1 and 2, while this panel remembers 0 and 1. Writing its own set less
    // 0 would drop 2, so the removal is applied to what the file holds now.
    other->runGuarded([&] { other->toggleFavourite(); });
    EXPECT_EQ(other->favouriteIds(), (std::set<std::string>{bank[1].id, bank[2].id}));
    std::string text;
    for (const std::string& id : std::set<std::string>{bank[1].id, bank[2].id}) text += id + "\n";
    EXPECT_EQ(readText(userFolder() / "favorites.txt"), text);
    other->release();
}

TEST_F(Favourites, TwoPanelsTogglingFromTwoThreadsAtOnceLoseNothing) {
    std::filesystem::create_directories(userFolder());
    Korvel2Panel* other = newPanel();
    // Both set-ups run before the threads start, so the threads contend only over toggling.
    panel->runGuarded([] {});
    other->runGuarded([] {});
    Preset plain;
    // The switch is the one value applySound cannot do without; the other rows may be absent.
    plain.values[keyOf(kEnhancedRow)] = 0.0f;
    constexpr int kEach = 25;
    const auto toggler = [&](Korvel2Panel* p, char tag) {
        for (int i = 0; i < kEach; ++i) {
            // Each id is unique to its thread and toggled once, a100 to a124 and b100 to b124, so
            // every toggle adds and none removes.
            p->applySound(std::string(1, tag) + std::to_string(100 + i), plain);
            p->runGuarded([p] { p->toggleFavourite(); });
        }
    };
    std::thread t1(toggler, panel, 'a');
    std::thread t2(toggler, other, 'b');
    t1.join();
    t2.join();
    std::set<std::string> expected;
    for (int i = 0; i < kEach; ++i)
        for (char tag : {'a', 'b'}) expected.insert(std::string(1, tag) + std::to_string(100 + i));
    std::string text;
    for (const std::string& id : expected) text += id + "\n";
    // All 50 ids must survive. If reading, merging and writing were not one unbroken step, two
    // panels could start from the same text and the later write would drop the other's id.
    EXPECT_EQ(readText(userFolder() / "favorites.txt"), text);
    other->release();
}

// The best score: several panels, each read the file once; the stored score never goes down.
TEST_F(Favourites, BestScoreFromAStalePanelNeverLowersTheStoredOne) {
    std::filesystem::create_directories(userFolder());
    Korvel2Panel* other = newPanel();
    panel->runGuarded([] {});
    other->runGuarded([] {});  // both read "no score yet"
    panel->gameGlueRef().game.score = 500;
    panel->saveHighScore();
    EXPECT_EQ(readText(userFolder() / "tetris-score.txt"), "500");
    // 300 passes this panel's own test, so only a fresh look at the file keeps the 500 in place.
    other->gameGlueRef().game.score = 300;  // beats its stale 0
    other->saveHighScore();
    EXPECT_EQ(readText(userFolder() / "tetris-score.txt"), "500");
    EXPECT_EQ(other->gameGlueRef().bestScore, 500) << "the panel learns the stored best";
    other->gameGlueRef().game.score = 800;
    other->saveHighScore();
    EXPECT_EQ(readText(userFolder() / "tetris-score.txt"), "800");
    // This text reads as 800 but differs from the plain "800" a save writes, so any rewrite would
    // show.
    kv25test::writeBytes(userFolder() / "tetris-score.txt", {'8', '0', '0', ' ', 'o', 'k'});
    // This panel still remembers 500, so 800 looks like a new best until it is compared with the
    // file.
    panel->gameGlueRef().game.score = 800;  // equal to the stored best: nothing to raise, the file stays
    panel->saveHighScore();
    EXPECT_EQ(readText(userFolder() / "tetris-score.txt"), "800 ok");
    EXPECT_EQ(panel->gameGlueRef().bestScore, 800);
    other->release();
}

}  // namespace
}  // namespace soundtest
