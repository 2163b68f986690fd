// The program itself under a private Xvfb, playing into a JACK dummy device that this test starts and stops by its
// pid: the main window with the editor and the keyboard, notes from the on-screen keyboard and from an ALSA
// sequencer port, the settings dialog, a latched chord through a preset change, state saved on SIGINT and restored
// by a second start; without a bundle the not-found window, without an audio device a start that says so.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include <juce_graphics/juce_graphics.h>

#include "ScratchFolder.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = KV25_STANDALONE;
const fs::path kHook = KV25_E2E_HOOK;
const fs::path kArtefacts = KV25_ARTEFACT_DIR;
constexpr float kSoundPeak = 1e-6f;

// Polls a condition every 10 ms until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process started with extra environment, stopped by its pid.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
          const fs::path& log, const std::vector<std::string>& unset = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            for (const auto& name : unset) ::unsetenv(name.c_str());
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(stopSignal_); }
    // The signal that ends it when it goes out of scope (a JACK server wants SIGTERM to leave its registry clean).
    void stopWith(int sig) { stopSignal_ = sig; }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // The exit status once it has ended within the time, else -1.
    int waitExit(std::chrono::milliseconds limit) {
        if (!waitUntil([&] { return !running(); }, limit)) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    void stop(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    int stopSignal_ = SIGKILL;
};

// Listens to the program's outputs on the JACK server: the peak of every block, by block number.
class Meter {
public:
    bool open(const std::string& server) {
        jack_status_t status;
        client_ = jack_client_open("kv25meter", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (!client_) return false;
        for (int i = 0; i < 2; ++i) ports_[i] = jack_port_register(client_, i ? "in_2" : "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Meter::process, this);
        return jack_activate(client_) == 0;
    }
    ~Meter() { close(); }
    void close() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
        client_ = nullptr;
    }
    // Connects the program's two outputs once they exist.
    bool connectProgram() {
        return jack_connect(client_, "Korvel2Plus:out_1", "kv25meter:in_1") == 0 ||
               jack_port_connected_to(ports_[0], "Korvel2Plus:out_1");
    }
    bool connected() const { return jack_port_connected(ports_[0]) > 0; }
    uint64_t blocks() const { return blocks_.load(); }
    // The largest block peak from block `from` (inclusive) to now.
    float peakSince(uint64_t from) const {
        const uint64_t now = blocks_.load();
        if (now - from > kRing) from = now - kRing;
        float p = 0.0f;
        for (uint64_t b = from; b < now; ++b) p = std::max(p, peaks_[b % kRing].load());
        return p;
    }
    float blockPeak(uint64_t b) const { return peaks_[b % kRing].load(); }

private:
    static constexpr uint64_t kRing = 1 << 14;
    static int process(jack_nframes_t frames, void* self) {
        auto* m = static_cast<Meter*>(self);
        float peak = 0.0f;
        for (auto* port : m->ports_) {
            const auto* x = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(x[i]));
        }
        const uint64_t b = m->blocks_.load();
        m->peaks_[b % kRing].store(peak);
        m->blocks_.store(b + 1);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, 2> ports_{};
    std::atomic<uint64_t> blocks_{0};
    std::array<std::atomic<float>, kRing> peaks_{};
};

// Our own view of the display: windows by process and title, screenshots, pointer and keys.
class Screen {
public:
    explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows may vanish under our feet
    }
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    struct Found {
        Window window = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };
    // A mapped top-level window of the process with that title.
    Found find(pid_t pid, const std::string& title) {
        Found f;
        Window root = DefaultRootWindow(display_), parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return f;
        for (unsigned i = 0; i < count && !f.window; ++i) {
            const Window w = children[i];
            if (pidOf(w) != static_cast<unsigned long>(pid) || titleOf(w) != title) continue;
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) continue;
            Window child;
            XTranslateCoordinates(display_, w, root, 0, 0, &f.x, &f.y, &child);
            f = {w, f.x, f.y, a.width, a.height};
        }
        if (children) XFree(children);
        return f;
    }
    // Whether any window below holds a child of that size (the plug-in's editor inside the main window).
    bool hasDescendantOfSize(Window w, int width, int height) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display_, children[i], &a) && a.width == width && a.height == height &&
                a.map_state == IsViewable)
                found = true;
            else
                found = hasDescendantOfSize(children[i], width, height);
        }
        if (children) XFree(children);
        return found;
    }
    // Where the window is now. A loaded machine can show a window where it was first mapped before the program's
    // own placement moves it, so a position found earlier may be stale: pointer and grabs ask again each time.
    std::pair<int, int> origin(const Found& f) {
        int x = f.x, y = f.y;
        Window child;
        if (f.window && !XTranslateCoordinates(display_, f.window, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
            x = f.x, y = f.y;
        return {x, y};
    }
    juce::Image grab(const Found& f) { return grab(f, 0, 0, f.width, f.height); }
    // The part of the window from (left, top), width by height.
    juce::Image grab(const Found& f, int left, int top, int width, int height) {
        juce::Image image(juce::Image::RGB, width, height, true);
        const auto [wx, wy] = origin(f);
        XImage* x = XGetImage(display_, DefaultRootWindow(display_), wx + left, wy + top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!x) return image;
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                const unsigned long p = XGetPixel(x, col, row);
                image.setPixelAt(col, row, juce::Colour(static_cast<juce::uint8>(p >> 16), static_cast<juce::uint8>(p >> 8),
                                                        static_cast<juce::uint8>(p)));
            }
        XDestroyImage(x);
        return image;
    }
    static void save(const juce::Image& image, const std::string& name) {
        fs::create_directories(kArtefacts);
        juce::File file(juce::String((kArtefacts / name).string()));
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    void click(const Found& f, int x, int y, bool down, bool up) {
        const auto [wx, wy] = origin(f);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), wx + x, wy + y, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(30ms);
        if (down) XTestFakeButtonEvent(display_, 1, True, 0);
        if (up) XTestFakeButtonEvent(display_, 1, False, 0);
        XSync(display_, False);
    }
    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(20ms);
    }
    void type(const std::string& text) {
        for (char c : text) key(c == '.' ? XK_period : static_cast<KeySym>(c));
    }

