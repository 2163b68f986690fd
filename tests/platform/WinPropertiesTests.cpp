// Window properties on message-only and X11 windows, the root and process checks the bridge relies on, and module
// and export lookup by file name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <kvwin/WinApi.h>

#include "XvfbServer.h"

namespace {

// Exercises the Win32-style window and module calls on Linux. The first tests use message-only
// windows and libraries loaded into this process. The fixture's tests start their own X server,
// create windows over their own connection and pass the X11 ids as HWNDs to the same calls. Each
// such window is synced to the server before a call asks about it.
HWND messageWindow(const wchar_t* title) {
    return CreateWindowExW(0, L"STATIC", title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

TEST(WinProperties, MessageOnlyWindowsAreTheirOwnRootsAndKeepTheirOwnValues) {
    HWND a = messageWindow(L"A");
    HWND b = messageWindow(L"B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetAncestor(a, GA_ROOT), a);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(a, &pid), 0u);
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_FALSE(IsWindowVisible(a));

    // Only the addresses of these counters matter: a property holds a pointer, and two distinct
    // ones show which window's value came back.
    long long counterA = 0, counterB = 0;
    EXPECT_TRUE(SetPropW(a, L"Counter", &counterA));
    EXPECT_TRUE(SetPropW(b, L"Counter", &counterB));
    EXPECT_EQ(GetPropW(a, L"Counter"), &counterA);
    EXPECT_EQ(GetPropW(b, L"Counter"), &counterB);
    EXPECT_EQ(GetPropW(a, L"counter"), nullptr);  // names are exact here
    EXPECT_TRUE(SetPropW(a, L"Counter", &counterB));  // setting again replaces
    EXPECT_EQ(GetPropW(a, L"Counter"), &counterB);
    EXPECT_EQ(RemovePropW(a, L"Counter"), &counterB);
    EXPECT_EQ(GetPropW(a, L"Counter"), nullptr);
    EXPECT_EQ(RemovePropW(a, L"Counter"), nullptr);

    // Destroying a window takes its properties with it.
    EXPECT_TRUE(DestroyWindow(b));
    // The property was still set on b when it was destroyed, as only the one on a had been
    // removed.
    EXPECT_EQ(GetPropW(b, L"Counter"), nullptr);
    EXPECT_TRUE(DestroyWindow(a));
}

TEST(WinProperties, RefusesBadHandlesAndNames) {
    int value = 0;
    EXPECT_FALSE(SetPropW(nullptr, L"P", &value));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    HWND a = messageWindow(L"A");
    EXPECT_FALSE(SetPropW(a, L"", &value));
    EXPECT_FALSE(SetPropW(a, nullptr, &value));
    EXPECT_EQ(GetPropW(nullptr, L"P"), nullptr);
    DestroyWindow(a);
    // The variable still holds the old handle value, so this and the next checks show that a
    // destroyed window is recognised and not just a null one.
    EXPECT_FALSE(SetPropW(a, L"P", &value));  // gone
    EXPECT_EQ(GetAncestor(a, GA_ROOT), nullptr);
    // Starts at a nonzero value so that the 0 below proves the failing call writes to it.
    DWORD pid = 123;
    EXPECT_EQ(GetWindowThreadProcessId(a, &pid), 0u);
    EXPECT_EQ(pid, 0u);
}

TEST(WinModules, FindsLoadedLibrariesByFileNameAndTheirExports) {
    HMODULE layer = GetModuleHandleW(L"libkv25_win.so");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"LIBKV25_WIN.SO"), layer);  // letter case does not matter, as on Windows
    HMODULE fromAddress = nullptr;
    // With the from-address flag the second argument is not a name but an address inside the
    // wanted library, hence the cast of a function pointer. The other flag takes no reference, so
    // there is nothing to free afterwards.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetPropW), &fromAddress));
    EXPECT_EQ(fromAddress, layer);  // one handle for one library, however it was asked for
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(layer, "GetPropW")), reinterpret_cast<void*>(&GetPropW));
    EXPECT_EQ(GetProcAddress(layer, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleW(L"kv25_win.so"), nullptr);  // the whole file name, not a part of it
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleW(L"NotLoaded.sem"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L""), nullptr);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);  // the program itself
    EXPECT_EQ(GetProcAddress(nullptr, "GetPropW"), nullptr);
    // 16 is neither null nor a handle that a lookup returned; it must give null instead of being
    // followed as a pointer.
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(16), "GetPropW"), nullptr);
}

