// Saving, importing and exporting presets: unique names, fresh ids, the library mutex and what is left on disk.
#include <gtest/gtest.h>

#include <kvwin/NamedMutex.h>

#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "LibraryTestSupport.h"
#include "RoundTrip.h"

using namespace librarytest;
using namespace std::chrono_literals;

namespace {

// Checks how sounds reach the disk by saving, importing and exporting, alone and in competition
// with other threads and processes. A save takes the named library mutex, makes the folder, lists
// it to find a free name and writes a file under a fresh id. An import first reads and decodes its
// source without the lock and then goes the same way, while an export takes no lock and writes
// only its target. OtherInstance supplies a rival process that holds the mutex, and the helpers of
// Saving serve the import and export tests as well.
constexpr const char* kLength = "Use a shorter preset name without control characters.";
constexpr const char* kBusy = "The preset library is busy. Try again.";

// Another instance: a child process that holds the library mutex until it is told to end.
class OtherInstance {
public:
    // With abandon, the child ends while still holding the mutex.
    explicit OtherInstance(bool abandon = false) {
        // The child tries for the mutex without waiting and reports only once it owns it; if the
        // mutex is taken, it leaves with code 1 and never signals. It then stays parked on letGo_,
        // so the test decides how long the lock is held.
        pid_ = kv25test::startChild([this, abandon] {
            kvwin::NamedMutex m = kvwin::NamedMutex::open(kPresetLibraryMutexName);
            if (m.wait(0ms) != kvwin::NamedMutex::WaitResult::Acquired) return 1;
            held_.notify();
            letGo_.waitFor();
            // The _exit that follows runs no destructors, so with abandon nothing gives the mutex
            // back before the process is gone.
            if (!abandon) m.release();
            ::_exit(0);
            return 0;
        });
        // The constructor returns only after this wait, so a test that finds holding() true starts
        // with the lock already taken.
        ok_ = held_.waitFor();
    }
    ~OtherInstance() { end(); }
    bool holding() const { return ok_; }
    // Lets the child go, waits for it to end and keeps its exit code. Only the first call does
    // this; later ones, including the destructor's, return the stored code, as a child can be
    // waited for just once.
    int end() {
        if (pid_ <= 0) return code_;
        letGo_.notify();
        code_ = kv25test::waitChild(pid_);
        pid_ = -1;
        return code_;
    }

private:
    // As members, both signals exist before the constructor body starts the child, which uses them
    // too.
    kv25test::Signal held_, letGo_;
    pid_t pid_ = -1;
    int code_ = -1;
    bool ok_ = false;
};

class Saving : public LibraryTest {
protected:
    PresetListEntry save(const std::string& name) { return library.savePreset(soundNamed(name)); }
    // Counts only names with the preset extension, while folderEntryCount also sees other entries.
    // Where both give the same number, no temporary file was left behind.
    size_t presetFileCount() const {
        size_t n = 0;
        // directory_iterator throws on an absent folder, so that case counts as zero.
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.path().extension() == ".vstpreset";
        return n;
    }
};

TEST_F(Saving, AddsAUserPresetThatLoadsBack) {
    Preset sound = soundNamed("Bright Lead");
    // 0.125 is a power of two and exact as a float, so the values can be compared with == after
    // the round trip.
    sound.values.begin()->second = 0.125f;
    const PresetListEntry entry = library.savePreset(sound);
    EXPECT_TRUE(isUserPresetId(entry.id)) << entry.id;
    EXPECT_EQ(entry.name, "Bright Lead");
    EXPECT_FALSE(entry.isFactory);
    EXPECT_EQ(entry.category, "User");
    EXPECT_TRUE(std::filesystem::is_regular_file(library.pathForId(entry.id)));
    // The preset is the only entry, so the save left no temporary file.
    EXPECT_EQ(kv25test::folderNames(folder), std::vector<std::string>{entry.id + ".vstpreset"});

    const Preset loaded = library.loadPreset(entry.id);
    EXPECT_EQ(loaded.name, "Bright Lead");
    EXPECT_EQ(loaded.values, sound.values);
    const std::vector<PresetListEntry> user = userEntries();
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].id, entry.id);
}