private:
    unsigned long pidOf(Window w) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        unsigned long pid = 0;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                               &type, &format, &items, &after, &data) == Success && data && items == 1)
            pid = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return pid;
    }
    std::string titleOf(Window w) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        std::string title;
        // JUCE sets WM_NAME as UTF-8 text.
        if (XGetWindowProperty(display_, w, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success && data && format == 8)
            title.assign(reinterpret_cast<char*>(data), items);
        if (data) XFree(data);
        return title;
    }
    Display* display_;
};

// The main window's layout: the editor on top, the 60-pixel strip below (keyboard, then the three buttons).
constexpr int kWidth = 1024, kHeight = 985, kStripTop = 925;
constexpr int kKeyY = kStripTop + 52;  // low on the white keys: a loud note
int whiteKeyX(int index) {  // index 0 is C2, the lowest key shown; keys are 848 / 50 wide
    return static_cast<int>((index + 0.5) * 848.0 / 50.0);
}
constexpr int kAudioMidiX = kWidth - 88, kAudioMidiY = kHeight - 44;
constexpr int kLatchX = kWidth - 130, kLatchY = kHeight - 16;
// A white key is drawn white only once the keyboard has painted.
bool keyboardPainted(const juce::Image& window) { return window.getPixelAt(whiteKeyX(14), kKeyY).getBrightness() > 0.9f; }

