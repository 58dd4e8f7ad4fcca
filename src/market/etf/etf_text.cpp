/*
 * Turns loosely structured source text into cells, numbers and dates. The markup side is plain
 * string search: segments are cut between literal markers, their inner text is taken, tags are
 * dropped and entities decoded, with no tree built and no support for an element nested in another
 * of the same tag. The value side gives an empty result for input it cannot read. Returned views
 * point into the caller's text, which must outlive them.
 */
#include "market/etf/etf_text.hpp"

#include <array>
#include <cstdio>

#include "market/quote_helpers.hpp"
#include "util/text.hpp"

namespace tw::market::etf {

namespace {

// Byte length of the Unicode White_Space character starting at `pos`, or 0 (the word splitter's test).
std::size_t space_at(std::string_view s, std::size_t pos) {
    // Reads without a bounds check, so `left` must be tested before b(1) or b(2) is used, and
    // `pos` must be inside the text.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const std::size_t left = s.size() - pos;
    const unsigned char c = b(0);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    // The remaining candidates are three bytes long; a shorter tail counts as ordinary text.
    if (left < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                                    // U+1680
    if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A && b(2) >= 0x80)) return 3;                  // U+2000..U+200A
    if (c == 0xE2 && b(1) == 0x80 && (b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;  // 2028 2029 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                                    // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                                    // U+3000
    return 0;
}

// Whitespace-separated words (runs of whitespace separate; no empty words).
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    // npos means that no word is open at the moment.
    std::size_t start = std::string_view::npos;
    while (pos < s.size()) {
        const std::size_t n = space_at(s, pos);
        if (n != 0) {
            if (start != std::string_view::npos) words.push_back(s.substr(start, pos - start));
            start = std::string_view::npos;
            pos += n;
        } else {
            if (start == std::string_view::npos) start = pos;
            // Stepping a single byte is enough in UTF-8: continuation bytes never equal the lead
            // bytes tested in space_at, so no match can start inside a character.
            ++pos;
        }
    }
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

// Replaces from left to right and does not look at inserted text again. `from` must not be empty,
// or the search would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = text.find(from, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        out.append(to);
        pos = at + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Unsigned 32-bit decimal field: optional "+", one or more digits, at most 4294967295.
std::optional<std::uint32_t> unsigned_field(std::string_view s) {
    const auto v = parse_unsigned_field(s, 0xFFFFFFFFull);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

bool calendar_ok(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    if (year < MIN_DATE_YEAR || month < 1 || month > 12 || day < 1) return false;
    static constexpr std::array<std::uint32_t, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month range was checked above, so the index stays between 0 and 11.
    const std::uint32_t limit = month == 2 && leap ? 29 : days[month - 1];
    return day <= limit;
}

std::string format_date(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    char buf[32];
    // Callers run calendar_ok first, so month and day take two digits. Even a ten-digit year then
    // gives 16 characters, well within the buffer.
    const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", year, month, day);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

// Collects segments from an opening marker through the next closing marker, both included. The
// opening is matched as a prefix, so "<td" also finds cells with attributes. An opening without a
// closing ends the scan and keeps what was found: "<td>1</td><td>2" yields one segment.
std::vector<std::string_view> split_tag_segments(std::string_view text, std::string_view opening,
                                                 std::string_view closing, bool self_closing) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find(opening, pos);
        if (open == std::string_view::npos) return out;
        std::size_t end = std::string_view::npos;
        const std::size_t gt = self_closing ? text.find('>', open + opening.size()) : std::string_view::npos;
        // An element closed in its own tag has no closing marker. Without this test "<c/><c>5</c>"
        // would become one segment instead of two, as the first element would run on to the second
        // one's end.
        if (gt != std::string_view::npos && text[gt - 1] == '/') {
            end = gt + 1;
        } else {
            const std::size_t close = text.find(closing, open);
            if (close == std::string_view::npos) return out;
            end = close + closing.size();
        }
        out.push_back(text.substr(open, end - open));
        pos = end;
    }
}

// Takes what lies between the first '>' and the last '<', so inner tags remain:
// "<td><b>5</b></td>" gives "<b>5</b>". A self-closed "<c/>" gives nullopt, whereas "<td></td>"
// gives an empty view.
std::optional<std::string_view> inner_tag_text(std::string_view segment) {
    const std::size_t gt = segment.find('>');
    const std::size_t lt = segment.rfind('<');
    if (gt == std::string_view::npos || lt == std::string_view::npos || lt < gt + 1) return std::nullopt;
    return segment.substr(gt + 1, lt - gt - 1);
}

std::string decode_html_entities(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> entities{{
        {"&#34;", "\""},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&nbsp;", " "},
    }};
    // One pass: what an entity decodes to is never read again, so "&amp;lt;" gives "&lt;".
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        // Assumes a lone '&' and steps past it; a matching entity moves the position further.
        // Entities outside the table are therefore kept as written.
        i = amp + 1;
        bool matched = false;
        for (const auto& [from, to] : entities) {
            if (text.substr(amp).starts_with(from)) {
                out.append(to);
                i = amp + from.size();
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back('&');
    }
    // Copies the tail after the last '&', or the whole text if it has none.
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// Drops everything from '<' to the next '>', and an unclosed '<' drops the rest. Tags go before
// entities are decoded, so "&lt;1%" survives as "<1%" and is not taken for a tag.
std::string strip_html_tags(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            kept.push_back(c);
        }
    }
    const std::string decoded = decode_html_entities(util::trim(kept));
    // Trimmed a second time because an "&nbsp;" at either end has just become a space.
    return std::string(util::trim(decoded));
}

// Segments without inner text are skipped, so the result can be shorter than the input and later
// cells move up.
std::vector<std::string> cell_texts(const std::vector<std::string_view>& segments) {
    std::vector<std::string> out;
    out.reserve(segments.size());
    for (std::string_view seg : segments)
        if (auto inner = inner_tag_text(seg)) out.push_back(strip_html_tags(*inner));
    return out;
}

std::vector<std::string> html_table_cells(std::string_view row) {
    return cell_texts(split_tag_segments(row, "<td", "</td>"));
}

std::vector<std::vector<std::string>> html_table_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    for (std::string_view row : split_tag_segments(text, "<tr", "</tr>")) {
        auto cells = html_table_cells(row);
        // Rows without a "<td" cell, such as a heading row made of "<th" cells, are left out.
        if (!cells.empty()) rows.push_back(std::move(cells));
    }
    return rows;
}

// Joins the pieces with no separator and no trimming, so text split over "<t>12</t>" and
// "<t>34</t>" reads "1234". Entities are decoded, but inner tags are not removed.
std::string concat_node_text(std::vector<std::string_view> segments) {
    std::string out;
    for (std::string_view seg : segments)
        if (auto inner = inner_tag_text(seg)) out += decode_html_entities(*inner);
    return out;
}

// Reads the first word once separators are gone. The percent sign is dropped without dividing, so
// "0.15%" gives 0.15, and an opening parenthesis of either width becomes a space, so "1,234.5(x)"
// is cut to "1234.5".
std::optional<double> parse_number_text(std::string_view text) {
    std::string s(util::trim(text));
    s = replace_all(s, ",", "");
    s = replace_all(s, "%", "");
    s = replace_all(s, "\xEF\xBC\x88", " ");  // U+FF08 FULLWIDTH LEFT PARENTHESIS
    s = replace_all(s, "(", " ");
    const auto words = split_words(s);
    if (words.empty()) return std::nullopt;
    return util::parse_decimal(words.front());
}

std::optional<std::uint64_t> parse_unsigned_field(std::string_view text, std::uint64_t max) {
    // One leading plus is accepted; a plus with no digits after it fails on the next check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v * 10 + digit cannot pass max. With max 4294967295 and v
        // 429496729, digit 5 gives the limit 429496729 and passes, while digit 6 gives 429496728
        // and is refused. The subtraction needs max to be at least 9.
        if (v > (max - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

std::optional<std::string> optional_text(std::string_view text) {
    const std::string_view t = util::trim(text);
    // A lone "-" is treated as an empty cell.
    if (t.empty() || t == "-") return std::nullopt;
    return std::string(t);
}

// Checks the three numbers against the calendar but not their width, so a month written "1" passes
// as well as "01".
bool is_valid_iso_date(std::string_view text) {
    const auto parts = split_fields(text, '-');
    if (parts.size() != 3) return false;
    const auto y = unsigned_field(parts[0]);
    const auto m = unsigned_field(parts[1]);
    const auto d = unsigned_field(parts[2]);
    return y && m && d && calendar_ok(*y, *m, *d);
}

std::optional<unsigned> month_from_abbreviation(std::string_view text) {
    if (text.size() != 3) return std::nullopt;
    static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string lower(text);
    // Lowercases ASCII by hand, so the result does not depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (unsigned i = 0; i < months.size(); ++i)
        if (lower == months[i]) return i + 1;
    return std::nullopt;
}

// Reads dates such as "Jan 5, 2024" and returns "2024-01-05". Commas after the day are removed
// before it is parsed, and anything but three words is refused.
std::optional<std::string> parse_month_day_year(std::string_view text) {
    const auto words = split_words(text);
    if (words.size() != 3) return std::nullopt;
    const auto month = month_from_abbreviation(words[0]);
    std::string_view day_text = words[1];
    while (!day_text.empty() && day_text.back() == ',') day_text.remove_suffix(1);
    const auto day = unsigned_field(day_text);
    const auto year = unsigned_field(words[2]);
    // The optionals are tested first, so the calendar check dereferences them only when all three
    // are present.
    if (!month || !day || !year || !calendar_ok(*year, *month, *day)) return std::nullopt;
    return format_date(*year, *month, *day);
}

// Reads dates such as "05-Jan-2024" and returns "2024-01-05", with the same calendar check as the
// month-first form.
std::optional<std::string> parse_day_month_year(std::string_view text) {
    const auto parts = split_fields(text, '-');
    if (parts.size() != 3) return std::nullopt;
    const auto day = unsigned_field(parts[0]);
    const auto month = month_from_abbreviation(parts[1]);
    const auto year = unsigned_field(parts[2]);
    if (!month || !day || !year || !calendar_ok(*year, *month, *day)) return std::nullopt;
    return format_date(*year, *month, *day);
}

}  // namespace tw::market::etf
