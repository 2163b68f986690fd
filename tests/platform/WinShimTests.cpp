// The Windows kernel and shell stand-ins: named mutexes across handles, threads and processes, the
// per-user folders, and durable replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

#include <kvwin/DurableFile.h>
#include <kvwin/KnownFolders.h>
#include <kvwin/NamedMutex.h>

#include "ScratchFolder.h"

using kvwin::NamedMutex;
using Wait = kvwin::NamedMutex::WaitResult;
using namespace std::chrono_literals;

namespace {

// Tests named mutexes, the per-user folders and durable file replacement inside a scratch folder
// made for each test. A mutex name becomes an escaped lock file name in the lock folder; handles
// opened on the same name then exclude one another through wait and release, whether they sit in
// one thread, several threads or several processes. Child processes report through their exit
// codes, which the parent adds up or compares with 0. The replacement tests build on the same
// fixture with a target and a temporary file.
constexpr const char* kName = "Local\\BKW_Test_Mutex";

// GoogleTest builds a new fixture for each test, so lock files and folders from one test do not
// reach the next.
class WinShim : public ::testing::Test {
protected:
    kv25test::ScratchFolder scratch;
};

TEST_F(WinShim, LockFileNamesStayInsideTheLockFolder) {
    struct Case {
        std::string name;
        std::string file;
    };
    // An empty result means the name is refused. Dots and slashes are escaped, so no name can
    // climb out of the folder. The prefix and suffix take 12 + 5 = 17 bytes, which leaves 238 for
    // the escaped name: 239 letters fail, and so do 80 slashes at three bytes each.
    const Case cases[] = {
        {"Local\\BKW_Korvel2Plus_PresetLibrary_v1", "kvwin-mutex-Local%5CBKW_Korvel2Plus_PresetLibrary_v1.lock"},
        {"../x", "kvwin-mutex-%2E%2E%2Fx.lock"},
        {"/etc/passwd", "kvwin-mutex-%2Fetc%2Fpasswd.lock"},
        {"a b%", "kvwin-mutex-a%20b%25.lock"},
        {"\xC3\xA9", "kvwin-mutex-%C3%A9.lock"},
        {"", ""},
        {std::string(238, 'x'), "kvwin-mutex-" + std::string(238, 'x') + ".lock"},  // 255 bytes in all
        {std::string(239, 'x'), ""},
        {std::string(80, '/'), ""},  // 240 bytes once escaped
    };
    for (const Case& c : cases) EXPECT_EQ(kvwin::lockFileName(c.name), c.file) << c.name;
    // Names that differ only in escaped bytes keep distinct files.
    EXPECT_NE(kvwin::lockFileName("a\\b"), kvwin::lockFileName("a_b"));
    // The percent sign is escaped as well, so the second name becomes a%255Cb and cannot meet the
    // a%5Cb made from the backslash.
    EXPECT_NE(kvwin::lockFileName("a\\b"), kvwin::lockFileName("a%5Cb"));
}

TEST_F(WinShim, FoldersFollowTheXdgVariables) {
    const std::filesystem::path config = scratch / "config";
    const std::filesystem::path home = scratch / "home";
    EXPECT_EQ(kvwin::userAppDataFolder(), config);
    EXPECT_EQ(kvwin::lockFolder(), scratch / "run");

    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // relative values are ignored
    EXPECT_EQ(kvwin::userAppDataFolder(), home / ".config");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(kvwin::userAppDataFolder(), home / ".config");

    ::setenv("XDG_RUNTIME_DIR", "run", 1);
    // A relative runtime folder counts as none, and the fallback follows the app data folder,
    // which is under home by now since XDG_CONFIG_HOME was unset above.
    EXPECT_EQ(kvwin::lockFolder(), home / ".config" / "kvwin-locks");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(kvwin::lockFolder(), home / ".config" / "kvwin-locks");

    ::unsetenv("HOME");  // the password database still knows a home
    // The real path depends on the account running the test, so only its form is checked.
    const std::filesystem::path fromPasswd = kvwin::userAppDataFolder();
    EXPECT_TRUE(fromPasswd.is_absolute()) << fromPasswd;
    EXPECT_EQ(fromPasswd.filename(), ".config");
}

TEST_F(WinShim, MutexFallsBackToTheAppDataFolder) {
    ::unsetenv("XDG_RUNTIME_DIR");
    NamedMutex m = NamedMutex::open(kName);
    ASSERT_TRUE(m.valid());
    EXPECT_TRUE(std::filesystem::exists(scratch / "config" / "kvwin-locks" / kvwin::lockFileName(kName)));
    EXPECT_EQ(m.wait(0ms), Wait::Acquired);
}

TEST_F(WinShim, InvalidHandlesFailEveryCall) {
    NamedMutex none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.wait(0ms), Wait::Failed);
    EXPECT_FALSE(none.release());
    EXPECT_FALSE(NamedMutex::open("").valid());
    EXPECT_FALSE(NamedMutex::open(std::string(300, 'x')).valid());
    // A regular file stands where a parent folder would be needed, so the lock folder cannot be
    // created.
    kv25test::writeBytes(scratch / "plain", {1});
    EXPECT_FALSE(NamedMutex::openIn(scratch / "plain" / "locks", kName).valid());
}

