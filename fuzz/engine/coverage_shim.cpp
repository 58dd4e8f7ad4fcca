// Coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc. g++ calls __sanitizer_cov_trace_pc at the start
// of every basic block but has no inline counters, so this file keeps them: each call hashes the block's address,
// combines it with the previous block's hash into an edge slot (the classic AFL scheme) and bumps that slot's
// 8-bit counter. The counter array and a PC table of the same length are registered with libFuzzer before main,
// exactly as clang's inline-8bit-counters and pc-table would register them; a slot's PC is the address of the
// block that first reached it. The trace-cmp hooks are libFuzzer's own; g++'s floating-point compare hooks, which
// libFuzzer lacks, are ignored.
//
// This file must be built without coverage instrumentation and without sanitizers.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* pcs_beg, const std::uintptr_t* pcs_end);
}

namespace {

constexpr std::size_t kSlotBits = 18;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

struct PcEntry {
    std::uintptr_t pc;
    std::uintptr_t flags;
};

alignas(4096) std::uint8_t counters[kSlots];
PcEntry pcs[kSlots];
thread_local std::uintptr_t previous = 0;

inline std::uintptr_t slot_of(std::uintptr_t pc) {
    // Fibonacci hashing: the top bits of the product spread nearby addresses over the whole table.
    return static_cast<std::uintptr_t>((static_cast<std::uint64_t>(pc) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

__attribute__((constructor(101))) void register_counters() {
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    __sanitizer_cov_pcs_init(&pcs[0].pc, &pcs[0].pc + 2 * kSlots);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t here = slot_of(pc);
    const std::uintptr_t edge = (here ^ previous) & (kSlots - 1);
    previous = here >> 1;
    if (pcs[edge].pc == 0) pcs[edge].pc = pc;
    ++counters[edge];
}

__attribute__((visibility("default"))) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((visibility("default"))) void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
