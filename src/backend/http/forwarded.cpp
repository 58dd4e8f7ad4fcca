/*
 * Works out which client a proxied request came from. Addresses are brought to plain form both
 * when the list is built and when it is searched, so the two spellings of an IPv4 address compare
 * equal.
 */
#include "backend/http/forwarded.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tw::backend {

namespace ip = boost::asio::ip;

ip::address plain_address(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

std::expected<TrustedProxies, std::string> TrustedProxies::from(const std::vector<std::string>& addresses) {
    TrustedProxies out;
    // One unreadable entry fails the whole list.
    for (const auto& text : addresses) {
        boost::system::error_code ec;
        auto address = ip::make_address(text, ec);
        if (ec) return std::unexpected("invalid trusted proxy address " + text);
        out.addresses_.push_back(plain_address(address));
    }
    return out;
}

bool TrustedProxies::contains(const ip::address& address) const {
    return std::ranges::find(addresses_, plain_address(address)) != addresses_.end();
}

std::optional<std::string> TrustedProxies::client(const std::vector<std::string_view>& forwarded) const {
    std::vector<std::string_view> hops;
    for (std::string_view rest : forwarded) {
        for (;;) {
            const auto comma = rest.find(',');
            hops.push_back(util::trim(rest.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Each proxy adds its entry on the right, so the walk starts there and stops at the first
    // address not in the list; what stands left of it is only the sender's word. With p listed,
    // "a, b, p" gives b.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        std::string_view text = *hop;
        if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
        boost::system::error_code ec;
        const auto address = ip::make_address(std::string(text), ec);
        // An empty entry or one with a port does not parse, and the search ends instead of moving
        // on to entries further left.
        if (ec) return std::nullopt;
        if (!contains(address)) return plain_address(address).to_string();
    }
    return std::nullopt;
}

}  // namespace tw::backend