TEST_F(WinShim, SecondHandleWaitsForTheOwner) {
    NamedMutex a = NamedMutex::open(kName);
    NamedMutex b = NamedMutex::open(kName);
    ASSERT_TRUE(a.valid() && b.valid());
    EXPECT_EQ(a.wait(0ms), Wait::Acquired);
    // Ownership belongs to the handle: b is refused although it waits in the same thread as a. A
    // Windows mutex would let the owning thread in again.
    EXPECT_EQ(b.wait(20ms), Wait::TimedOut);
    // Re-entry counts: the owner must release as often as it entered.
    EXPECT_EQ(a.wait(0ms), Wait::Acquired);
    // Two waits need two releases: after this one a still owns the mutex, the next one frees it,
    // and a third has nothing to release and returns false.
    EXPECT_TRUE(a.release());
    EXPECT_EQ(b.wait(0ms), Wait::TimedOut);
    EXPECT_TRUE(a.release());
    EXPECT_FALSE(a.release());
    EXPECT_EQ(b.wait(0ms), Wait::Acquired);
    // Closing a handle that owns the mutex lets the next one in.
    b.close();
    EXPECT_EQ(a.wait(0ms), Wait::Acquired);
    // Other names are other mutexes.
    NamedMutex other = NamedMutex::open("Local\\BKW_Other");
    EXPECT_EQ(other.wait(0ms), Wait::Acquired);
}

TEST_F(WinShim, WaitEndsWhenTheOwnerReleasesFromAnotherThread) {
    NamedMutex a = NamedMutex::open(kName);
    ASSERT_EQ(a.wait(0ms), Wait::Acquired);
    // The release comes from a thread that did not do the wait, which works because the handle
    // owns the mutex. The lambda holds a by reference, so the thread must be joined before a goes
    // away.
    std::thread owner([&] {
        std::this_thread::sleep_for(50ms);
        a.release();
    });
    NamedMutex b = NamedMutex::open(kName);
    EXPECT_EQ(b.wait(5000ms), Wait::Acquired);
    owner.join();
}

TEST_F(WinShim, ThreadsNeverOverlapInside) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> entries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread needs a handle of its own, since handles are what exclude one another.
            NamedMutex m = NamedMutex::open(kName);
            for (int i = 0; i < 100; ++i) {
                // A wait that times out skips its entry, so it shows up as a total below 4 * 100 =
                // 400.
                if (m.wait(10000ms) != Wait::Acquired) continue;
                // fetch_add returns the count before the addition; anything but 0 means another
                // thread was inside at that moment.
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                std::this_thread::yield();
                inside.fetch_sub(1);
                entries.fetch_add(1);
                m.release();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(entries.load(), 400);
}

TEST_F(WinShim, ProcessesContendAndAnOwnerThatEndsLetsTheNextIn) {
    // Both signals exist before the child starts, so that parent and child share them.
    kv25test::Signal held;
    kv25test::Signal letGo;
    const pid_t child = kv25test::startChild([&] {
        NamedMutex m = NamedMutex::open(kName);
        // On failure the child ends with code 1 and never signals, so the parent's wait on held
        // does not succeed.
        if (m.wait(0ms) != Wait::Acquired) return 1;
        held.notify();
        letGo.waitFor();
        ::_exit(0);  // ends while holding it
        return 0;
    });
    ASSERT_TRUE(held.waitFor());
    NamedMutex mine = NamedMutex::open(kName);
    // The child holds the mutex until letGo is signalled, so this wait has to run out.
    EXPECT_EQ(mine.wait(50ms), Wait::TimedOut);
    letGo.notify();
    // The child has ended before the next wait, without calling release: _exit runs no
    // destructors, so the mutex must come free through the end of the process.
    EXPECT_EQ(kv25test::waitChild(child), 0);
    EXPECT_EQ(mine.wait(1000ms), Wait::Acquired);
}

TEST_F(WinShim, ProcessesNeverOverlapInside) {
    // Each child checks under the lock that the owner file is empty, writes its pid, then empties it.
    const std::filesystem::path owner = scratch / "owner";
    kv25test::writeBytes(owner, {});
    std::vector<pid_t> children;
    for (int c = 0; c < 3; ++c)
        children.push_back(kv25test::startChild([&] {
            NamedMutex m = NamedMutex::open(kName);
            for (int i = 0; i < 50; ++i) {
                if (m.wait(10000ms) != Wait::Acquired) return 2;
                // Exit code 1 means another process was inside, 2 that the wait failed. Only the
                // file's size is looked at, so the eight copies of the child's index written below
                // count as occupied even when the index is 0.
                if (std::filesystem::file_size(owner) != 0) return 1;
                kv25test::writeBytes(owner, std::vector<uint8_t>(8, uint8_t(c)));
                std::this_thread::yield();
                kv25test::writeBytes(owner, {});
                m.release();
            }
            return 0;
        }));
    for (const pid_t pid : children) EXPECT_EQ(kv25test::waitChild(pid), 0);
}

