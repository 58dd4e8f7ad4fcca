// Bodies of commands whose modules have not landed yet: each fails with a clear text. A module that implements a
// command removes its entry here.
#include <string>

#include "commands/command_bodies.hpp"

namespace tw::commands {

namespace {
Result not_built(std::string_view command) {
    return std::unexpected(Json("命令 " + std::string(command) + " 尚未实现"));
}
}  // namespace

Task<Result> fetch_kline(const Context&, std::string, std::string, std::string) { co_return not_built("fetch_kline"); }
Task<Result> fetch_asset_kline(const Context&, market::AssetKey, std::string) {
    co_return not_built("fetch_asset_kline");
}
Task<Result> fetch_quotes(const Context&, std::vector<std::string>, std::optional<std::string>) {
    co_return not_built("fetch_quotes");
}
Task<Result> fetch_asset_quotes(const Context&, std::vector<market::AssetKey>, std::optional<std::string>) {
    co_return not_built("fetch_asset_quotes");
}
Task<Result> auth_request(const Context&, AuthRequestArgs) { co_return not_built("auth_request"); }

}  // namespace tw::commands