TEST_F(Saving, NamesAreMadeUnique) {
    // A factory preset's name is taken too.
    EXPECT_EQ(save("Warm Glass").name, "Warm Glass (2)");
    EXPECT_EQ(save("Warm Glass").name, "Warm Glass (3)");

    const PresetListEntry first = save("X");
    const PresetListEntry second = save("X");
    EXPECT_EQ(first.name, "X");
    EXPECT_EQ(second.name, "X (2)");
    EXPECT_NE(first.id, second.id);
    std::filesystem::remove(library.pathForId(second.id));
    // The number is the lowest one free in the current listing, not a running count, so deleting
    // "X (2)" makes it available again.
    EXPECT_EQ(save("X").name, "X (2)");

    // Numbered names come from the base, never from the previous try.
    EXPECT_EQ(save("Pad (2)").name, "Pad (2)");
    // A number that was typed belongs to the base and is not raised: the second save adds its own
    // suffix instead of giving "Pad (3)".
    EXPECT_EQ(save("Pad (2)").name, "Pad (2) (2)");
    EXPECT_EQ(save("Pad").name, "Pad");
    // "Pad" and "Pad (2)" are both taken by now, the latter by a typed name, so 3 is the first
    // free number.
    EXPECT_EQ(save("Pad").name, "Pad (3)");
    // Exact bytes: case differs, so no number.
    EXPECT_EQ(save("warm glass").name, "warm glass");
}

TEST_F(Saving, TrimsTheTypedNameAndLeavesTheCallersSoundAlone) {
    const Preset typed = soundNamed("  Soft Keys \t");
    const PresetListEntry entry = library.savePreset(typed);
    EXPECT_EQ(entry.name, "Soft Keys");
    EXPECT_EQ(library.loadPreset(entry.id).name, "Soft Keys");
    // The trimmed name and the encoded bytes belong to the stored preset only; neither finds its
    // way back into the sound passed in.
    EXPECT_EQ(typed.name, "  Soft Keys \t");
    EXPECT_TRUE(typed.image.empty());
}

TEST_F(Saving, NumberedNamesMustStillFit) {
    // The suffix " (2)" takes 4 bytes: 156 + 4 = 160 just fits the limit, while 157 + 4 = 161 does
    // not. The save then fails rather than shortening the base.
    const std::string n156(156, 'n');
    save(n156);
    const PresetListEntry numbered = save(n156);
    EXPECT_EQ(numbered.name, n156 + " (2)");
    EXPECT_EQ(numbered.name.size(), 160u);

    const std::string n157(157, 'm');
    save(n157);
    const size_t files = presetFileCount();
    EXPECT_EQ(sentenceOf([&] { save(n157); }), kLength);
    EXPECT_EQ(presetFileCount(), files);
    EXPECT_EQ(folderEntryCount(), files);  // and no temporary file
}

TEST_F(Saving, InvalidNamesFailAfterTheFolderIsMade) {
    struct Case {
        std::string name;
        const char* sentence;
    };
    // Trimming comes before the test for an empty name, so blanks alone fail like no name at all.
    // 161 bytes is one past the limit, and 0xC3 opens a two-byte UTF-8 character whose second byte
    // never comes.
    const Case cases[] = {
        {" \t\r\n", "Enter a preset name."},
        {"", "Enter a preset name."},
        {"two\x01words", kLength},
        {std::string(161, 'x'), kLength},
        {"bad\xC3", "The preset name is not valid UTF-8."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentenceOf([&] { save(c.name); }), c.sentence) << c.name;
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(folderEntryCount(), 0u);
    }
}

TEST_F(Saving, IncompleteSoundWritesNothing) {
    Preset sound = soundNamed("Half");
    // A single absent value is enough to refuse the sound.
    sound.values.erase(sound.values.begin());
    EXPECT_EQ(sentenceOf([&] { library.savePreset(sound); }), "The current sound state is incomplete.");
    EXPECT_EQ(folderEntryCount(), 0u);
}

TEST_F(Saving, NamesNeverBecomePaths) {
    const std::string names[] = {"../../escape", "/etc/passwd", "a/b", "..", "C:\\Windows\\x"};
    for (const std::string& name : names) {
        const PresetListEntry entry = save(name);
        EXPECT_EQ(entry.name, name);
        // The file name comes from the id alone. The typed name is stored only inside the file, so
        // separators and dots in it have no effect on the path.
        EXPECT_EQ(library.pathForId(entry.id).parent_path(), folder);
    }
    // "../../escape" or ".." used as a path would have left something beside the preset folder.
    EXPECT_EQ(kv25test::folderNames(folder.parent_path()), std::vector<std::string>{"Presets"});
    EXPECT_EQ(presetFileCount(), std::size(names));
    EXPECT_EQ(folderEntryCount(), std::size(names));
}

