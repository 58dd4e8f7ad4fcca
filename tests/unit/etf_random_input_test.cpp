// Bounded random inputs for the byte parsers (ZIP archive plus workbook reader, HTML table reader): no crash and
// no sanitizer report, whatever the bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fakes/etf_fake_sources.hpp"
#include "fakes/xlsx_writer.hpp"
#include "market/etf/eastmoney_fund_pages.hpp"
#include "market/etf/etf_text.hpp"
#include "market/etf/ssga_fund_page.hpp"
#include "market/etf/ssga_workbook.hpp"

namespace tw::market::etf {
namespace {

// Flips, deletes, duplicates and inserts bytes of a valid seed.
std::string mutate(std::string s, std::mt19937& rng) {
    const int edits = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int e = 0; e < edits; ++e) {
        // An earlier edit may have removed every byte, and size() - 1 would then wrap around to a
        // huge upper bound for the position.
        if (s.empty()) s.push_back('\0');
        std::uniform_int_distribution<std::size_t> pos(0, s.size() - 1);
        switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
            case 0:
                s[pos(rng)] = static_cast<char>(rng());
                break;
            case 1:
                // erase clips its count at the end of the string, so near the tail fewer bytes go
                // than the 1 to 16 drawn.
                s.erase(pos(rng), std::uniform_int_distribution<std::size_t>(1, 16)(rng));
                break;
            case 2: {
                const std::size_t at = pos(rng);
                // substr copies the run into a string of its own, so the insert does not read from
                // the buffer it is shifting.
                s.insert(at, s.substr(at, std::uniform_int_distribution<std::size_t>(1, 64)(rng)));
                break;
            }
            case 3:
                // The literal holds ten characters with a meaning in markup, numbers or dates, so
                // an index of 0 to 9 never reaches its terminator.
                s.insert(pos(rng), 1, "<>/\"&;-=0 "[rng() % 10]);
                break;
            default:
                // The new length is at most size() - 1, so this cuts off at least one byte and can
                // empty the string.
                s.resize(pos(rng));
                break;
        }
    }
    return s;
}

TEST(EtfRandomInput, ZipArchiveAndWorkbookReader) {
    // The constant seed repeats the same sequence of inputs on a given standard library, so a
    // failing iteration can be reproduced.
    std::mt19937 rng(20251212);
    std::vector<std::string> seeds;
    // One valid workbook per compression method; 2500 iterations over five seeds give each method
    // 500 mutated archives.
    for (util::ZipMethod m : {util::ZipMethod::stored, util::ZipMethod::deflate, util::ZipMethod::bzip2,
                              util::ZipMethod::xz, util::ZipMethod::zstd}) {
        auto book = fakes::build_spy_workbook(4, m);
        seeds.emplace_back(book.begin(), book.end());
    }
    // Damage to an archive can stop the parse before its XML is reached, so the loop also mutates
    // the plain shared-string and sheet texts.
    auto rows = fakes::spy_sheet_rows(fakes::sample_holdings(3));
    auto [sst, sheet] = fakes::xlsx_parts(rows);
    for (int i = 0; i < 2500; ++i) {
        const std::string& seed = seeds[static_cast<std::size_t>(i) % seeds.size()];
        const std::string bytes = mutate(seed, rng);
        auto got = parse_ssga_holdings_xlsx(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        // A refusal is an acceptable outcome, so the holdings limit is checked just for results
        // that parsed.
        if (got) {
            EXPECT_LE(got->holdings.size(), SSGA_MAX_HOLDINGS);
        }
        // The XML readers over mutated entry texts.
        const auto shared = parse_xlsx_shared_strings(mutate(sst, rng));
        (void)parse_xlsx_sheet_rows(mutate(sheet, rng), shared);
    }
}

TEST(EtfRandomInput, HtmlTableAndPageReaders) {
    std::mt19937 rng(7);
    const std::vector<std::string> seeds{fakes::eastmoney_holdings_page(12), fakes::eastmoney_scale_page(),
                                         fakes::eastmoney_fee_page(), fakes::ssga_fund_page(true)};
    for (int i = 0; i < 3000; ++i) {
        const std::string page = mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng);
        (void)html_table_rows(page);
        (void)strip_html_tags(page);
        (void)parse_eastmoney_holdings_page(page, "u");
        (void)parse_eastmoney_scale_page(page, "u");
        (void)parse_eastmoney_fee_page(page, "u");
        (void)parse_spy_fund_page(page, "u");
        // The segments are views into page, which has to stay alive and unchanged while they are
        // read.
        for (const auto& seg : split_tag_segments(page, "<td", "</td>")) (void)inner_tag_text(seg);
        (void)parse_number_text(page.substr(0, 40));
        (void)parse_month_day_year(page.substr(0, 20));
    }
}

}  // namespace
}  // namespace tw::market::etf
