// Loads the built modules library once per test program and creates modules from it.
#pragma once

#include <gtest/gtest.h>

#include "kvhost/Host.h"

// Opens the library on first use and shares it with every module created here. A failed open is
// reported once and its null result kept, with no second try.
inline std::shared_ptr<kvhost::ModuleLibrary> modulesLibrary() {
    static std::shared_ptr<kvhost::ModuleLibrary> library = [] {
        std::string error;
        auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, &error);
        if (!lib) ADD_FAILURE() << error;
        return lib;
    }();
    return library;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
inline std::unique_ptr<kvhost::AudioModule> createModule(std::string_view id, float rate = 48000.0f, int block = 64) {
    std::string error;
    int32_t result = 0;
    auto m = kvhost::AudioModule::create(modulesLibrary(), id, rate, block, &result, &error);
    EXPECT_NE(m, nullptr) << error << " (" << result << ")";
    return m;
}
