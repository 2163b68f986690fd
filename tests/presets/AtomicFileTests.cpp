// The atomic writer: whole replacement or nothing, and no temporary file left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "PresetTestSupport.h"
#include "ScratchFolder.h"
#include "presets/AtomicFile.h"

using presettest::sentenceOf;

namespace {

// Drives writeFileAtomically against real folders: a test prepares a target, writes, then reads
// back both the file and the folder's listing. Failures are compared as sentences, which
// sentenceOf collects from a lambda. Three texts tell apart content over the limit, a temporary
// file that cannot be created, and a failure after that point, where the old file must still be
// there. The fixture is built anew for each test.
constexpr const char* kTooLarge = "The preset file is too large.";
constexpr const char* kPermissions = "The preset could not be saved. Check folder permissions.";
constexpr const char* kKept = "The preset could not be saved. The previous version was kept.";
// 16 * 1024 * 1024, and inclusive: this many bytes are written, one more is refused.
constexpr size_t kLimit = 16777216;  // 16 MiB

class AtomicFile : public ::testing::Test {
protected:
    kv25test::ScratchFolder scratch;
    // Built from scratch, as target is from dir, so the three members must keep this order.
    std::filesystem::path dir = scratch / "out";
    std::filesystem::path target = dir / "sound.vstpreset";
    const std::vector<uint8_t> oldBytes = presettest::bytesOf("old content");

    void SetUp() override { std::filesystem::create_directory(dir); }

