// The library's module factory and resource table, filled by static initialisers at load.
#pragma once

#include <string_view>

#include "gmpi/Interfaces.h"

namespace gmpi {

using CreateFunction = IMpUnknown* (*)();

// Registers a (sub-type, id) pair; the first create function of a pair is kept. Answers 0.
int32_t registerModule(int32_t subType, const wchar_t* uniqueId, CreateFunction create);

// Create function for one class: the object starts with one reference.
template <class Module>
IMpUnknown* createModule() {
    return static_cast<IMpPlugin2*>(new Module());
}

// A resource of the library (on Windows a PE resource; here a table the library fills).
// The provider is called on first lookup and must return bytes that live for the library's lifetime.
using ResourceProvider = std::string_view (*)();
int32_t registerResource(const char* type, int32_t id, ResourceProvider provider);

}  // namespace gmpi
