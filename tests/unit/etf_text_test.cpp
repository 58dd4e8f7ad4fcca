/*
 * Pins the exact results of the text helpers that cut markup into segments, decode entities, strip
 * tags and read numbers and dates. Most tests walk a table of inputs and expected values, where
 * nullopt marks input that must be refused, and print the input on a mismatch. The helpers build
 * on plain substring search rather than a real parser, so several rows record what nested,
 * unclosed or look-alike tags give. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "market/etf/etf_text.hpp"

namespace tw::market::etf {
namespace {

using Strings = std::vector<std::string>;

// Copies the views into strings so that they compare with the expected lists; the text they point
// into must still be alive here.
Strings views(const std::vector<std::string_view>& v) { return Strings(v.begin(), v.end()); }

TEST(EtfText, SplitTagSegmentsCutsByPlainSubstringSearch) {
    struct Case {
        std::string text, open, close;
        Strings want;
    };
    // A segment runs from an opening marker to the next closing marker, without counting nesting.
    // In the nested table the outer row therefore ends at the inner "</tr>", and the rest holds no
    // further "<tr". Matching is case-sensitive and by prefix, so "<th" also matches "<thead" and
    // "<tr" matches "<track".
    const std::vector<Case> cases{
        {"<tr><td>1</td></tr> <tr><td>2</td></tr>", "<tr", "</tr>", {"<tr><td>1</td></tr>", "<tr><td>2</td></tr>"}},
        {"<tr><td><table><tr><td>x</td></tr></table></td></tr>",
         "<tr",
         "</tr>",
         {"<tr><td><table><tr><td>x</td></tr>"}},
        {"<tr><td>1</td>", "<tr", "</tr>", {}},
        {"<tr>a</tr><tr>b", "<tr", "</tr>", {"<tr>a</tr>"}},
        {"<TR>a</TR>", "<tr", "</tr>", {}},
        {"<thead><tr><th>日期</th>", "<th", "</th>", {"<thead><tr><th>日期</th>"}},
        {"<track>x</tr>", "<tr", "</tr>", {"<track>x</tr>"}},
        {"", "<c", "</c>", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(views(split_tag_segments(c.text, c.open, c.close)), c.want) << c.text;
    // The early start at "<thead" does no harm to the cell text, because the tags left inside the
    // segment are stripped and just the label remains.
    EXPECT_EQ(cell_texts(split_tag_segments("<thead><tr><th>日期</th>", "<th", "</th>")), Strings{"日期"});
}

// A start tag ending in "/>" ends its segment only when asked for; otherwise the search runs on to the closing marker.
TEST(EtfText, SplitTagSegmentsSelfClosingOnlyWhenAsked) {
    const std::string text = "<c r=\"A1\"/><c r=\"B1\"><v>2</v></c>";
    // Without the flag the empty A1 cell swallows its neighbour, and both come back as one
    // segment.
    EXPECT_EQ(views(split_tag_segments(text, "<c", "</c>")), Strings{text});
    EXPECT_EQ(views(split_tag_segments(text, "<c", "</c>", true)),
              (Strings{"<c r=\"A1\"/>", "<c r=\"B1\"><v>2</v></c>"}));
    // A start tag that never reaches its ">" yields no segment, even with the flag set.
    EXPECT_EQ(views(split_tag_segments("<c r=\"A1\"", "<c", "</c>", true)), Strings{});
}

TEST(EtfText, InnerTagText) {
    // The text starts after the first ">" and stops at the closing marker, so tags in between are
    // kept. An empty element gives an empty string, while a segment without such a pair gives
    // nullopt.
    EXPECT_EQ(inner_tag_text("<td class='num'>12.5</td>"), "12.5");
    EXPECT_EQ(inner_tag_text("<td>a<br>b</td>"), "a<br>b");
    EXPECT_EQ(inner_tag_text("<td></td>"), "");
    EXPECT_EQ(inner_tag_text("abc"), std::nullopt);
    EXPECT_EQ(inner_tag_text("<td</td>"), std::nullopt);  // the only ">" ends the closing marker
    EXPECT_EQ(inner_tag_text("<c r=\"A1\"/>"), std::nullopt);
}

// Each entity is decoded once: what it gives is never read as the start of another.
TEST(EtfText, DecodeEntitiesOnce) {
    // "&amp;lt;" must end as "&lt;" and not as "<", which a second pass would give. Names are
    // case-sensitive, unknown or unfinished entities pass through unchanged, and so does a lone
    // ampersand.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"AT&amp;T", "AT&T"},   {"&amp;lt;", "&lt;"}, {"&amp;quot;", "&quot;"},
        {"&amp;amp;", "&amp;"}, {"a&nbsp;b", "a b"},  {"&#160;", "&#160;"},
        {"&QUOT;", "&QUOT;"},   {"&#x27;", "&#x27;"}, {"&#34;x&quot;", "\"x\""},
        {"&#39;&apos;", "''"},  {"&lt;b&gt;", "<b>"}, {"&amp;nbsp;", "&nbsp;"},
        {"&&amp;&", "&&&"},     {"&", "&"},           {"x&am", "x&am"},
        {"&amp;#34;", "&#34;"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(decode_html_entities(in), want) << in;
}

TEST(EtfText, StripTagsTrimsAndDecodes) {
    // Tags go before entities are decoded, so "&lt;b&gt;x" keeps its literal "<b>". A stray ">" is
    // dropped alone, but a "<" that is never closed takes the rest of the text with it: " 1 < 2 "
    // becomes "1".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<b>AT&amp;T</b>", "AT&T"},
        {"&lt;b&gt;x", "<b>x"},
        {"&nbsp;12.5&nbsp;", "12.5"},
        {"a > b", "a  b"},
        {" 1 < 2 ", "1"},
        {"a\n  b", "a\n  b"},
        {"\xE3\x80\x80"
         "x"
         "\xC2\xA0",
         "x"},  // U+3000 and U+00A0 are trimmed
        {"<span>0.50%</span>（每年）", "0.50%（每年）"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(strip_html_tags(in), want) << in;
}

TEST(EtfText, TableRowsKeepOnlyRowsWithDataCells) {
    const auto rows = html_table_rows(
        "<table><tr><th>A</th><th>B</th></tr><tr><td> 1,234 </td><td>x&amp;y</td></tr><tr></tr></table>");
    EXPECT_EQ(rows, (std::vector<Strings>{{"1,234", "x&y"}}));
    // An empty data cell still counts as a cell, so the row is kept with one empty string and
    // column positions hold.
    EXPECT_EQ(html_table_rows("<tr><td></td></tr>"), (std::vector<Strings>{{""}}));
    EXPECT_EQ(html_table_cells("<tr><td>a</td><td><b>b</b></td></tr>"), (Strings{"a", "b"}));
}

TEST(EtfText, ConcatNodeText) {
    // The node texts are decoded and joined without trimming or a separator, so the leading space
    // of the second node survives. Items that are not elements add nothing.
    EXPECT_EQ(concat_node_text({"<t>AT&amp;</t>", "<t xml:space='preserve'> T</t>"}), "AT& T");
    EXPECT_EQ(concat_node_text({"abc", "def"}), "");
}

TEST(EtfText, ParseNumberText) {
    // Grouping commas go, and the number ends at white space or an opening bracket, so "3 4" gives
    // 3 and "(1.5)" has nothing left to read. A percent sign is dropped without scaling: "0.50%"
    // is 0.5. What remains must be a number as a whole; overflow is refused, while underflow gives
    // 0.
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"1,234.56", 1234.56},
        {"0.50%", 0.5},
        {" 12.34（亿元） ", 12.34},
        {"1.5(估)", 1.5},
        {"(1.5)", std::nullopt},
        {"3 4", 3.0},
        {"1e3", 1000.0},
        {"-", std::nullopt},
        {"--", std::nullopt},
        {"", std::nullopt},
        {"N/A", std::nullopt},
        {"inf", std::nullopt},
        {"NaN", std::nullopt},
        {"+2.5", 2.5},
        {"-7", -7.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e400", std::nullopt},
        {"1e-400", 0.0},
        {"0x10", std::nullopt},
        {"12abc", std::nullopt},
        {"\xE3\x80\x80"
         "7"
         "\xE3\x80\x80"
         "x",
         7.0},
        {"100.01", 100.01},
        {"1,234,567", 1234567.0},
        {"7.95%", 7.95},
        {"+", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parse_number_text(in), want) << in;
}

TEST(EtfText, OptionalText) {
    // Trimming comes first, then an empty text or a single hyphen counts as absent. A double
    // hyphen is kept as text.
    EXPECT_EQ(optional_text(" ABC "), "ABC");
    EXPECT_EQ(optional_text(" - "), std::nullopt);
    EXPECT_EQ(optional_text("   "), std::nullopt);
    EXPECT_EQ(optional_text("--"), "--");
}

TEST(EtfText, IsValidIsoDate) {
    // Months and days may have one digit and the year a plus sign, but years before 1990 are
    // refused. 2000 is a leap year and 2100 is not.
    for (const char* yes : {"2025-12-12", "2024-02-29", "2000-02-29", "2025-1-5", "+2025-01-05", "1990-01-01"})
        EXPECT_TRUE(is_valid_iso_date(yes)) << yes;
    // The whole text must be the date, so a trailing space or time fails. 4294967296 is 2 to the
    // power 32, one more than an unsigned 32-bit year can hold.
    for (const char* no :
         {"2025-02-29", "2100-02-29", "1989-12-31", "2025-13-01", "2025-00-10", "2025-12-00", "2025-12-", "2025/12/12",
          "20251212", "2025-12-12 ", "2025-12-12T00:00", "2025-04-31", "4294967296-01-01", "2025--12-12", ""})
        EXPECT_FALSE(is_valid_iso_date(no)) << no;
}

TEST(EtfText, MonthAbbreviations) {
    // Case is ignored, but the text must be exactly the three letters; "Sept" and "Dec." are
    // refused.
    EXPECT_EQ(month_from_abbreviation("Dec"), 12u);
    EXPECT_EQ(month_from_abbreviation("DEC"), 12u);
    EXPECT_EQ(month_from_abbreviation("jan"), 1u);
    for (const char* no : {"December", "Sept", "Dec.", "", "de"}) EXPECT_EQ(month_from_abbreviation(no), std::nullopt);
}

TEST(EtfText, DateReaders) {
    // White space may repeat, and commas are accepted after the day but not after the year. The
    // result is zero-padded, so day 5 becomes "05", and a five-digit year is kept as it is.
    const std::vector<std::pair<std::string, std::optional<std::string>>> mdy{
        {"Dec 12 2025", "2025-12-12"},       {"Dec 12, 2025", "2025-12-12"},    {"  dec   5,   2025 ", "2025-12-05"},
        {"Feb 29, 2024", "2024-02-29"},      {"Feb 29, 2025", std::nullopt},    {"12 Dec 2025", std::nullopt},
        {"December 12, 2025", std::nullopt}, {"Dec 12, 2025 ET", std::nullopt}, {"Dec 12 2025,", std::nullopt},
        {"Dec ,, 2025", std::nullopt},       {"Jan 1,, 99999", "99999-01-01"},
    };
    for (const auto& [in, want] : mdy) EXPECT_EQ(parse_month_day_year(in), want) << in;
    // This form is stricter: no surrounding space is trimmed and the separators must be hyphens.
    // The calendar is checked too, so 31 April fails.
    const std::vector<std::pair<std::string, std::optional<std::string>>> dmy{
        {"12-Dec-2025", "2025-12-12"},  {"5-jan-2026", "2026-01-05"},  {"12-December-2025", std::nullopt},
        {"2025-12-12", std::nullopt},   {"12-Dec-25", std::nullopt},   {" 12-Dec-2025", std::nullopt},
        {"12-Dec-2025 ", std::nullopt}, {"12 Dec 2025", std::nullopt}, {"31-Apr-2025", std::nullopt},
    };
    for (const auto& [in, want] : dmy) EXPECT_EQ(parse_day_month_year(in), want) << in;
}

}  // namespace
}  // namespace tw::market::etf
