/*
 * Holds the small steps that row parsers share: cutting a text row into fields, reading the time
 * of a bar and choosing the volume conversion. No state is kept between calls. Both split
 * functions return views into the caller's text, so that text must outlive the fields.
 */
#include "market/kline/kline_parsers.hpp"

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"
#include "util/text.hpp"

namespace tw::market {

namespace {

// 12:00 UTC of a date minus 00:00 Beijing time of the same date.
constexpr std::int64_t kDateOnlyShiftMs = 72'000'000;

// The length of the white-space code point at text[i], or 0 when there is none there.
std::size_t space_length(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return util::is_unicode_space(b0) ? 1 : 0;
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte gives the length and the top bits; a stray continuation byte matches no case
    // and counts as no space. The bytes E3 80 80 start with cp = 3 and end as 0x3000, the
    // ideographic space, with length 3.
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the text must stop here, before the loop reads past it.
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return util::is_unicode_space(cp) ? len : 0;
}

}  // namespace

std::optional<std::int64_t> kline_timestamp(std::string_view text, std::string_view market) {
    // Trimming comes first because an inner space is what marks a clock time; a padded date would
    // otherwise be taken for one.
    const std::string_view t = util::trim(text);
    if (t.find(' ') != std::string_view::npos) {
        if (market == "us") return std::nullopt;
        return parse_date_loose(t);
    }
    auto ms = parse_date_loose(t);
    if (!ms) return std::nullopt;
    // parse_date_loose gives midnight in Beijing, which is 16:00 UTC of the day before; 20 hours
    // more make it 12:00 UTC of the date itself.
    return *ms + kDateOnlyShiftMs;
}

namespace detail {

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        if (std::size_t n = space_length(text, i); n > 0) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
            i += n;
        } else {
            if (start == std::string_view::npos) start = i;
            // Stepping one byte through a multi-byte character is enough, since its continuation
            // bytes never count as a space.
            ++i;
        }
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

std::vector<std::string_view> split_on(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            // The rest is pushed even when empty, so "a,,b" gives three fields, "a," gives two and
            // an empty text gives one.
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

double kline_volume(const AssetKey& asset, double volume) {
    const bool convert = asset.market != "hk" && asset.market != "us";
    return volume_in_shares(asset, volume, convert);
}

}  // namespace detail

}  // namespace tw::market