class Standalone : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
        screen = std::make_unique<Screen>(xvfb.display());
        ASSERT_NE(screen->display(), nullptr);
        home = scratch / "home";
        base = "kv25-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server = base;
    }
    void startJack() {
        server = base + "-" + std::to_string(++servers);  // a fresh name for every server of the test
        jack = std::make_unique<Child>(
            std::vector<std::string>{"jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"},
            std::vector<std::pair<std::string, std::string>>{{"JACK_NO_AUDIO_RESERVATION", "1"}}, scratch / "jackd.log");
        jack->stopWith(SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return jack->running() && meter.open(server); }, 30s))
            << "the JACK dummy server did not start: " << readText(scratch / "jackd.log");
    }
    std::unique_ptr<Child> startProgram(const fs::path& program, const std::string& log, bool withHook = false) {
        std::vector<std::pair<std::string, std::string>> env = {
            {"HOME", home.string()}, {"DISPLAY", xvfb.display()}, {"JACK_DEFAULT_SERVER", server},
            {"JACK_NO_START_SERVER", "1"}, {"KV25_E2E_COMMAND", (scratch / "command").string()}};
        if (withHook) {
            env.push_back({"LD_PRELOAD", kHook.string()});
            // A sanitizer runtime wants to be first; the hook only adds poll in front of it.
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0"});
        }
        return std::make_unique<Child>(std::vector<std::string>{program.string()}, env, scratch / log,
                                       std::vector<std::string>{"XDG_CONFIG_HOME"});
    }
    // The program's window with that title, once it has the size given (a window shows before it is sized).
    Screen::Found waitForWindow(Child& program, const std::string& title, const std::string& log, int width = kWidth,
                                int height = kHeight) {
        Screen::Found f;
        const bool found = waitUntil([&] {
            f = screen->find(program.pid(), title);
            return (f.window != 0 && f.width == width && f.height == height) || !program.running();
        }, 90s);
        EXPECT_TRUE(found && f.window != 0) << "no window \"" << title << "\" of " << width << " x " << height << " (last seen "
                                            << f.width << " x " << f.height << "): " << readText(scratch / log);
        return f;
    }
    bool soundsWithin(std::chrono::milliseconds limit) {
        const uint64_t from = meter.blocks();
        return waitUntil([&] { return meter.peakSince(from) > kSoundPeak; }, limit);
    }
    // Silence: a stretch of 40 blocks (about 0.2 s) without a sample above the threshold.
    bool silentWithin(std::chrono::milliseconds limit) {
        return waitUntil([&] {
            const uint64_t now = meter.blocks();
            return now > 40 && meter.peakSince(now - 40) <= kSoundPeak;
        }, limit);
    }
    // Starts the program on the JACK server and connects the meter to it. Now and then a loaded JACK server breaks
    // its own notification of a new client and refuses the program's; then both start again.
    std::unique_ptr<Child> startPlaying(const std::string& log, bool withHook, Screen::Found& main) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                std::cout << "[ NOTE     ] the JACK server refused the program's client; starting both again\n";
                meter.close();
                jack.reset();
                startJack();
            }
            auto program = startProgram(kProgram, log, withHook);
            main = waitForWindow(*program, "Korvel2+", log);
            if (main.window == 0) return program;
            if (waitUntil([&] { return meter.connectProgram(); }, 20s)) return program;
        }
        ADD_FAILURE() << "the program's JACK ports did not appear: " << readText(scratch / log)
                      << readText(scratch / "jackd.log");
        return nullptr;
    }
    fs::path stateFolder() const { return home / ".config" / "Brackwater" / "Korvel2+" / "Standalone"; }

    kv25test::XvfbServer xvfb{1280, 1024};
    kv25test::ScratchFolder scratch;
    std::unique_ptr<Screen> screen;
    fs::path home;
    std::string base, server;
    int servers = 0;
    std::unique_ptr<Child> jack;
    Meter meter;
};