    // Searches for the marker instead of a whole name, because the digits after it differ and long
    // names are shortened. Looks only at direct entries of dir.
    bool anyTemporaryFile() const {
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
        return false;
    }
};

TEST_F(AtomicFile, LongFileNamesStillGetATemporaryFile) {
    // ".tmp-" and 32 digits add 37 bytes: names of 219 to 255 bytes need a shortened temporary name.
    const std::string accent = "\xC3\xA9";  // two bytes; a shortened name must not end inside it
    // With the 10-byte extension the names have 218, 228, 255, 232 and 234 bytes. The first just
    // fits unshortened, as 218 + 37 = 255, the usual limit for a file name on Linux. The last two
    // put two-byte characters near the place where a name has to be cut.
    const std::string names[] = {std::string(208, 'a') + ".vstpreset", std::string(218, 'b') + ".vstpreset",
                                 std::string(245, 'c') + ".vstpreset", std::string(219, 'd') + accent + "e" + ".vstpreset",
                                 std::string(220, 'f') + accent + accent + ".vstpreset"};
    for (const std::string& name : names) {
        const std::filesystem::path longTarget = dir / name;
        writeFileAtomically(longTarget, oldBytes);
        // The first write creates the file and this one replaces it, so both paths meet the long
        // name.
        writeFileAtomically(longTarget, presettest::bytesOf("new"));
        EXPECT_EQ(kv25test::readBytes(longTarget), presettest::bytesOf("new")) << name.size();
        EXPECT_FALSE(anyTemporaryFile()) << name.size();
        std::filesystem::remove(longTarget);
    }
}

TEST_F(AtomicFile, WritesAndReplacesWholeContents) {
    struct Case {
        const char* what;
        bool existing;
        std::vector<uint8_t> content;
    };
    // The old content is 11 bytes, so the cases cover a shorter, a longer and an empty
    // replacement; leftover old bytes would show in the comparison.
    const Case cases[] = {
        {"empty, new", false, {}},
        {"empty over old", true, {}},
        {"bytes, new", false, presettest::bytesOf("new")},
        {"bytes over old", true, std::vector<uint8_t>(70000, 0x5A)},
        {"exactly 16 MiB", true, std::vector<uint8_t>(kLimit, 0xC3)},
    };
    for (const Case& c : cases) {
        // Clears the result of the previous case; removing a file that does not exist is no error.
        std::filesystem::remove(target);
        if (c.existing) kv25test::writeBytes(target, oldBytes);
        writeFileAtomically(target, c.content);
        EXPECT_EQ(kv25test::readBytes(target), c.content) << c.what;
        // The exact listing rules out a temporary file and any other stray name.
        EXPECT_EQ(kv25test::folderNames(dir), std::vector<std::string>{"sound.vstpreset"}) << c.what;
    }
}

TEST_F(AtomicFile, PanelArgumentOrderWritesTheSame) {
    // An overload that takes the content first and the path second.
    writeFileAtomically(presettest::bytesOf("favourites"), dir / "favorites.txt");
    EXPECT_EQ(kv25test::readBytes(dir / "favorites.txt"), presettest::bytesOf("favourites"));
}

TEST_F(AtomicFile, OverLimitTouchesNothing) {
    kv25test::writeBytes(target, oldBytes);
    EXPECT_EQ(sentenceOf([&] { writeFileAtomically(target, std::vector<uint8_t>(kLimit + 1, 1)); }), kTooLarge);
    EXPECT_EQ(kv25test::readBytes(target), oldBytes);
    EXPECT_EQ(kv25test::folderNames(dir), std::vector<std::string>{"sound.vstpreset"});
}

TEST_F(AtomicFile, UncreatableTemporaryAsksForPermissions) {
    kv25test::writeBytes(scratch / "plain", {1});
    // Two ways for the parent to be unusable: it does not exist, or it is a regular file.
    const std::filesystem::path targets[] = {scratch / "missing" / "sound.vstpreset",
                                             scratch / "plain" / "sound.vstpreset"};
    for (const std::filesystem::path& t : targets)
        EXPECT_EQ(sentenceOf([&] { writeFileAtomically(t, oldBytes); }), kPermissions) << t;
    // The writer must not create missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(scratch / "missing"));
}

TEST_F(AtomicFile, ReadOnlyFolderAsksForPermissions) {
    // Root is not bound by the folder's mode bits, so the write would succeed and the test would
    // fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ::chmod(dir.c_str(), 0555);
    EXPECT_EQ(sentenceOf([&] { writeFileAtomically(target, oldBytes); }), kPermissions);
    ::chmod(dir.c_str(), 0755);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(AtomicFile, RefusedRenameKeepsThePreviousVersion) {
    kv25test::writeBytes(target, oldBytes);
    ::chmod(target.c_str(), 0444);  // the read-only attribute
    // A POSIX rename checks the folder's permissions and not the target's, so a bare rename would
    // replace this file. The refusal has to come before it.
    EXPECT_EQ(sentenceOf([&] { writeFileAtomically(target, presettest::bytesOf("new")); }), kKept);
    EXPECT_EQ(kv25test::readBytes(target), oldBytes);
    EXPECT_FALSE(anyTemporaryFile());

    const std::filesystem::path folderTarget = dir / "taken";
    // A file cannot be renamed over a folder, and the folder must keep its contents.
    std::filesystem::create_directories(folderTarget / "inside");
    EXPECT_EQ(sentenceOf([&] { writeFileAtomically(folderTarget, presettest::bytesOf("new")); }), kKept);
    EXPECT_TRUE(std::filesystem::is_directory(folderTarget / "inside"));
    EXPECT_FALSE(anyTemporaryFile());
}

TEST_F(AtomicFile, FailedWriteKeepsThePreviousVersionAndRemovesTheTemporaryFile) {
    kv25test::writeBytes(target, oldBytes);
    // In a child, a file-size limit makes the write fail part way, as a full disk would.
    const pid_t child = kv25test::startChild([&] {
        // By default this signal ends the process; when it is ignored, the write past the limit
        // returns an error that the writer can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes against a content of 100000. The limit holds only in the child, so the test
        // itself can go on writing.
        const rlimit small{4096, 4096};
        // 2 marks a failed setup, 1 a wrong sentence and 0 success.
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
        return sentenceOf([&] { writeFileAtomically(target, std::vector<uint8_t>(100000, 7)); }) == kKept ? 0 : 1;
    });
    EXPECT_EQ(kv25test::waitChild(child), 0);
    EXPECT_EQ(kv25test::readBytes(target), oldBytes);
    EXPECT_FALSE(anyTemporaryFile());
}

TEST_F(AtomicFile, LeftoverTemporaryFileIsNotTouched) {
    // Has the form of a real temporary name, as an interrupted write would leave it. The writer
    // must neither reuse it nor tidy it away.
    const std::filesystem::path leftover = dir / ("sound.vstpreset.tmp-" + std::string(32, 'a'));
    kv25test::writeBytes(leftover, presettest::bytesOf("half"));
    writeFileAtomically(target, presettest::bytesOf("whole"));
    EXPECT_EQ(kv25test::readBytes(target), presettest::bytesOf("whole"));
    EXPECT_EQ(kv25test::readBytes(leftover), presettest::bytesOf("half"));
    EXPECT_EQ(kv25test::folderNames(dir).size(), 2u);
}

TEST_F(AtomicFile, ConcurrentWritersLeaveOneWholeContent) {
    // Two writers race on one target; a reader must only ever see one of the complete contents.
    const std::vector<uint8_t> a(65536, 0xAA), b(40000, 0xBB);
    // The target exists before the reader starts, so a missing file is never counted as torn.
    writeFileAtomically(target, a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::vector<uint8_t> seen = kv25test::readBytes(target);
            // Both length and byte value differ between a and b, so a cut or mixed file equals
            // neither.
            if (seen != a && seen != b) torn.fetch_add(1);
        }
    });
    std::thread writerA([&] {
        for (int i = 0; i < 40; ++i) writeFileAtomically(target, a);
    });
    std::thread writerB([&] {
        for (int i = 0; i < 40; ++i) writeFileAtomically(target, b);
    });
    writerA.join();
    writerB.join();
    // Set only after both writers have finished, so the reader covers the whole race, and before
    // the join, which would otherwise never return.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    const std::vector<uint8_t> last = kv25test::readBytes(target);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_FALSE(anyTemporaryFile());
}

}  // namespace
