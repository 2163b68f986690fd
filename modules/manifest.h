// The module manifest ("GMPXML" 1) that the host reads to learn the library's modules.
#pragma once

#include <string>

namespace kv25 {

// The whole manifest text, built once from the modules' tables.
const std::string& moduleManifest();

}  // namespace kv25