TEST_F(Saving, PanelFormTakesOnlyAnEmptyId) {
    EXPECT_EQ(library.savePreset(soundNamed("Panel"), "").name, "Panel");
    const std::string existing = userEntries()[0].id;
    // Passing an existing id is an error, not a way to overwrite that preset.
    EXPECT_EQ(sentenceOf([&] { library.savePreset(soundNamed("Panel"), existing); }), "The preset ID is invalid.");
    EXPECT_EQ(presetFileCount(), 1u);
}

TEST_F(Saving, UncreatableFolderPassesTheFileSystemErrorThrough) {
    // Only the level above is made, so that the parent of the preset folder can be a file and
    // creating the folder has to fail.
    std::filesystem::create_directories(folder.parent_path().parent_path());
    kv25test::writeBytes(folder.parent_path(), {1});  // "Korvel2+" is a file
    EXPECT_THROW(save("Anything"), std::filesystem::filesystem_error);
}

TEST_F(Saving, WaitsForAnotherInstanceThatLetsGoInTime) {
    OtherInstance other;
    ASSERT_TRUE(other.holding());
    // The lock is freed after 300 ms, well inside the 5 s wait, while the save below is already
    // blocked on it.
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        other.end();
    });
    EXPECT_EQ(save("Patient").name, "Patient");
    // Joined before leaving the scope: the thread uses other, and destroying a thread that is
    // still joinable ends the program.
    release.join();
}

TEST_F(Saving, BusyWhileAnotherInstanceHoldsTheLockPastTheWait) {
    OtherInstance other;
    ASSERT_TRUE(other.holding());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sentenceOf([&] { save("Blocked"); }), kBusy);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4900ms);  // gave up only at the end of the 5 s wait,
    EXPECT_LT(waited, 6500ms);  // and not much later
    EXPECT_FALSE(std::filesystem::exists(folder));              // nothing done without the lock
    // Exporting takes no lock.
    library.exportPreset(soundNamed("Out"), scratch / "out.vstpreset");
    EXPECT_TRUE(std::filesystem::exists(scratch / "out.vstpreset"));
    EXPECT_EQ(other.end(), 0);
    // The name comes out without a number, so the failed try left nothing that claims it.
    EXPECT_EQ(save("Blocked").name, "Blocked");
}

TEST_F(Saving, AnInstanceThatEndedHoldingTheLockDoesNotBlock) {
    OtherInstance other(/*abandon=*/true);
    ASSERT_TRUE(other.holding());
    // Waiting here makes sure that the owner is gone before the save starts, so the save meets an
    // abandoned mutex and not a held one.
    EXPECT_EQ(other.end(), 0);
    EXPECT_EQ(save("After").name, "After");
}

TEST_F(Saving, ConcurrentLibrariesInThreadsPickDistinctNames) {
    std::vector<std::string> names(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < names.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own library object, so the threads can agree on names only
            // through the named mutex and the folder.
            const PresetLibrary own(folder, buildPresetSchema(), smallBank());
            // The vector has its full size before the threads start, and each one writes only its
            // own element, so the results need no lock.
            names[t] = own.savePreset(soundNamed("Pad")).name;
        });
    for (std::thread& t : threads) t.join();
    // Which thread gets which name is open, so only the set of names is compared.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Pad", "Pad (2)", "Pad (3)", "Pad (4)"}));
}

TEST_F(Saving, ConcurrentProcessesPickDistinctNames) {
    std::vector<pid_t> children;
    for (int c = 0; c < 3; ++c)
        children.push_back(kv25test::startChild([&] {
            for (int i = 0; i < 2; ++i) library.savePreset(soundNamed("Pad"));
            return 0;
        }));
    for (const pid_t pid : children) EXPECT_EQ(kv25test::waitChild(pid), 0);
    // Three processes with two saves each give six names. The numbers stay at one digit, so byte
    // order is also number order.
    EXPECT_EQ(userNames(),
              (std::vector<std::string>{"Pad", "Pad (2)", "Pad (3)", "Pad (4)", "Pad (5)", "Pad (6)"}));
}