TEST_F(Standalone, PlaysFromTheKeyboardOpensTheSettingsAndKeepsItsStateAcrossStarts) {
    startJack();
    Screen::Found main;
    auto program = startPlaying("first.log", true, main);
    ASSERT_TRUE(program && main.window);
    EXPECT_EQ(main.width, kWidth);
    EXPECT_EQ(main.height, kHeight);
    EXPECT_TRUE(waitUntil([&] { return screen->hasDescendantOfSize(main.window, 1024, 925); }, 20s))
        << "no editor in the main window";
    // The window as a person sees it, once the panel and the keyboard have painted.
    juce::Image shot;
    waitUntil([&] {
        shot = screen->grab(main);
        return keyboardPainted(shot);
    }, 20s);
    Screen::save(shot, "standalone-main-window.png");
    EXPECT_TRUE(silentWithin(20s)) << "output before any note";

    // A note from the on-screen keyboard, held, then released.
    // A press can still be lost while a loaded machine starts the program: let go and press again when no sound
    // follows.
    bool sounded = false;
    for (int attempt = 0; attempt < 3 && !sounded; ++attempt) {
        if (attempt > 0) screen->click(main, whiteKeyX(14), kKeyY, false, true);
        screen->click(main, whiteKeyX(14), kKeyY, true, false);
        sounded = soundsWithin(10s);
    }
    EXPECT_TRUE(sounded) << "the on-screen key made no sound";
    screen->click(main, whiteKeyX(14), kKeyY, false, true);
    EXPECT_TRUE(silentWithin(30s)) << "the note did not end with its key";

    // The settings dialog: set the tempo in its text box, then Escape closes it.
    screen->click(main, kAudioMidiX, kAudioMidiY, true, true);
    Screen::Found dialog;
    ASSERT_TRUE(waitUntil([&] { return (dialog = screen->find(program->pid(), "Korvel2+ \xC2\xB7 Audio / MIDI")).window != 0; }, 30s))
        << "the settings dialog did not open";
    // Once it has settled it is the panel's size.
    EXPECT_TRUE(waitUntil([&] {
        dialog = screen->find(program->pid(), "Korvel2+ \xC2\xB7 Audio / MIDI");
        return dialog.width == 560 && dialog.height == 486;
    }, 10s)) << dialog.width << " x " << dialog.height;
    std::this_thread::sleep_for(300ms);
    dialog = screen->find(program->pid(), "Korvel2+ \xC2\xB7 Audio / MIDI");
    Screen::save(screen->grab(dialog), "standalone-settings-dialog.png");
    screen->click(dialog, 72 + 45, 448 + 14, true, true);  // the tempo's text box
    std::this_thread::sleep_for(200ms);
    screen->type("97.3");
    screen->key(XK_Return);
    EXPECT_TRUE(waitUntil([&] {
        screen->key(XK_Escape);
        return screen->find(program->pid(), "Korvel2+ \xC2\xB7 Audio / MIDI").window == 0;
    }, 20s)) << "Escape did not close the settings dialog";

    // Another sound than the first start's, so that a restore shows: the panel applies a factory preset.
    const fs::path command = scratch / "command";
    std::ofstream(command) << "choose 7";
    program->signal(SIGUSR1);
    std::string chosen;
    waitUntil([&] { return !(chosen = readText(command.string() + ".reply")).empty(); }, 20s);
    EXPECT_TRUE(chosen == "1" || chosen == "missing") << chosen;

    // SIGINT ends the program in order: exit code 0 and the three files.
    program->signal(SIGINT);
    ASSERT_EQ(program->waitExit(60s), 0) << readText(scratch / "first.log");
    const fs::path folder = stateFolder();
    for (const char* name : {"instrument-state.bin", "audio-device.xml", "tempo.txt"})
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    EXPECT_EQ(readText(folder / "tempo.txt"), "97.3");
    EXPECT_NE(readText(folder / "audio-device.xml").find("<DEVICESETUP"), std::string::npos);
    const std::string state = readText(folder / "instrument-state.bin");
    const std::string devices = readText(folder / "audio-device.xml");

    // A second start restores them: it ends with the same files (a tempo not restored would be saved as 120.0, a
    // sound not restored as the bundle's initial one).
    Screen::Found second;
    program = startPlaying("second.log", false, second);
    ASSERT_TRUE(program && second.window);
    program->signal(SIGINT);
    ASSERT_EQ(program->waitExit(60s), 0) << readText(scratch / "second.log");
    EXPECT_EQ(readText(folder / "tempo.txt"), "97.3");
    // The device, its type and rate come back; the mask of active output channels JUCE writes beside them
    // follows the server's ports at the moment of saving, which a start cut short may not have opened yet.
    auto withoutChannelMask = [](std::string xml) {
        const std::size_t at = xml.find("audioDeviceOutChans=\"");
        if (at != std::string::npos) xml.erase(at, xml.find('"', at + 21) + 1 - at);
        return xml;
    };
    EXPECT_EQ(withoutChannelMask(readText(folder / "audio-device.xml")), withoutChannelMask(devices));
    EXPECT_EQ(readText(folder / "instrument-state.bin"), state);
}

