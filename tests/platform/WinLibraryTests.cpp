// The window layer as one shared library: the modules library carries no copy of it, finds it beside itself
// wherever both are, and a process that uses both holds one copy.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <sstream>
#include <string>

#include <kvwin/Guid.h>

#include "ScratchFolder.h"

namespace {

std::string commandOutput(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe.get()) != nullptr) out += line.data();
    return out;
}

const std::filesystem::path kSem = KV25_SEM_PATH;
const std::filesystem::path kLayer = kSem.parent_path() / "libkv25_win.so";

TEST(WinLibrary, ModulesLibraryCarriesNoCopyOfTheLayer) {
    ASSERT_TRUE(std::filesystem::exists(kLayer));
    // No function the layer exports is defined in the modules library too (inline members of its headers may
    // be, where the build does not inline them).
    const std::string exported = commandOutput("nm -C -D --defined-only '" + kLayer.string() + "'");
    const std::string ours = commandOutput("nm -C --defined-only '" + kSem.string() + "'");
    std::istringstream lines(exported);
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" kvwin::");
        if (at == std::string::npos || line.find(" T ") == std::string::npos) continue;
        ++checked;
        EXPECT_EQ(ours.find(line.substr(at)), std::string::npos) << line.substr(at + 1);
    }
    EXPECT_GT(checked, 10);
    for (const char* name : {"kvwin::NamedMutex::wait", "kvwin::createGuid", "kvwin::replaceFileDurably",
                             "kvwin::temporaryPathBeside", "kvwin::userAppDataFolder"})
        EXPECT_NE(exported.find(name), std::string::npos) << name;
}

TEST(WinLibrary, ModulesLibraryFindsTheLayerBesideItselfAnywhere) {
    EXPECT_NE(commandOutput("readelf -d '" + kSem.string() + "'").find("Library runpath: [$ORIGIN]"), std::string::npos);
    kv25test::ScratchFolder scratch;
    const std::filesystem::path elsewhere = scratch / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::copy_file(kSem, elsewhere / kSem.filename());
    std::filesystem::copy_file(kLayer, elsewhere / kLayer.filename());
    // Resolved from another working folder, with no search path: every needed library is found.
    const std::string deps = commandOutput("cd / && env -u LD_LIBRARY_PATH ldd '" + (elsewhere / kSem.filename()).string() + "'");
    EXPECT_EQ(deps.find("not found"), std::string::npos) << deps;
    if (deps.find("libkv25_win.so") != std::string::npos)
        EXPECT_NE(deps.find((elsewhere / "libkv25_win.so").string()), std::string::npos) << deps;
}

int countLayers(dl_phdr_info* info, size_t, void* count) {
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (name.size() >= 14 && name.compare(name.size() - 14, 14, "libkv25_win.so") == 0) ++*static_cast<int*>(count);
    return 0;
}

TEST(WinLibrary, OneCopyPerProcess) {
    kvwin::Guid guid;
    ASSERT_TRUE(kvwin::createGuid(guid));  // this program uses the layer itself
    void* sem = ::dlopen(kSem.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sem, nullptr) << ::dlerror();
    int count = 0;
    ::dl_iterate_phdr(&countLayers, &count);
    EXPECT_EQ(count, 1);
    ::dlclose(sem);
}

}  // namespace
