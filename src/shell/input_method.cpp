#include "shell/input_method.hpp"

namespace tw::shell {

bool xim_is_default_for(std::string_view locale) {
    // "zh_CN.UTF-8", "ja_JP", "ko": the language is what comes before the territory, encoding or modifier.
    const auto end = locale.find_first_of("_.@");
    const auto language = locale.substr(0, end);
    return language == "zh" || language == "ja" || language == "ko";
}

std::optional<std::string> input_method_override(const InputMethodFacts& facts) {
    if (!facts.env_module.empty() || !facts.setting_module.empty()) return std::nullopt;
    if (facts.xim_server || !xim_is_default_for(facts.locale)) return std::nullopt;
    return std::string(kSimpleInputMethod);
}

}  // namespace tw::shell
