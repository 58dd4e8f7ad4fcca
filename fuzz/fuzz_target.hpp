#pragma once
// Declares a fuzz target's entry function. In a fuzzing build it is libFuzzer's LLVMFuzzerTestOneInput; in the
// test suite the same body is registered by name, so the corpus replay calls exactly what the fuzzer ran.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tw::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

inline std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> targets;
    return targets;
}

inline bool register_target(const char* name, Entry entry) {
    registry()[name] = entry;
    return true;
}

}  // namespace tw::fuzz

#if defined(TIDEWELL_FUZZ_REPLAY)
#define TIDEWELL_FUZZ_TARGET(name)                                               \
    static int tidewell_fuzz_##name(const std::uint8_t* data, std::size_t size); \
    [[maybe_unused]] static const bool tidewell_fuzz_##name##_registered =       \
        ::tw::fuzz::register_target(#name, &tidewell_fuzz_##name);               \
    static int tidewell_fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define TIDEWELL_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif
