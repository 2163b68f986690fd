// The program's measuring modes run end to end against the real bundle and its fault bundles: exit codes, the
// reports' keys and values, the WAV files and the self-test's companions. Modes that need an audio device play
// into a JACK dummy server of the test's own (a unique name, started and stopped by its pid); every run, with the
// editor or without, has the test's own Xvfb as its display.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <juce_audio_formats/juce_audio_formats.h>

#include "ScratchFolder.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build supplies these locations as macros. The program's path should be absolute: run()
// changes into the scratch folder before execv, so a relative path would be looked up from there.
const fs::path kProgram = KV25_STANDALONE;
const fs::path kBundle = KV25_PLUGIN_BUNDLE;
const fs::path kFaults = KV25_PLUGIN_FAULTS_DIR;
// Built from kBundle, so it must stay below it: objects at namespace scope in one file are
// initialised in the order they are defined.
const fs::path kInitPreset = kBundle / "Contents/Resources/kv25-init.vstpreset";

// Maps a fault's folder name to the bundle inside it; the bundle has the same file name in each
// folder. Nothing here checks that the folder exists, so a misspelled name shows up as an
// unexpected exit code from the program.
fs::path fault(const char* name) {
    return kFaults / name / "Korvel2Plus.vst3";
}

// Reads the file byte for byte, so "\r\n" can be checked. A file that can't be opened gives an
// empty string, just as an empty file does; where the difference matters, a test has to ask
// fs::exists as well.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest builds a new fixture for each test, so a display, a scratch folder and a JACK server
// name are never shared between two tests. A test calls run() as often as it needs and reads the
// results back with report() or readText(); startJack() is called just where a device is wanted.
class ModeRun : public ::testing::Test {
protected:
    // Runs the program to its end (generous limit) and gives its exit code; -1 when it did not end.
    int run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        // The environment, the descriptors and the working directory are changed in the child,
        // between fork and exec, so the test process keeps its own.
        const pid_t pid = ::fork();
        // In the child fork gives 0. The death signal set first makes the kernel kill the program
        // if the test process dies before it, so an aborted test leaves no program behind.
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Opened for appending, so program.log collects the output of all runs of one test, in
            // order; the text printed with a failed check can include earlier runs.
            const int out = ::open((scratch / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("JACK_NO_START_SERVER", "1", 1);
            ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
            // A display of the test's own: without one JUCE connects to ":0", and when some other process's server
            // there goes away mid-run, Xlib ends the program with exit code 1.
            if (xvfb.running()) ::setenv("DISPLAY", xvfb.display().c_str(), 1);
            else ::unsetenv("DISPLAY");
            // Applied last, so a caller's pair replaces a default set above, DISPLAY included.
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            // execv wants an array of char pointers closed by a null one. The pointers lead into
            // kProgram and args, which both live until the program image is replaced; the casts
            // just satisfy the signature. If execv returns, it has failed, and the child leaves
            // with 127.
            std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::chdir(scratch.root().c_str());
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // The steady clock keeps the limit at 300 seconds even when the system time is changed
        // during a run.
        const auto end = std::chrono::steady_clock::now() + 300s;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            // With WNOHANG waitpid gives 0 while the program still runs and its pid once it has
            // ended. Death by a signal becomes 128 plus the signal's number, so a segmentation
            // fault (11) gives 139, which can't be mistaken for the codes 0 to 7 that the tests
            // expect of the modes.
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // Reached after the limit has passed; the program has been killed and reaped by then, so
        // no zombie remains and the scratch files have no writer left.
        return -1;
    }
    // Starts a JACK dummy server of this test's own; false when it did not come up.
    bool startJack() {
        // Kept in the fixture and not in a local, so that TearDown stops the server even when this
        // method gives false or a later check ends the test early.
        jackPid = ::fork();
        if (jackPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The server has a log apart from the program's, and it starts empty. The rate of
            // 48000 and the period of 256 passed below are the values that the device tests expect
            // in the reports, so they have to be changed together.
            const int out = ::open((scratch / "jackd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
            ::execlp("jackd", "jackd", "-n", server.c_str(), "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The server is up once a client can connect to it.
        const auto end = std::chrono::steady_clock::now() + 60s;
        // When jackd can't be executed the child ends with 127, but this loop doesn't look at the
        // child: it goes on trying for the full 60 seconds and then gives false.
        while (std::chrono::steady_clock::now() < end) {
            jack_status_t status;
            // JackServerName makes the call read the name passed as its last argument, so the
            // probe can't reach another server on the machine. JackNoStartServer stops the library
            // from starting a server itself, which would make the probe succeed without ours.
            if (jack_client_t* c = jack_client_open("kv25probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                    &status, server.c_str())) {
                // The probe client leaves at once, so the program under test later meets a server
                // without it.
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // GoogleTest calls this after a failed assertion too. The test for a positive pid matters: -1
    // means that no server was started, and kill with -1 would signal every process the user may
    // signal. The wait lets jackd end before the fixture's members, its log folder among them, are
    // destroyed.
    void TearDown() override {
        if (jackPid > 0) {
            ::kill(jackPid, SIGTERM);
            int status = 0;
            ::waitpid(jackPid, &status, 0);
        }
    }
    // A missing or malformed report gives a void var, whose properties read as 0, false or an
    // empty string. A check that expects such a value therefore needs a companion that a void var
    // fails, such as one on the status.
    juce::var report(const std::string& name) const {
        return juce::JSON::parse(juce::String(readText(scratch / name)));
    }
    // JUCE keeps properties in the order in which they were parsed, so comparing this list checks
    // the order of the report's keys as well as their names. Anything but an object gives an empty
    // list.
    static std::vector<std::string> keys(const juce::var& v) {
        std::vector<std::string> k;
        if (auto* o = v.getDynamicObject())
            for (const auto& p : o->getProperties()) k.push_back(p.name.toString().toStdString());
        return k;
    }
    std::string path(const char* name) const { return (scratch / name).string(); }

    kv25test::XvfbServer xvfb{1280, 1024};
    kv25test::ScratchFolder scratch;
    // The pid separates test processes that run side by side, the test's name separates tests
    // within one process. current_test_info() is set while a fixture is being built, so the
    // initialiser may use it.
    std::string server = "kv25-modes-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    pid_t jackPid = -1;
};

// Covers the list's format on the real bundle, then the empty list, then calls that must fail
// without touching or creating files.
TEST_F(ModeRun, ParameterListOfTheBundleAndOfAPluginWithoutParameters) {
    ASSERT_EQ(run({"--list-parameters", "--plugin", kBundle.string(), "--report", path("list.txt")}), 0);
    const std::string list = readText(scratch / "list.txt");
    EXPECT_EQ(list.rfind("0\t", 0), 0u);
    // The last line is closed with "\r\n" too, so the number of line ends equals the number of
    // parameters.
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
    int lines = 0, trims = 0;
    std::istringstream in(list);
    // getline cuts at "\n" and leaves the "\r" on the line, which is how the next check sees that
    // each line ends in both.
    for (std::string line; std::getline(in, line); ++lines) {
        ASSERT_EQ(line.back(), '\r');
        // No quote characters are given, so a quotation mark in a field is plain text. Adjacent
        // tabs give an empty field rather than none, so the count of four holds for empty fields
        // as well.
        const auto fields = juce::StringArray::fromTokens(juce::String(line).trimCharactersAtEnd("\r"), "\t", "");
        ASSERT_EQ(fields.size(), 4) << line;
        // The first field counts up from 0 without gaps: the third line must begin with 2.
        EXPECT_EQ(fields[0].getIntValue(), lines);
        EXPECT_NE(fields[3], "?");
        trims += fields[1] == "OUTPUT TRIM";
    }
    // A lower bound, so parameters may be added without changing the test; OUTPUT TRIM must still
    // occur exactly once.
    EXPECT_GE(lines, 415);
    EXPECT_EQ(trims, 1);

    ASSERT_EQ(run({"--list-parameters", "--plugin", fault("no-parameters").string(), "--report", path("none.txt")}), 0);
    // Having no parameters is a success with an empty file. Existence is checked first because
    // file_size throws for a missing file.
    EXPECT_TRUE(fs::exists(scratch / "none.txt"));
    EXPECT_EQ(fs::file_size(scratch / "none.txt"), 0u);

    // Set-up failures leave an existing file as it was; a folder that doesn't exist fails the mode.
    std::ofstream(scratch / "old.txt") << "old";
    // "--reportx" must not be taken for "--report"; the run then has no report path and ends with
    // 2.
    EXPECT_EQ(run({"--list-parameters", "--plugin", kBundle.string(), "--reportx", path("old.txt")}), 2);
    // A "--plugin" without a usable value ends with 3, whether it is the last argument or, as in
    // the next call, stands directly before another option.
    EXPECT_EQ(run({"--list-parameters", "--report", path("old.txt"), "--plugin"}), 3);
    EXPECT_EQ(run({"--list-parameters", "--plugin", "--report", path("old.txt")}), 3);
    EXPECT_EQ(readText(scratch / "old.txt"), "old");
    // This mode doesn't create the report's folder, unlike "--self-test", which does so in a test
    // further down.
    EXPECT_EQ(run({"--list-parameters", "--plugin", kBundle.string(), "--report", path("missing/list.txt")}), 4);
    EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST_F(ModeRun, PresetRenderWritesAWavThatAReaderTakes) {
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the program starts. The key check below then proves that it was replaced.
    std::ofstream(scratch / "render.json") << "stale";
    ASSERT_EQ(run({"--render-preset", "--plugin", kBundle.string(), "--preset", kInitPreset.string(), "--wav",
                   path("render.wav"), "--report", path("render.json"), "--bpm", "400"}),
              0);
    const juce::var r = report("render.json");
    EXPECT_EQ(keys(r), (std::vector<std::string>{"status", "rate", "bpm", "finite", "peak", "rms", "audioDeviceOpened"}));
    EXPECT_EQ(r["status"].toString(), "PASS");
    EXPECT_EQ(static_cast<double>(r["rate"]), 48000.0);
    // 400 was asked for and 300 is reported: the tempo is limited, not refused.
    EXPECT_EQ(static_cast<double>(r["bpm"]), 300.0);
    EXPECT_GT(static_cast<double>(r["peak"]), 1e-6);
    EXPECT_GT(static_cast<double>(r["rms"]), 0.0);
    juce::WavAudioFormat wav;
    // The reader owns the stream, and createReaderFor deletes it on failure as well because of the
    // true, so the bare new doesn't leak.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(path("render.wav"))), true));
    ASSERT_NE(reader, nullptr);
    // No "--seconds" was given, so this is the default length: 192000 / 48000 = 4 seconds.
    EXPECT_EQ(reader->lengthInSamples, 192000);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    juce::AudioBuffer<float> audio(2, 192000);
    reader->read(&audio, 0, 192000, 0, true, true);
    // 0.15 * 48000 = 7200 frames. The comparison is exact, so even faint noise ahead of the first
    // note fails it.
    EXPECT_EQ(audio.getMagnitude(0, 7200), 0.0f);        // nothing before the note-ons at 0.15 s
    // The second argument is a count, not an end: this covers frames 7200 to 55199, one second
    // from the note-ons.
    EXPECT_GT(audio.getMagnitude(7200, 48000), 1e-3f);   // the phrase sounds

    // Without a WAV path the render fails; a silent instrument fails; an 8000 Hz rate renders at 32000 Hz.
    EXPECT_EQ(run({"--render-preset", "--plugin", kBundle.string(), "--preset", kInitPreset.string(), "--report",
                   path("nowav.json"), "--rate", "8000", "--seconds", "0.1"}),
              4);
    // The run failed with 4 but still wrote its report, unlike the set-up failures with 2 and 3 at
    // the end of this test.
    EXPECT_EQ(report("nowav.json")["status"].toString(), "FAIL");
    EXPECT_EQ(static_cast<double>(report("nowav.json")["rate"]), 32000.0);
    EXPECT_EQ(run({"--render-preset", "--plugin", fault("silence").string(), "--preset", kInitPreset.string(), "--wav",
                   path("silent.wav"), "--report", path("silent.json")}),
              4);
    // Silence is finite, so this render is not failing for broken sample values.
    EXPECT_TRUE(static_cast<bool>(report("silent.json")["finite"]));
    // A report that can't be put in place (its temporary file's name would be too long) leaves no stale one.
    const std::string longName = std::string(245, 'r') + ".json";
    // The name has 245 + 5 = 250 characters. That is within the usual Linux limit of 255 bytes, so
    // the stale file can be made, while a temporary name with more than five characters added
    // can't.
    std::ofstream(scratch / longName) << "stale";
    // The render itself worked, so the code stays 0 although no report arrives; a caller has to
    // look for the file too.
    EXPECT_EQ(run({"--render-preset", "--plugin", kBundle.string(), "--preset", kInitPreset.string(), "--wav",
                   path("long.wav"), "--report", path(longName.c_str())}),
              0);
    EXPECT_FALSE(fs::exists(scratch / longName));

    std::ofstream(scratch / "kept.json") << "kept";
    // A missing preset gives 2 and a missing plugin 3. Both are found before the report is
    // touched, so the old one survives.
    EXPECT_EQ(run({"--render-preset", "--plugin", kBundle.string(), "--report", path("kept.json")}), 2);
    EXPECT_EQ(run({"--render-preset", "--preset", kInitPreset.string(), "--report", path("kept.json")}), 3);
    EXPECT_EQ(readText(scratch / "kept.json"), "kept");
}

TEST_F(ModeRun, BlockProbeReportsEveryBlockAndCatchesNonFiniteOutput) {
    ASSERT_EQ(run({"--block-probe", "--plugin", kBundle.string(), "--preset", kInitPreset.string(), "--wav",
                   path("probe.wav"), "--report", path("probe.json")}),
              0);
    const juce::var r = report("probe.json");
    EXPECT_EQ(keys(r), (std::vector<std::string>{"status", "hardwareClock", "nativeEditorAttached", "velocity",
                                                 "hardwareOutputSilenced", "device", "rate", "block", "notesPerSecond",
                                                 "callbacks", "deadlineMisses", "missedBlocks", "maxDeadlineRatio",
                                                 "p99DeadlineRatio", "processingSeconds", "peak", "finite",
                                                 "deviceXruns", "audioDeviceClosed"}));
    EXPECT_EQ(r["status"].toString(), "MEASURED");
    EXPECT_FALSE(static_cast<bool>(r["hardwareClock"]));
    EXPECT_EQ(r["device"].toString(), "");
    // 1500 blocks of 256 frames are 384000 frames, 8 seconds at 48000 Hz, the same length as the
    // WAV checked below.
    EXPECT_EQ(static_cast<int>(r["callbacks"]), 1500);
    EXPECT_EQ(static_cast<int>(r["block"]), 256);
    // -1 stands for "no device to ask"; with a device the count starts at 0, as the realtime test
    // expects.
    EXPECT_EQ(static_cast<int>(r["deviceXruns"]), -1);
    EXPECT_EQ(static_cast<int>(r["notesPerSecond"]), 20);
    EXPECT_TRUE(static_cast<bool>(r["audioDeviceClosed"]));
    // How many deadlines are missed depends on the machine, so the test sets no limit and just
    // asks that the count and the list agree.
    EXPECT_EQ(static_cast<int>(r["deadlineMisses"]), r["missedBlocks"].size());
    EXPECT_GT(static_cast<double>(r["peak"]), 1e-6);
    EXPECT_GE(static_cast<double>(r["maxDeadlineRatio"]), static_cast<double>(r["p99DeadlineRatio"]));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(path("probe.wav"))), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 384000);

    EXPECT_EQ(run({"--block-probe", "--plugin", kBundle.string(), "--preset", kInitPreset.string(), "--block", "333",
                   "--report", path("b333.json")}),
              0);
    // 384000 / 333 is about 1153.2. A part block counts as a whole one, hence 1154: 1153 blocks
    // would stop 51 frames short.
    EXPECT_EQ(static_cast<int>(report("b333.json")["callbacks"]), 1154);
    EXPECT_EQ(static_cast<int>(report("b333.json")["block"]), 333);
    EXPECT_EQ(run({"--block-probe", "--plugin", fault("nan-output").string(), "--preset", kInitPreset.string(),
                   "--report", path("nan.json")}),
              4);
    // Non-finite output has a status of its own, and the report is written in spite of exit code
    // 4.
    EXPECT_EQ(report("nan.json")["status"].toString(), "NONFINITE");
    EXPECT_FALSE(static_cast<bool>(report("nan.json")["finite"]));
    EXPECT_EQ(run({"--block-probe", "--plugin", kBundle.string(), "--report", path("none.json")}), 2);
    EXPECT_EQ(run({"--block-probe", "--preset", kInitPreset.string(), "--report", path("none.json")}), 3);
    EXPECT_FALSE(fs::exists(scratch / "none.json"));
}

// The order matters: the runs without a device have to come before startJack(), since the server
// then stays up until TearDown.
TEST_F(ModeRun, RealtimeProbeAndDeviceSelfTestOnTheDummyDevice) {
    // No server: no device.
    EXPECT_EQ(run({"--realtime-probe", "--plugin", kBundle.string(), "--preset", kInitPreset.string(), "--report",
                   path("nodevice.json")}),
              5);
    EXPECT_FALSE(fs::exists(scratch / "nodevice.json"));
    // Without a device this mode ends with 4 and writes a report that says so, whereas
    // "--realtime-probe" ends with 5 and writes none. That is why both can use the same file name
    // here.
    EXPECT_EQ(run({"--device-self-test", "--plugin", kBundle.string(), "--report", path("nodevice.json")}), 4);
    const juce::var none = report("nodevice.json");
    EXPECT_EQ(none["status"].toString(), "FAIL");
    EXPECT_EQ(static_cast<int>(none["callbacks"]), 0);
    EXPECT_EQ(none["device"].toString(), "");

    // Asserted rather than expected, because each run below needs the device; the server's log
    // goes into the failure message.
    ASSERT_TRUE(startJack()) << readText(scratch / "jackd.log");
    ASSERT_EQ(run({"--realtime-probe", "--block", "128", "--plugin", kBundle.string(), "--preset",
                   kInitPreset.string(), "--report", path("rt.json")}),
              0)
        << readText(scratch / "program.log");
    const juce::var rt = report("rt.json");
    EXPECT_EQ(rt["status"].toString(), "MEASURED");
    EXPECT_TRUE(static_cast<bool>(rt["hardwareClock"]));
    EXPECT_NE(rt["device"].toString(), "");
    EXPECT_EQ(static_cast<double>(rt["rate"]), 48000.0);
    EXPECT_EQ(static_cast<int>(rt["block"]), 256);  // the device's, not "--block"
    EXPECT_GT(static_cast<int>(rt["callbacks"]), 0);
    EXPECT_GE(static_cast<int>(rt["deviceXruns"]), 0);
    EXPECT_TRUE(static_cast<bool>(rt["audioDeviceClosed"]));

    ASSERT_EQ(run({"--device-self-test", "--plugin", kBundle.string(), "--report", path("device.json")}), 0);
    const juce::var d = report("device.json");
    EXPECT_EQ(keys(d), (std::vector<std::string>{"status", "error", "device", "sampleRate", "bufferSize", "callbacks",
                                                 "finite", "silentPeak", "midiDevicesEnumerated", "notesSent",
                                                 "audioDeviceClosed", "settingsWritten"}));
    EXPECT_EQ(static_cast<double>(d["sampleRate"]), 48000.0);
    EXPECT_EQ(static_cast<int>(d["bufferSize"]), 256);
    EXPECT_GT(static_cast<int>(d["callbacks"]), 2);
    // Exactly zero: an instrument that has been sent no sound to play must add nothing at all to
    // the output.
    EXPECT_EQ(static_cast<double>(d["silentPeak"]), 0.0);
    // This instrument's output is finite but not silent. The bound of 1e-7 shows that even a very
    // small level is enough to fail the mode.
    EXPECT_EQ(run({"--device-self-test", "--plugin", fault("offset").string(), "--report", path("offset.json")}), 4);
    EXPECT_EQ(report("offset.json")["status"].toString(), "FAIL");
    EXPECT_TRUE(static_cast<bool>(report("offset.json")["finite"]));
    EXPECT_GE(static_cast<double>(report("offset.json")["silentPeak"]), 1e-7);
}

TEST_F(ModeRun, SelfTestPassesWithItsCompanionsAndCatchesBrokenInstruments) {
    // Neither "fresh" nor "sub" exists yet, so the mode has to create both levels itself.
    ASSERT_EQ(run({"--self-test", "--plugin", kBundle.string(), "--report", path("fresh/sub/selftest.json")}), 0)
        << readText(scratch / "program.log");
    const juce::var r = report("fresh/sub/selftest.json");
    EXPECT_EQ(keys(r), (std::vector<std::string>{"status", "pluginLoaded", "realNativeEditorAttached",
                                                 "initHeadroomMigrated", "finite", "peak", "leftRMS", "rightRMS",
                                                 "leftRightMaxDifference", "latchTests", "pluginOutputs", "parameters",
                                                 "audioDeviceOpened", "nativeCapture"}));
    EXPECT_EQ(r["status"].toString(), "PASS");
    EXPECT_TRUE(static_cast<bool>(r["latchTests"]));
    EXPECT_EQ(static_cast<int>(r["pluginOutputs"]), 2);
    // The companions land in the folder the run created.
    const fs::path folder = scratch / "fresh/sub";
    ASSERT_TRUE(fs::exists(folder / "selftest.vstpreset"));
    // These four characters open each VST3 preset file, so the companion is at least a preset by
    // its header.
    EXPECT_EQ(readText(folder / "selftest.vstpreset").substr(0, 4), "VST3");
    const std::string values = readText(folder / "selftest.parameters.txt");
    EXPECT_NE(values.find("OUTPUT TRIM="), std::string::npos);
    int lines = 0;
    // Counts line ends, stepping over the two characters of each hit. In "a\r\nb\r\n" the hits are
    // at 1 and 4, giving 2. The result must match the report's own number of parameters, one line
    // for each.
    for (size_t at = values.find("\r\n"); at != std::string::npos; at = values.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, static_cast<int>(r["parameters"]));

    const struct {
        const char* fault;
        const char* key;
    } broken[] = {{"mono", "pluginOutputs"}, {"silence", "peak"}, {"nan-output", "finite"}};
    // Each broken instrument must load and be measured before it fails: the exit code is 4, the
    // report is there, and so is the parameter companion, named after the report without its
    // extension (mono.json gives mono.parameters.txt).
    for (const auto& b : broken) {
        const std::string name = std::string(b.fault) + ".json";
        EXPECT_EQ(run({"--self-test", "--plugin", fault(b.fault).string(), "--report", path(name.c_str())}), 4) << b.fault;
        const juce::var f = report(name);
        EXPECT_EQ(f["status"].toString(), "FAIL") << b.fault;
        EXPECT_TRUE(fs::exists(scratch / (std::string(b.fault) + ".parameters.txt"))) << b.fault;
    }
    EXPECT_EQ(static_cast<int>(report("mono.json")["pluginOutputs"]), 1);
    // With a single output there can be no difference between left and right, so exactly 0 is
    // expected.
    EXPECT_EQ(static_cast<double>(report("mono.json")["leftRightMaxDifference"]), 0.0);
    EXPECT_FALSE(static_cast<bool>(report("nan-output.json")["finite"]));

    EXPECT_EQ(run({"--self-test", "--plugin", kBundle.string(), "--report"}), 2);
    // A preset that was named but doesn't exist is a set-up failure with 2; a plugin path that
    // leads nowhere gives 3. Neither leaves a report.
    EXPECT_EQ(run({"--self-test", "--plugin", kBundle.string(), "--report", path("x.json"), "--preset",
                   path("missing.vstpreset")}),
              2);
    EXPECT_EQ(run({"--self-test", "--plugin", path("nothing"), "--report", path("x.json")}), 3);
    EXPECT_FALSE(fs::exists(scratch / "x.json"));
}

TEST_F(ModeRun, MicroFilterProbeKeepsTheChordThroughTheStorm) {
    const std::vector<std::string> base{"--micro-filter-probe", "--plugin", kBundle.string(), "--preset",
                                        kInitPreset.string(), "--model", "1"};
    // Appends to a copy, so base stays the same for each call and a test run can't inherit options
    // from the one before.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    ASSERT_EQ(run(with({"--report", path("mf.json")})), 0);
    const juce::var r = report("mf.json");
    EXPECT_EQ(keys(r), (std::vector<std::string>{"status", "rate", "model", "legacy", "parameterWrites", "finite",
                                                 "peak", "rms", "restoredHeldNotesEnergy", "retriggeredNotesEnergy",
                                                 "audioDeviceOpened", "userStateWritten"}));
    EXPECT_EQ(r["status"].toString(), "PASS");
    // An exact count, so a change to the number of writes in the storm has to be made here too.
    // The run with "--hot-global" and "--legacy" expects three more, 2429.
    EXPECT_EQ(static_cast<int>(r["parameterWrites"]), 2426);
    EXPECT_GT(static_cast<double>(r["restoredHeldNotesEnergy"]), 1e-9);
    EXPECT_GT(static_cast<double>(r["retriggeredNotesEnergy"]), 1e-9);
    ASSERT_EQ(run(with({"--hot-global", "--legacy", "--report", path("hot.json")})), 0);
    EXPECT_EQ(static_cast<int>(report("hot.json")["parameterWrites"]), 2429);
    EXPECT_TRUE(static_cast<bool>(report("hot.json")["legacy"]));

    // Rates no instrument runs at are set-up failures; so are missing model or engine parameters.
    std::ofstream(scratch / "kept.json") << "kept";
    // 7999 and 384001 lie just outside the limits, and "word" is no number. This mode refuses such
    // rates, while the preset render above raises 8000 to 32000.
    for (const char* rate : {"0", "-48000", "7999", "384001", "word"})
        EXPECT_EQ(run(with({"--rate", rate, "--report", path("kept.json")})), 2) << rate;
    for (const char* f : {"no-param-507", "no-param-500"})
        EXPECT_EQ(run({"--micro-filter-probe", "--plugin", fault(f).string(), "--preset", kInitPreset.string(),
                       "--report", path("kept.json")}),
                  6)
            << f;
    // Checked once after seven refused runs, five rates and two faults: a write by one of them
    // would have replaced the text.
    EXPECT_EQ(readText(scratch / "kept.json"), "kept");
    EXPECT_EQ(run({"--micro-filter-probe", "--plugin", fault("silence").string(), "--preset", kInitPreset.string(),
                   "--model", "5", "--report", path("silent.json")}),
              4);
    const juce::var silent = report("silent.json");
    EXPECT_EQ(static_cast<int>(silent["model"]), 5);
    // Exactly 0 and not merely small, since this instrument gives no sound; the good bundle must
    // exceed 1e-9.
    EXPECT_EQ(static_cast<double>(silent["restoredHeldNotesEnergy"]), 0.0);
    EXPECT_EQ(static_cast<double>(silent["rms"]), 0.0);
}

TEST_F(ModeRun, EditorSelfTestUnderXvfbAndItsBrokenEditors) {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    // run() already sets this display when the server is up; passing it again states the need and,
    // being applied last, settles the value.
    const std::vector<std::pair<std::string, std::string>> display{{"DISPLAY", xvfb.display()}};
    ASSERT_EQ(run({"--editor-self-test", "--plugin", kBundle.string(), "--report", path("editor.json")}, display), 0)
        << readText(scratch / "program.log");
    const juce::var r = report("editor.json");
    EXPECT_EQ(keys(r), (std::vector<std::string>{"status", "width", "height", "cursorBeforeFlags", "cursorAfterFlags",
                                                 "realParentHwndCreated", "windowRemainedOffscreen", "cursorDuringFlags",
                                                 "nativeChildWindows", "nativeGuiLive", "nativeGuiCreated",
                                                 "nativeRenderCalls", "nativeGuiLiveAfterClose", "nativeCapture",
                                                 "fixedNativeFrame", "nativeChildrenFit"}));
    // One panel is alive while the editor is open and none after it is closed, so a panel that
    // outlives its window is noticed.
    EXPECT_EQ(static_cast<int>(r["nativeGuiLive"]), 1);
    EXPECT_EQ(static_cast<int>(r["nativeGuiLiveAfterClose"]), 0);
    EXPECT_GE(static_cast<int>(r["nativeChildWindows"]), 1);
    EXPECT_GE(static_cast<int>(r["nativeRenderCalls"]), 1);
    EXPECT_TRUE(static_cast<bool>(r["windowRemainedOffscreen"]));
    EXPECT_FALSE(static_cast<bool>(r["nativeCapture"]));
    // Each row names the report key that is checked for a fault and its value. For "tall-editor"
    // that is the normal count of 1, so there the FAIL status and the exit code tell it from a
    // good editor.
    const struct {
        const char* fault;
        const char* key;
        int value;
    } broken[] = {{"tall-editor", "nativeGuiLive", 1}, {"two-panels", "nativeGuiLive", 2},
                  {"panel-left-alive", "nativeGuiLiveAfterClose", 1}, {"no-editor", "nativeGuiLive", 0}};
    for (const auto& b : broken) {
        const std::string name = std::string(b.fault) + ".json";
        EXPECT_EQ(run({"--editor-self-test", "--plugin", fault(b.fault).string(), "--report", path(name.c_str())},
                      display),
                  4)
            << b.fault;
        const juce::var f = report(name);
        EXPECT_EQ(f["status"].toString(), "FAIL") << b.fault;
        EXPECT_EQ(static_cast<int>(f[b.key]), b.value) << b.fault;
        EXPECT_EQ(static_cast<int>(f["height"]), 925) << b.fault;  // reported as designed, whatever the editor was
    }
    EXPECT_EQ(run({"--editor-self-test", "--plugin", kBundle.string()}, display), 2);
    EXPECT_EQ(run({"--editor-self-test", "--report", path("e.json"), "--plugin"}, display), 3);
    EXPECT_FALSE(fs::exists(scratch / "e.json"));
}

TEST_F(ModeRun, PresetFlowProbeWithTheRealPanel) {
#if defined(__SANITIZE_ADDRESS__)
    // 23,816 blocks through the instrument take minutes in a sanitizer build; the normal build runs it.
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    const std::vector<std::pair<std::string, std::string>> display{{"DISPLAY", xvfb.display()}};
    // The code is checked with EXPECT, so a failed run goes on to the report, where the loop names
    // the sounds that differed.
    const int code = run({"--preset-flow-probe", "--plugin", kBundle.string(), "--report", path("flow.json")}, display);
    EXPECT_EQ(code, 0) << readText(scratch / "program.log");
    const juce::var r = report("flow.json");
    EXPECT_EQ(keys(r), (std::vector<std::string>{"status", "cases", "finite", "audioDeviceOpened", "userStateWritten",
                                                 "cursorBefore", "cursorAfter"}));
    EXPECT_EQ(r["status"].toString(), "PASS");
    EXPECT_TRUE(static_cast<bool>(r["finite"]));
    // Asserted because the loop below reads 39 entries by index.
    ASSERT_EQ(r["cases"].size(), 39);
    for (int i = 0; i < 39; ++i) {
        const juce::var c = r["cases"][i];
        const int ordinal = c["ordinal"];
        // Each choice advanced the epoch, the instrument acknowledged it, and the chord sounded again.
        EXPECT_EQ(static_cast<juce::int64>(c["bridgeEpoch"]), i + 1) << i;
        EXPECT_EQ(static_cast<juce::int64>(c["audioCommit"]), i + 1) << i;
        EXPECT_GT(static_cast<double>(c["heldRms"]), 1e-6) << i;
        // Every value as the bank holds it (the legacy sounds' values between steps too), under the sound's name.
        EXPECT_EQ(static_cast<int>(c["parameterMismatches"]), 0) << ordinal << " " << c["mismatchDetail"].toString();
        EXPECT_EQ(c["hostName"].toString(), c["expectedName"].toString()) << ordinal;
    }
    // The last case returns to the sound of the first, so going back to a sound already used is
    // covered too.
    EXPECT_EQ(r["cases"][38]["expectedName"].toString(), r["cases"][0]["expectedName"].toString());

    // Two panels alive refuse the binding (7); no editor (4); neither writes a report.
    EXPECT_EQ(run({"--preset-flow-probe", "--plugin", fault("two-panels").string(), "--report", path("two.json")},
                  display),
              7);
    EXPECT_EQ(run({"--preset-flow-probe", "--plugin", fault("no-editor").string(), "--report", path("two.json")},
                  display),
              4);
    EXPECT_EQ(run({"--preset-flow-probe", "--report", path("two.json")}, display), 3);
    EXPECT_FALSE(fs::exists(scratch / "two.json"));
}

TEST_F(ModeRun, ModesWithTheEditorUnderXvfb) {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    const std::vector<std::pair<std::string, std::string>> display{{"DISPLAY", xvfb.display()}};
    ASSERT_EQ(run({"--self-test", "--with-editor", "--plugin", kBundle.string(), "--report", path("ed.json")}, display),
              0)
        << readText(scratch / "program.log");
    EXPECT_TRUE(static_cast<bool>(report("ed.json")["realNativeEditorAttached"]));
    // Here a missing editor ends the run before a report is written, whereas "--editor-self-test"
    // reports FAIL for the same bundle.
    EXPECT_EQ(run({"--self-test", "--with-editor", "--plugin", fault("no-editor").string(), "--report",
                   path("noed.json")},
                  display),
              4);
    EXPECT_FALSE(fs::exists(scratch / "noed.json"));
    ASSERT_EQ(run({"--block-probe", "--with-editor", "--plugin", kBundle.string(), "--preset", kInitPreset.string(),
                   "--report", path("probe.json")},
                  display),
              0);
    EXPECT_TRUE(static_cast<bool>(report("probe.json")["nativeEditorAttached"]));
    // No device with the editor open: the editor and its window go before the instance, and the run ends cleanly.
    std::ofstream(scratch / "rt.json") << "kept";
    // This test never calls startJack(), so the server name given to the program has no server
    // behind it and the mode ends with 5.
    EXPECT_EQ(run({"--realtime-probe", "--with-editor", "--plugin", kBundle.string(), "--preset", kInitPreset.string(),
                   "--report", path("rt.json")},
                  display),
              5);
    EXPECT_EQ(readText(scratch / "rt.json"), "kept");
}

}  // namespace
