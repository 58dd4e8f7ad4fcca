// Replays every fuzz corpus (the seeds and each input a fuzzer found a crash with) through its target's entry
// function, so the inputs that once broke a parser keep passing in the plain and sanitizer suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;

// Replays each corpus file through the fuzz target named like its directory and expects the entry
// function to return 0. corpus_targets finds the directories that hold a "corpus" folder and feeds
// both the test parameters and the final cross-check. The two tests cover both directions: a
// corpus without a registered target fails, and so does a target without a corpus.
const fs::path kFuzzDir = TIDEWELL_FUZZ_DIR;

std::vector<std::string> corpus_targets() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kFuzzDir))
        if (fs::is_directory(entry.path() / "corpus")) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; binary_search in the last test needs the names sorted.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzCorpus : public testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpus, EveryFilePassesItsTarget) {
    const auto& targets = tw::fuzz::registry();
    const auto target = targets.find(GetParam());
    ASSERT_NE(target, targets.end()) << "no fuzz target named " << GetParam();
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(kFuzzDir / GetParam() / "corpus")) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto bytes = read_bytes(entry.path());
        EXPECT_EQ(target->second(bytes.data(), bytes.size()), 0);
        ++files;
    }
    // Without this an empty corpus would pass with nothing replayed.
    EXPECT_GT(files, 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, testing::ValuesIn(corpus_targets()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(FuzzCorpus, EveryTargetHasACorpus) {
    const auto with_corpus = corpus_targets();
    for (const auto& [name, entry] : tw::fuzz::registry()) {
        (void)entry;
        EXPECT_TRUE(std::binary_search(with_corpus.begin(), with_corpus.end(), name)) << name << " has no corpus";
    }
    // An empty registry would let the loop above pass without checking anything.
    EXPECT_FALSE(tw::fuzz::registry().empty());
}

}  // namespace
