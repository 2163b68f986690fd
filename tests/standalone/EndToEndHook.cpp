// Preloaded into the program by the end-to-end test only: runs one command of the test on the program's message
// thread. The test writes the command to the file named by $KV25_E2E_COMMAND and sends SIGUSR1; the next time the
// message loop is about to wait (JUCE's run loop waits in poll on the main thread) the command runs and its answer
// goes to the file with ".reply" added.
//   choose N                     the panel applies factory preset N, as a click in its sound browser would
//                                (KV25NativeGuiChooseFactory; "missing" when the modules library lacks it)
//   handshake WINDOW EPOCH ACK   writes the two hand-over words behind WINDOW's property as the panel does
//   words WINDOW                 answers the two words ("EPOCH ACK")
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kvwin/WinApi.h>

namespace {

std::atomic<bool> requested{false};

void onSignal(int) {
    requested.store(true);
}

__attribute__((constructor)) void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
}

void runRequest() {
    const char* path = std::getenv("KV25_E2E_COMMAND");
    if (!path) return;
    char verb[32] = {};
    long long a = 0, b = 0, c = 0;
    int fields = 0;
    if (FILE* f = std::fopen(path, "r")) {
        fields = std::fscanf(f, "%31s %lld %lld %lld", verb, &a, &b, &c);
        std::fclose(f);
    }
    std::string reply = "bad command";
    if (fields == 2 && std::string(verb) == "choose") {
        reply = "missing";
        if (HMODULE library = GetModuleHandleW(L"Korvel2PlusModules.sem"))
            if (auto choose = reinterpret_cast<int32_t (*)(int32_t)>(
                    reinterpret_cast<void*>(GetProcAddress(library, "KV25NativeGuiChooseFactory"))))
                reply = std::to_string(choose(static_cast<int32_t>(a)));
    } else if (fields == 2 && std::string(verb) == "words") {
        auto* words = static_cast<int64_t*>(GetPropW(reinterpret_cast<HWND>(static_cast<uintptr_t>(a)),
                                                     L"BKW_Korvel25_PresetHandshake_v2"));
        reply = words ? std::to_string(__atomic_load_n(&words[0], __ATOMIC_SEQ_CST)) + " " +
                            std::to_string(__atomic_load_n(&words[1], __ATOMIC_SEQ_CST))
                      : "no property";
    } else if (fields == 4 && std::string(verb) == "handshake") {
        HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(a));
        auto* words = static_cast<int64_t*>(GetPropW(window, L"BKW_Korvel25_PresetHandshake_v2"));
        reply = "no property";
        if (words) {
            __atomic_exchange_n(&words[0], static_cast<int64_t>(b), __ATOMIC_SEQ_CST);
            __atomic_exchange_n(&words[1], static_cast<int64_t>(c), __ATOMIC_SEQ_CST);
            reply = "1";
        }
    }
    const std::string out = std::string(path) + ".reply";
    const std::string temp = out + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs(reply.c_str(), f);
        std::fclose(f);
        std::rename(temp.c_str(), out.c_str());
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static const Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (gettid() == getpid() && requested.exchange(false)) runRequest();
    return real(fds, count, timeout);
}