TEST(WinModules, FindsTheModulesLibraryOnceSomethingLoadedIt) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the export has to be
    // found through the module's own handle. The reference taken here keeps the library loaded
    // until dlclose.
    void* sem = dlopen(KV25_SEM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sem, nullptr) << dlerror();
    HMODULE module = GetModuleHandleW(L"Korvel2PlusModules.sem");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "MP_GetFactory")), dlsym(sem, "MP_GetFactory"));
    dlclose(sem);
}

// X11 windows as JUCE makes them: a top-level window carrying _NET_WM_PID, children without it.
class X11Properties : public ::testing::Test {
protected:
    // A skip or a failed assertion returns from here at once, yet TearDown still runs. It
    // therefore checks both the display and the server before undoing anything.
    void SetUp() override {
        if (!server.running()) GTEST_SKIP() << "Xvfb is not available";
        saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", server.display().c_str(), 1);
        display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        if (server.running()) setenv("DISPLAY", saved.c_str(), 1);
    }
    // A pid of 0 leaves the property off, which gives a window that names no process.
    Window topLevel(unsigned long pid) {
        Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        if (pid) {
            Atom atom = XInternAtom(display, "_NET_WM_PID", False);
            // For format 32 Xlib reads an array of long, even where long has 64 bits, so the pid
            // must be an unsigned long and not a 32-bit integer.
            XChangeProperty(display, w, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        }
        XSync(display, False);
        return w;
    }
    // The window gets no process id of its own, so its owner can only be found through its
    // parents.
    Window child(Window parent) {
        Window w = XCreateSimpleWindow(display, parent, 0, 0, 10, 10, 0, 0, 0);
        // Sends the request and waits until the server has handled it, so the id is known there
        // before anyone else asks about it.
        XSync(display, False);
        return w;
    }
    // An X11 window id is an integer; it is widened to pointer size first and then carried in the
    // handle's bits.
    static HWND h(Window w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }

    // As a member it outlives TearDown, so the connection is closed while the server still runs.
    kv25test::XvfbServer server{640, 480};
    Display* display = nullptr;
    std::string saved;
};

TEST_F(X11Properties, RootIsTheTopLevelWindowOfTheProcessUnderAnyFrame) {
    const unsigned long self = static_cast<unsigned long>(getpid());
    Window frame = topLevel(0);  // as a window manager's frame around the program's window
    // Not made with topLevel, because its parent must be the frame and not the screen's root
    // window. The tree is frame without a pid, top with this pid, then two children without one.
    Window top = XCreateSimpleWindow(display, frame, 0, 0, 90, 90, 0, 0, 0);
    Atom atom = XInternAtom(display, "_NET_WM_PID", False);
    XChangeProperty(display, top, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&self), 1);
    Window inner = child(child(top));
    XSync(display, False);

    EXPECT_EQ(GetAncestor(h(inner), GA_ROOT), h(top));
    EXPECT_EQ(GetAncestor(h(top), GA_ROOT), h(top));
    EXPECT_EQ(GetAncestor(h(frame), GA_ROOT), h(frame));  // no process id anywhere: the window below the screen
    DWORD pid = 0;
    // For a window of this process both the returned thread id and the pid are expected to equal
    // the process id.
    EXPECT_EQ(GetWindowThreadProcessId(h(inner), &pid), GetCurrentProcessId());
    EXPECT_EQ(pid, GetCurrentProcessId());

    // The property is set on the top window and found again starting from the innermost child, by
    // way of its root.
    int handshake = 0;
    EXPECT_TRUE(SetPropW(h(top), L"BKW_Korvel25_PresetHandshake_v2", &handshake));
    EXPECT_EQ(GetPropW(GetAncestor(h(inner), GA_ROOT), L"BKW_Korvel25_PresetHandshake_v2"), &handshake);
    EXPECT_EQ(RemovePropW(h(top), L"BKW_Korvel25_PresetHandshake_v2"), &handshake);
}

TEST_F(X11Properties, WindowsOfOtherProcessesAndUnknownIdsAreToldApart) {
    Window other = topLevel(1);  // pid 1 is never this test
    DWORD pid = 0;
    GetWindowThreadProcessId(h(other), &pid);
    EXPECT_EQ(pid, 1u);
    EXPECT_NE(pid, GetCurrentProcessId());

    // It carries this process's own pid, so the refusals below come from its destruction and not
    // from a foreign owner.
    Window gone = topLevel(static_cast<unsigned long>(getpid()));
    XDestroyWindow(display, gone);
    XSync(display, False);
    int value = 0;
    EXPECT_FALSE(SetPropW(h(gone), L"P", &value));
    EXPECT_EQ(GetAncestor(h(gone), GA_ROOT), nullptr);
    pid = 7;
    EXPECT_EQ(GetWindowThreadProcessId(h(gone), &pid), 0u);
    EXPECT_EQ(pid, 0u);
}

}  // namespace
