#pragma once
// The import fuzz target's entry point, for the test that drives it without libFuzzer.

#include "isowriter/ImageTree.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vemor::test {

// What an import of a fuzz input took and left out.
struct TImportSeen {
    std::vector<TSkippedFile> skipped;
    std::map<std::string, std::uint32_t> modes; // every entry by its "/"-path of long names
};

// Imports the input and checks the tree; the broken rule, or nullptr when every rule held. With
// `seen`, also what the import took and left out.
const char* ImportAndCheck(const std::uint8_t* data, std::size_t size, TImportSeen* seen = nullptr);

} // namespace vemor::test
