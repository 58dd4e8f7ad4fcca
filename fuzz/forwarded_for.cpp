// X-Forwarded-For as the server reads it behind a trusted proxy: each line of the input is one field's value. The
// client found is an address in plain form that is not a trusted proxy.
#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

#include "backend/http/forwarded.hpp"
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"

TIDEWELL_FUZZ_TARGET(forwarded_for) {
    using namespace tw;
    static const backend::TrustedProxies proxies = *backend::TrustedProxies::from({"127.0.0.1", "::1", "10.0.0.9"});
    std::string_view input = fuzz::as_text(data, size);
    std::vector<std::string_view> fields;
    for (;;) {
        const auto line = input.find('\n');
        fields.push_back(input.substr(0, line));
        if (line == std::string_view::npos) break;
        input.remove_prefix(line + 1);
    }
    const auto client = proxies.client(fields);
    if (!client) return 0;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(*client, ec);
    fuzz::require(!ec, "the client is an address");
    fuzz::require(!proxies.contains(address), "the client is not a trusted proxy");
    fuzz::require(backend::plain_address(address).to_string() == *client, "the client is in plain form");
    return 0;
}