TEST_F(Standalone, LatchedChordSoundsAgainAfterAPresetChange) {
#if defined(__SANITIZE_ADDRESS__)
    // Built with the sanitizers the whole chain renders several times slower than real time, so the server
    // plays silence in place of the program's late blocks; the latch's decisions are covered by its unit tests.
    GTEST_SKIP() << "the sanitizer build cannot play the instrument in real time";
#endif
    startJack();
    Screen::Found main;
    auto program = startPlaying("latch.log", true, main);
    ASSERT_TRUE(program && main.window);
    ASSERT_TRUE(silentWithin(20s));

    // LATCH on, a chord struck and let go: it keeps sounding. On a loaded machine the window can be up before its
    // strip has painted, and a click there then falls on nothing: wait for the keyboard, then for LATCH to light.
    ASSERT_TRUE(waitUntil([&] { return keyboardPainted(screen->grab(main)); }, 20s)) << "the keyboard never painted";
    // A click can still be lost while a loaded machine starts the program: click again, but only once the first
    // has had ample time, so that a late one is not undone.
    bool lit = false;
    for (int attempt = 0; attempt < 3 && !lit; ++attempt) {
        screen->click(main, kLatchX, kLatchY, true, true);
        lit = waitUntil([&] {
            const juce::Colour c = screen->grab(main, kLatchX - 30, kLatchY + 7, 1, 1).getPixelAt(0, 0);
            return c.getRed() > c.getGreen() + 60;  // the button's red face
        }, 10s);
    }
    if (!lit) Screen::save(screen->grab(main), "standalone-latch-failed.png");
    ASSERT_TRUE(lit) << "LATCH did not switch on (the window as grabbed: standalone-latch-failed.png)";
    for (int key : {14, 16, 18}) {
        screen->click(main, whiteKeyX(key), kKeyY, true, false);
        screen->click(main, whiteKeyX(key), kKeyY, false, true);
    }
    // What the program and the server said, for a failure's message.
    const auto logs = [&] { return readText(scratch / "latch.log") + readText(scratch / "jackd.log"); };
    ASSERT_TRUE(soundsWithin(20s)) << "the chord made no sound: " << logs();
    std::this_thread::sleep_for(500ms);
    const uint64_t held = meter.blocks();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(meter.peakSince(held), kSoundPeak) << "the latched chord did not sound on: " << logs();

    // The preset change: the panel applies a factory preset, as a click in its browser would. While the modules
    // library lacks that export, the panel's two writes to the hand-over words stand in for it: a new epoch first,
    // its acknowledgement later.
    const fs::path command = scratch / "command";
    const auto run = [&](const std::string& line) {
        std::ofstream(command) << line;
        fs::remove(fs::path(command.string() + ".reply"));
        program->signal(SIGUSR1);
        std::string reply;
        waitUntil([&] { return !(reply = readText(command.string() + ".reply")).empty(); }, 20s);
        return reply;
    };
    // The first block after `from` that begins a run of `length` blocks at most `level`: the notes released for the
    // change. (A late block of a loaded machine can come out silent on its own, but not several in a row.)
    const auto quietRunAfter = [&](uint64_t from, uint64_t length, float level) {
        uint64_t at = 0;
        waitUntil([&] {
            uint64_t run = 0;
            for (uint64_t b = from; b < meter.blocks(); ++b) {
                run = meter.blockPeak(b) <= level ? run + 1 : 0;
                if (run == length) return (at = b + 1 - length) != 0;
            }
            return false;
        }, 20s);
        return at;
    };
    const float chordLevel = meter.peakSince(held);
    const std::string window = std::to_string(main.window);
    uint64_t before = meter.blocks();
    std::string reply = run("choose 5");
    if (reply == "missing") {
        std::cout << "[ NOTE     ] no KV25NativeGuiChooseFactory in the modules library: the panel's hand-over "
                     "writes are played by the test\n";
        ASSERT_EQ(run("handshake " + window + " 1 0"), "1");
        const uint64_t silentAt = quietRunAfter(before, 40, kSoundPeak);
        ASSERT_NE(silentAt, 0u) << "the latched notes were not released for the preset change";
        // No acknowledgement, no re-strike, however long.
        std::this_thread::sleep_for(500ms);
        EXPECT_LE(meter.peakSince(silentAt + 40), kSoundPeak) << "struck again before the change was acknowledged";
        before = meter.blocks();
        ASSERT_EQ(run("handshake " + window + " 1 1"), "1");
        EXPECT_TRUE(waitUntil([&] { return meter.peakSince(before) > kSoundPeak; }, 20s))
            << "the latched chord was not struck again once the change was acknowledged";
    } else {
        ASSERT_EQ(reply, "1") << "the panel did not apply the preset";
        // The panel published a new epoch and the instrument acknowledged it.
        std::string words;
        EXPECT_TRUE(waitUntil([&] {
            words = run("words " + window);
            std::istringstream in(words);
            long long epoch = 0, ack = -1;
            in >> epoch >> ack;
            return epoch > 0 && ack == epoch;
        }, 20s)) << "hand-over words: " << words;
        // The sound's own tails (its release, its effects) ring below the chord: the release shows as a dip to a
        // twentieth of the chord's level, and the re-strike as the level coming back.
        const uint64_t dipAt = quietRunAfter(before, 3, 0.05f * chordLevel);
        std::ostringstream trace;  // the block peaks after the change, for a failure's message
        for (uint64_t b = before; b < std::min(meter.blocks(), before + 400); b += 4) trace << meter.blockPeak(b) << " ";
        ASSERT_NE(dipAt, 0u) << "the latched notes were not released for the preset change (chord " << chordLevel
                             << "): " << trace.str();
        EXPECT_TRUE(waitUntil([&] { return meter.peakSince(dipAt + 3) > 0.25f * chordLevel; }, 20s))
            << "the latched chord was not struck again after the preset change: " << trace.str();
        // And it sounds on with the new preset.
        std::this_thread::sleep_for(500ms);
        const uint64_t later = meter.blocks();
        std::this_thread::sleep_for(300ms);
        EXPECT_GT(meter.peakSince(later), kSoundPeak) << "the re-struck chord did not sound on";
    }

    // LATCH off releases it for good.
    screen->click(main, kLatchX, kLatchY, true, true);
    EXPECT_TRUE(silentWithin(30s));
    program->signal(SIGINT);
    EXPECT_EQ(program->waitExit(60s), 0) << readText(scratch / "latch.log");
}

