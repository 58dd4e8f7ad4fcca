#pragma once
// The reverse proxies the server trusts, and the client address of a request that came through one of them.
#include <boost/asio/ip/address.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::backend {

// An address in one form: an IPv4 address mapped into IPv6 is the IPv4 address.
boost::asio::ip::address plain_address(const boost::asio::ip::address& address);

class TrustedProxies {
public:
    // From address texts (IPv4 or IPv6); one that cannot be read is an error.
    static std::expected<TrustedProxies, std::string> from(const std::vector<std::string>& addresses);

    bool contains(const boost::asio::ip::address& address) const;

    // The client of a request that came through a trusted proxy, from its X-Forwarded-For values in order: the
    // rightmost address there that is not itself a trusted proxy, in plain form; nothing when there is none or that
    // entry cannot be read.
    std::optional<std::string> client(const std::vector<std::string_view>& forwarded) const;

private:
    std::vector<boost::asio::ip::address> addresses_;
};

}  // namespace tw::backend