TEST_F(Saving, EightProcessesSavingFiftyTimesEachLoseNothing) {
    // A schema of three entries keeps each save (a listing of up to 400 files, one encoding, one durable
    // write) short, as the waits are what is tested: no save may fail busy, none may be lost or share a name.
    PresetSchema small;
    // The template has to carry the same three parameters as the cut-down schema, so its text is
    // built from the same entries in the same loop.
    std::string text = "<Preset pluginId=\"4B563235\" name=\"INIT\">";
    for (size_t i = 0; i < 3; ++i) {
        small.entries.push_back(schema().entries[i]);
        text += "<Param id=\"" + std::to_string(schema().entries[i].key) + "\" val=\"1\"/>";
    }
    small.templateImage = presettest::fileWithText(text + "</Preset>");
#if defined(__SANITIZE_ADDRESS__)
    // Every save lists the whole folder under the lock; instrumented, 400 files make one save cost more than
    // the other seven waiters' share of the 5 s wait.
    constexpr int kProcesses = 8, kSaves = 20;
#else
    // 8 processes with 50 saves each make 400 files, the most that a single listing has to read
    // here.
    constexpr int kProcesses = 8, kSaves = 50;
#endif
    std::vector<pid_t> children;
    for (int c = 0; c < kProcesses; ++c)
        children.push_back(kv25test::startChild([&] {
            // Without factory presets a listing holds nothing but what these processes saved, so
            // its entries can be counted directly.
            const PresetLibrary own(folder, small, {});
            int failed = 0;
            // A failed save is counted and the loop goes on. The count leaves the child as its
            // exit code, which holds 0 to 255, enough for 50 failures.
            for (int i = 0; i < kSaves; ++i) failed += sentenceOf([&] { own.savePreset(soundNamed("Pad")); }) != "";
            return failed;
        }));
    int failed = 0;
    for (const pid_t pid : children) failed += kv25test::waitChild(pid);
    EXPECT_EQ(failed, 0);
    const PresetLibrary reader(folder, small, {});
    std::set<std::string> names, ids;
    for (const PresetListEntry& e : reader.listPresets()) {
        names.insert(e.name);
        ids.insert(e.id);
    }
    // Sets drop duplicates, so full size means that no id or name was given out twice. The file
    // count then shows that each file on disk was also listed.
    EXPECT_EQ(ids.size(), size_t(kProcesses * kSaves));
    EXPECT_EQ(names.size(), size_t(kProcesses * kSaves));
    EXPECT_EQ(presetFileCount(), size_t(kProcesses * kSaves));
}

TEST_F(Saving, KillsDuringSavesAndExportsLeaveEveryFileWholeOldOrNew) {
    // A child saves and exports without pause until it is killed at a random moment; after each kill every
    // preset file decodes, the export target holds one of the two sounds completely, and saving goes on.
    Preset warm = soundNamed("Warm"), cold = soundNamed("Cold");
    // The two sounds differ in name and in one value, so their bytes differ and a file mixed from
    // both would match neither.
    cold.values.begin()->second = 0.25f;
    const std::vector<uint8_t> warmBytes = library.encodePreset(warm), coldBytes = library.encodePreset(cold);
    const std::filesystem::path target = scratch / "export.vstpreset";
    // The target exists from the start, so a child killed before its first export still leaves a
    // whole file to compare.
    kv25test::writeBytes(target, warmBytes);
    // The fixed seed gives the same delays in each run, though not the same point of progress in
    // the child.
    std::mt19937 rng(9);
    for (int kill = 0; kill < 30; ++kill) {
        const pid_t child = kv25test::startChild([&] {
            for (int i = 0;; ++i) {
                library.savePreset(soundNamed("Kill"));
                library.exportPreset(i % 2 != 0 ? warm : cold, target);
            }
            return 0;
        });
        // 2,000 plus 0 to 29,999 microseconds: the kill comes after 2 to 32 ms, spread over
        // different steps of saving and exporting.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
        ::kill(child, SIGKILL);
        // A child ended by a signal has no exit code and is reported as -1; another result would
        // mean that it stopped by itself before the kill.
        ASSERT_EQ(kv25test::waitChild(child), -1);
        const std::vector<uint8_t> exported = kv25test::readBytes(target);
        ASSERT_TRUE(exported == warmBytes || exported == coldBytes) << "kill " << kill;
        if (!std::filesystem::exists(folder)) continue;  // killed before its first save began
        // Only names with the preset extension have to decode; what an interrupted write leaves
        // under another name is not looked at.
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".vstpreset")
                ASSERT_EQ(sentenceOf([&] { library.decodePreset(readPresetFile(e.path())); }), "") << e.path();
    }
    const size_t before = userEntries().size();
    // Each file with the preset extension is also listed, so no kill left one that the library
    // skips.
    EXPECT_EQ(before, presetFileCount());
    // Without at least one finished save, the checks in the loop would have had nothing to look
    // at.
    EXPECT_GT(before, 0u);
    // A child may have died holding the lock, and the next save still has to get through.
    save("After");
    EXPECT_EQ(userEntries().size(), before + 1);
}