TEST_F(Standalone, PlaysANoteFromAnAlsaSequencerPort) {
    snd_seq_t* seq = nullptr;
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0 || snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        GTEST_SKIP() << "no ALSA sequencer on this machine (the snd-seq kernel module is not loaded): MIDI input not tested";
    // A port of our own, there before the program starts, so that its first start enables it.
    snd_seq_set_client_name(seq, "kv25 test keys");
    const int port = snd_seq_create_simple_port(seq, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    const auto send = [&](bool on) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        if (on) snd_seq_ev_set_noteon(&ev, 0, 60, 100);
        else snd_seq_ev_set_noteoff(&ev, 0, 60, 0);
        snd_seq_event_output_direct(seq, &ev);
    };
    startJack();
    Screen::Found main;
    auto program = startPlaying("midi.log", false, main);
    ASSERT_TRUE(program && main.window);
    ASSERT_TRUE(silentWithin(20s));
    // The program subscribes to the port while it starts; strike until it listens.
    const uint64_t from = meter.blocks();
    EXPECT_TRUE(waitUntil([&] {
        send(true);
        std::this_thread::sleep_for(100ms);
        return meter.peakSince(from) > kSoundPeak;
    }, 30s)) << "the note from the sequencer port made no sound";
    send(false);
    EXPECT_TRUE(silentWithin(30s));
    program->signal(SIGINT);
    EXPECT_EQ(program->waitExit(60s), 0) << readText(scratch / "midi.log");
    snd_seq_close(seq);
}