TEST_F(WinShim, EveryWaiterIsServedWhileOwnersAreQuick) {
    // 8 processes take the mutex 50 times each, hold it 5 ms and ask again at once. Served in about the order
    // they asked, nobody waits for more than a few turns of the others; a polling waiter sleeps through the
    // hand-overs and can wait for hundreds.
    constexpr int kProcesses = 8, kRounds = 50;
    std::vector<pid_t> children;
    for (int c = 0; c < kProcesses; ++c)
        children.push_back(kv25test::startChild([&] {
            int timedOut = 0;
            for (int i = 0; i < kRounds; ++i) {
                // The handle is opened and closed again in each round, so opening and closing
                // happen under contention too.
                NamedMutex m = NamedMutex::open(kName);
                if (m.wait(5000ms) != Wait::Acquired) {  // the preset library's wait
                    ++timedOut;
                    continue;
                }
                // One turn of the seven other processes takes about 7 * 5 = 35 ms, far less than
                // the 5000 ms a waiter allows.
                std::this_thread::sleep_for(5ms);
                m.release();
            }
            // At most 50 rounds can time out, which fits into the 8 bits of an exit code.
            return timedOut;
        }));
    int timedOut = 0;
    for (const pid_t pid : children) timedOut += kv25test::waitChild(pid);
    EXPECT_EQ(timedOut, 0);
}

// The paths are built from the base class's scratch folder, which exists before these members are
// initialised. Old and new contents differ in length as well as in value, so a partly overwritten
// target would show.
class DurableReplace : public WinShim {
protected:
    std::filesystem::path target = scratch / "file.bin";
    std::filesystem::path temporary = scratch / "file.bin.tmp";
    const std::vector<uint8_t> oldBytes{1, 2, 3};
    const std::vector<uint8_t> newBytes{9, 8, 7, 6};

    kvwin::ReplaceResult replace() {
        return kvwin::replaceFileDurably(target, temporary, newBytes.data(), newBytes.size());
    }
};

TEST_F(DurableReplace, CreatesAndReplaces) {
    // No target exists yet, so this covers creation; the second call replaces an existing file.
    EXPECT_EQ(replace(), kvwin::ReplaceResult::Replaced);
    EXPECT_EQ(kv25test::readBytes(target), newBytes);
    kv25test::writeBytes(target, oldBytes);
    EXPECT_EQ(replace(), kvwin::ReplaceResult::Replaced);
    EXPECT_EQ(kv25test::readBytes(target), newBytes);
    // The temporary file must be gone; the three folders belong to the scratch folder.
    EXPECT_EQ(kv25test::folderNames(scratch.root()), (std::vector<std::string>{"config", "file.bin", "home", "run"}));
}

TEST_F(DurableReplace, TakenTemporaryNameIsNotTouched) {
    kv25test::writeBytes(target, oldBytes);
    kv25test::writeBytes(temporary, {5});
    // An existing file under the temporary name may be another writer's, so the call gives up
    // before it changes either file.
    EXPECT_EQ(replace(), kvwin::ReplaceResult::NotCreated);
    EXPECT_EQ(kv25test::readBytes(temporary), std::vector<uint8_t>{5});
    EXPECT_EQ(kv25test::readBytes(target), oldBytes);
}

TEST_F(DurableReplace, ReadOnlyOrFolderTargetIsRefused) {
    kv25test::writeBytes(target, oldBytes);
    ::chmod(target.c_str(), 0444);
    // POSIX rename asks for write permission on the folder, not on the file it replaces, so mode
    // 0444 alone would not stop the move. The refusal has to come from a check of the target.
    EXPECT_EQ(replace(), kvwin::ReplaceResult::NotMoved);
    EXPECT_EQ(kv25test::readBytes(target), oldBytes);
    EXPECT_FALSE(std::filesystem::exists(temporary));

    ::chmod(target.c_str(), 0644);
    std::filesystem::remove(target);
    std::filesystem::create_directory(target);
    // The file inside makes the folder non-empty, so it could not be removed as an empty one to
    // make room.
    kv25test::writeBytes(target / "inside", {1});
    EXPECT_EQ(replace(), kvwin::ReplaceResult::NotMoved);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    // After a refused move the temporary file is cleared away, or the next call would end with
    // NotCreated.
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

}  // namespace
