#include "shell/input_method.hpp"

namespace tw::shell {

bool xim_is_default_for(std::string_view locale) {
    // "zh_CN.UTF-8", "ja_JP", "ko": the language is what comes before the territory, encoding or modifier.
    const auto end = locale.find_first_of("_.@");
    const auto language = locale.substr(0, end);
    return language == "zh" || language == "ja" || language == "ko";
}

bool takes_xim(const InputMethodFacts& facts) {
    if (!facts.env_module.empty()) return facts.env_module == "xim";
    if (!facts.setting_module.empty()) return facts.setting_module == "xim";
    return xim_is_default_for(facts.locale);
}

std::optional<std::string> input_method_override(const InputMethodFacts& facts) {
    if (facts.xim_server || !takes_xim(facts)) return std::nullopt;
    return std::string(kSimpleInputMethod);
}

}  // namespace tw::shell
