// An ASPI layer library that lacks SendASPI32Command: the loader must refuse it rather than
// call through a missing entry point later.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
    return 0x0101;
}