TEST_F(Standalone, WithoutABundleShowsTheNotFoundWindow) {
    // The program alone in a folder of its own: no bundle beside it or above it.
    const fs::path alone = scratch / "a" / "b" / "c";
    fs::create_directories(alone);
    fs::copy_file(kProgram, alone / kProgram.filename());
    auto program = startProgram(alone / kProgram.filename(), "alone.log");
    const Screen::Found main = waitForWindow(*program, "Korvel2+", "alone.log", 720, 440);
    ASSERT_NE(main.window, 0u);
    EXPECT_EQ(main.width, 720);
    EXPECT_EQ(main.height, 440);
    std::this_thread::sleep_for(300ms);
    Screen::save(screen->grab(main), "standalone-not-found.png");
    program->signal(SIGINT);
    ASSERT_EQ(program->waitExit(60s), 0) << readText(scratch / "alone.log");
    EXPECT_TRUE(fs::is_regular_file(stateFolder() / "tempo.txt"));
    EXPECT_FALSE(fs::exists(stateFolder() / "instrument-state.bin"));
}

TEST_F(Standalone, WithoutAnAudioDeviceStartsAndSaysSo) {
    if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices: one would open";
    auto program = startProgram(kProgram, "nodevice.log");  // no JACK server under this name, no ALSA card
    const Screen::Found main = waitForWindow(*program, "Korvel2+", "nodevice.log");
    ASSERT_NE(main.window, 0u);
    EXPECT_EQ(main.width, kWidth);
    EXPECT_EQ(main.height, kHeight);
    // The message lies over the keyboard: the strip shows the window's colour and the message's text, not keys.
    juce::Image shot;
    int white = 0, text = 0, total = 0;
    const auto look = [&] {
        shot = screen->grab(main);
        white = text = total = 0;
        for (int y = kStripTop + 8; y < kHeight - 8; ++y)
            for (int x = 12; x < 820; ++x) {
                const juce::Colour c = shot.getPixelAt(x, y);
                ++total;
                if (c.getBrightness() > 0.9f) ++white;
                if (c.getRed() > 120 && c.getRed() > c.getBlue() + 40) ++text;  // the message's warm colour
            }
        return white * 10 < total && text > 50;
    };
    EXPECT_TRUE(waitUntil(look, 20s)) << "white " << white << ", text " << text << " of " << total;
    Screen::save(shot, "standalone-no-audio-device.png");
    program->signal(SIGINT);
    EXPECT_EQ(program->waitExit(60s), 0) << readText(scratch / "nodevice.log");
}

}  // namespace
