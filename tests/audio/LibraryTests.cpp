// The library as the host sees it: exports, factory answers and the profile table.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "ModuleFixture.h"

namespace {

using ProfileFn = const void* (*)(int);

// Runs nm over the dynamic symbol table and keeps code symbols only, types T and t, so data and
// weak symbols never reach the set. A pipe that cannot open gives an empty set, and the name
// checks in the test then fail.
std::set<std::string> dynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    // With pclose as the deleter, the pipe is closed and the child waited for on return; a null
    // pipe skips the deleter.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("nm -D --defined-only '" + path + "'").c_str(), "r"), pclose);
    if (!pipe) return names;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        std::istringstream fields(line.data());
        std::string address, type, name;
        if (fields >> address >> type >> name && (type == "T" || type == "t")) names.insert(name);
    }
    return names;
}

TEST(Library, ExportsItsEntryPointsUndecorated) {
    const auto names = dynamicSymbols(KV25_SEM_PATH);
    EXPECT_TRUE(names.count("MP_GetFactory"));
    EXPECT_TRUE(names.count("MP_GetResource"));
    EXPECT_TRUE(names.count("KV25Profile"));
    for (const char* bridge : {"KV25NativeGuiBindStandalone", "KV25NativeGuiChooseFactory", "KV25NativeGuiStats"})
        EXPECT_TRUE(names.count(bridge)) << bridge;
    // A search that may only match at position 0 returns 0 for a name starting with _Z, the prefix
    // of mangled C++ names, and npos for one that does not.
    for (const auto& n : names) EXPECT_NE(n.rfind("_Z", 0), 0u) << "a C++ symbol leaks from the library: " << n;
}

TEST(Library, ProfileAnswersNullForEveryIndex) {
    auto profile = reinterpret_cast<ProfileFn>(modulesLibrary()->symbol("KV25Profile"));
    ASSERT_NE(profile, nullptr);
    for (int index : {0, 1, 7, 15, 16, -1, -16, 1 << 30, INT32_MIN, INT32_MAX}) EXPECT_EQ(profile(index), nullptr) << index;
}

TEST(Library, FactoryRefusesUnknownIdsAndOtherSubTypes) {
    void* object = nullptr;
    const auto lib = modulesLibrary();
    // The first three calls differ from the accepted one below in one argument each: the id, the
    // sub type, then the interface. Its success shows that the changed argument caused the
    // refusal.
    EXPECT_EQ(lib->createInstance("BKW Korvel2Plus Nothing", 0, gmpi::MP_IID_PLUGIN2, &object), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(lib->createInstance("BKW Korvel2Plus Legacy FX Gate", gmpi::MP_SUB_TYPE_CONTROLLER, gmpi::MP_IID_PLUGIN2, &object),
              gmpi::MP_NOSUPPORT);
    EXPECT_EQ(lib->createInstance("BKW Korvel2Plus Legacy FX Gate", 0, gmpi::MP_IID_FACTORY, &object), gmpi::MP_NOSUPPORT);
    ASSERT_EQ(lib->createInstance("BKW Korvel2Plus Legacy FX Gate", 0, gmpi::MP_IID_PLUGIN2, &object), gmpi::MP_OK);
    // The successful call hands over a reference, which the test must give back.
    static_cast<gmpi::IMpPlugin2*>(object)->release();
}

TEST(Library, ManifestIsCarriedAsAResource) {
    const auto text = modulesLibrary()->resource("GMPXML", 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("<?xml version='1.0' encoding='utf-8'?>\r\n<PluginList>", 0), 0u);
    // The closing tag is 13 characters long, so a trailing line break would shift it out of this
    // slice.
    EXPECT_EQ(text->substr(text->size() - 13), "</PluginList>") << "no final line break";
}

}  // namespace
