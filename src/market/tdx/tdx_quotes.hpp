#pragma once
// Quotes of request targets from a TDX server: which targets the server is asked for, the blocking fetch over one
// fresh connection, and the mapping of its records to Quote.
#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "market/identity.hpp"
#include "market/records.hpp"
#include "market/tdx/tdx_connection.hpp"
#include "market/tdx/tdx_protocol.hpp"

namespace tw::market::tdx {

inline constexpr const char* kTdxSourceId = "tdx-kiln";

// The server and the socket timeout a fetch uses.
struct TdxServer {
    std::string address = kDefaultTdxServer;  // "host:port"
    std::chrono::milliseconds timeout = kTdxTimeout;
};

// Only the 2-decimal A-share stocks go to the TDX server: sh codes beginning "60" or "68", sz codes beginning "00"
// or "30". Funds, B shares, bonds and indices are quoted in finer units and are left to other sources.
bool is_tdx_eligible(const ResolvedAsset& target);

// The server's market byte for a target: 1 for Shanghai, 0 for Shenzhen.
std::uint8_t tdx_market_byte(Market market);

// Code text -> target; a later target with the same code replaces the earlier one.
std::unordered_map<std::string, const ResolvedAsset*> index_targets_by_code(std::span<const ResolvedAsset> targets);

// The Quote of one record for its target; the volume counted in lots is turned into shares.
Quote tdx_record_to_quote(const TdxQuote& record, const ResolvedAsset& target);

// Opens a connection, asks for every target in target order and maps the records in reply order (records of codes
// not asked are dropped), all within the server's timeout. Blocking: runs on the blocking pool; `cancel` ends it
// from another thread.
std::expected<std::vector<Quote>, std::string> fetch_tdx_quotes_blocking(std::span<const ResolvedAsset> targets,
                                                                         const TdxServer& server,
                                                                         std::shared_ptr<TdxCancel> cancel = nullptr);

}  // namespace tw::market::tdx