class Importing : public Saving {};

TEST_F(Importing, GivesTheFileANewIdAndAUniqueNameAndLeavesItAlone) {
    save("Imported");
    const std::filesystem::path source = scratch / "source.vstpreset";
    const std::vector<uint8_t> bytes = encodePreset(schema(), soundNamed("Imported"));
    kv25test::writeBytes(source, bytes);
    const PresetListEntry entry = library.importPreset(source);
    EXPECT_EQ(entry.name, "Imported (2)");
    EXPECT_TRUE(isUserPresetId(entry.id));
    EXPECT_EQ(kv25test::readBytes(source), bytes);
    // The name has no part in the values, so a sound with another name serves for the comparison.
    EXPECT_EQ(library.loadPreset(entry.id).values, soundNamed("x").values);
}

TEST_F(Importing, UnreadableFilesFailBeforeTheLock) {
    // With the lock held elsewhere, a bad file still fails at once with its own sentence.
    OtherInstance other;
    ASSERT_TRUE(other.holding());
    const std::filesystem::path big = scratch / "big.vstpreset";
    // The comma expression creates the empty file first, because resize_file needs an existing
    // one. Resizing then gives it the length without a 16 MiB buffer.
    std::filesystem::resize_file((kv25test::writeBytes(big, {}), big), 16777217);  // 16 MiB + 1
    const std::filesystem::path foreign = scratch / "foreign.vstpreset";
    kv25test::writeBytes(foreign, presettest::fileWithText("<Preset pluginId=\"00000000\" name=\"Other\"/>"));
    struct Case {
        std::filesystem::path file;
        const char* sentence;
    };
    const Case cases[] = {
        {big, "The preset file is missing or too large."},
        {scratch / "absent.vstpreset", "The preset file is missing or too large."},
        {foreign, "This preset belongs to another instrument."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sentenceOf([&] { library.importPreset(c.file); }), c.sentence) << c.file;
    // The folder is made only under the lock, so its absence shows that no import got that far.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(Importing, KeepsTheChunksOfOtherWriters) {
    std::vector<PresetChunk> chunks = parsePresetContainer(encodePreset(schema(), soundNamed("Chunky")));
    // A chunk the library did not write itself. The import may change the name in the preset, but
    // has to carry this one over byte for byte.
    chunks.push_back({"Info", presettest::bytesOf("another writer's metadata")});
    const std::filesystem::path source = scratch / "chunky.vstpreset";
    kv25test::writeBytes(source, buildPresetContainer(schema().templateImage, kCurrentPresetClassId, chunks));

    const PresetListEntry entry = library.importPreset(source);
    const std::vector<PresetChunk> stored = parsePresetContainer(kv25test::readBytes(library.pathForId(entry.id)));
    bool found = false;
    for (const PresetChunk& c : stored)
        if (c.id == "Info") found = c.data == presettest::bytesOf("another writer's metadata");
    EXPECT_TRUE(found);
}

TEST_F(Importing, WhatImportsAlsoListsAndLoads) {
    // Files that once imported "successfully" into a preset that never listed again.
    for (const presettest::Reproducer& r : presettest::reproducers()) {
        const std::filesystem::path source = scratch / "repro.vstpreset";
        kv25test::writeBytes(source, r.file);
        PresetListEntry entry;
        // Refusing such a file is a good result. What must not happen is an import that reports
        // success for a preset that cannot be listed or loaded.
        if (sentenceOf([&] { entry = library.importPreset(source); }) != "") continue;  // refused: nothing saved
        bool listed = false;
        for (const PresetListEntry& e : userEntries()) listed = listed || e.id == entry.id;
        EXPECT_TRUE(listed) << r.what;
        EXPECT_EQ(sentenceOf([&] { library.loadPreset(entry.id); }), "") << r.what;
    }
    // Pins how many of the files are accepted. Without it, a library that refused them all would
    // pass the loop.
    EXPECT_EQ(userEntries().size(), 5u);
}

TEST_F(Saving, PathsWithANulByteAreRefusedWithTheirOperationsSentences) {
    // The system would act on the path only up to the NUL: "exp/nul\0.vstpreset" would write "exp/nul".
    using namespace std::string_literals;
    // The folder exists, so a path cut at the NUL could really be written and the failure has to
    // come from the NUL itself.
    std::filesystem::create_directories(scratch / "exp");
    const std::filesystem::path cut = scratch / "exp" / "nul";
    // The s suffix makes a std::string that keeps the NUL; as a plain literal the name would end
    // there.
    EXPECT_EQ(sentenceOf([&] { library.exportPreset(soundNamed("Out"), scratch / "exp" / "nul\0.vstpreset"s); }),
              "The preset could not be saved. Check folder permissions.");
    // A valid preset now sits at the cut path, so an import that stopped at the NUL would find it
    // and succeed.
    kv25test::writeBytes(cut, encodePreset(schema(), soundNamed("Cut")));
    EXPECT_EQ(sentenceOf([&] { library.importPreset(scratch / "exp" / "nul\0.vstpreset"s); }),
              "The preset file is missing or too large.");
    std::filesystem::remove(cut);
    EXPECT_EQ(kv25test::folderNames(scratch / "exp"), std::vector<std::string>{});

    // A library whose folder holds a NUL lists no user presets and saves nothing anywhere.
    const std::filesystem::path nulFolder = scratch / "lib\0rary"s;
    const PresetLibrary odd(nulFolder, buildPresetSchema(), smallBank());
    // For listing, such a folder counts as having no user presets, which leaves the factory bank.
    EXPECT_EQ(odd.listPresets().size(), smallBank().size());
    EXPECT_THROW(odd.savePreset(soundNamed("X")), std::filesystem::filesystem_error);
    // The path cut at the NUL would be "lib", so this is where a stray folder would show.
    EXPECT_FALSE(std::filesystem::exists(scratch / "lib"));
}

class Exporting : public Saving {};

TEST_F(Exporting, ReplacesTheTargetAndLeavesTheListingAlone) {
    save("Warm Glass");
    const std::vector<PresetListEntry> before = library.listPresets();
    const std::filesystem::path target = scratch / "export.vstpreset";
    kv25test::writeBytes(target, presettest::bytesOf("old"));
    const Preset sound = soundNamed("Warm Glass");
    library.exportPreset(sound, target);
    // The export writes the same bytes that encodePreset returns for the sound, with nothing left
    // of the longer or shorter old content.
    EXPECT_EQ(kv25test::readBytes(target), library.encodePreset(sound));
    // The name is already used by a factory preset, and a save would number it. An export is no
    // member of the library, so it keeps the name as given.
    EXPECT_EQ(library.decodePreset(kv25test::readBytes(target)).name, "Warm Glass");  // not made unique
    const std::vector<PresetListEntry> after = library.listPresets();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i].id);
}

TEST_F(Exporting, FailuresKeepTheTarget) {
    const std::filesystem::path target = scratch / "export.vstpreset";
    kv25test::writeBytes(target, presettest::bytesOf("old"));
    Preset incomplete = soundNamed("Half");
    // The sound is refused while it is being encoded, before the target is touched.
    incomplete.values.clear();
    EXPECT_EQ(sentenceOf([&] { library.exportPreset(incomplete, target); }), "The current sound state is incomplete.");
    // The parent folder does not exist, and an export does not create it, unlike a save with the
    // library's own folder.
    EXPECT_EQ(sentenceOf([&] { library.exportPreset(soundNamed("Fine"), scratch / "missing" / "x.vstpreset"); }),
              "The preset could not be saved. Check folder permissions.");
    EXPECT_EQ(kv25test::readBytes(target), presettest::bytesOf("old"));
}

}  // namespace
