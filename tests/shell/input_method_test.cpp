// The choice of input-method module: the simple context only where GTK would take XIM with no server to talk to,
// whether the locale, the environment or the desktop's setting leads it there.
#include <gtest/gtest.h>

#include "shell/input_method.hpp"

namespace tw::shell {
namespace {

TEST(InputMethod, SimpleContextOnlyWhereXimWouldRunWithoutAServer) {
    struct Case {
        InputMethodFacts facts;
        std::optional<std::string> chosen;
    };
    const std::string simple(kSimpleInputMethod);
    const Case cases[] = {
        {{"", "", "zh_CN.UTF-8", false}, simple},
        {{"", "", "zh_TW.UTF-8", false}, simple},
        {{"", "", "ja_JP.eucJP", false}, simple},
        {{"", "", "ko_KR@euro", false}, simple},
        {{"", "", "zh", false}, simple},
        // A server on the display (a running framework's XIM front end) keeps GTK's own choice.
        {{"", "", "zh_CN.UTF-8", true}, std::nullopt},
        // An XIM module named by the environment or the desktop cannot serve without a server either, in any locale.
        {{"xim", "", "zh_CN.UTF-8", false}, simple},
        {{"xim", "", "en_US.UTF-8", false}, simple},
        {{"", "xim", "ja_JP.UTF-8", false}, simple},
        {{"xim", "ibus", "zh_CN.UTF-8", false}, simple},
        {{"xim", "", "zh_CN.UTF-8", true}, std::nullopt},
        {{"", "xim", "zh_CN.UTF-8", true}, std::nullopt},
        // Any other module is kept: the user's environment, or the desktop's setting (the environment first).
        {{"ibus", "", "zh_CN.UTF-8", false}, std::nullopt},
        {{"", "fcitx", "zh_CN.UTF-8", false}, std::nullopt},
        {{"ibus", "xim", "zh_CN.UTF-8", false}, std::nullopt},
        {{"gtk-im-context-simple", "", "zh_CN.UTF-8", false}, std::nullopt},
        // Other locales never get XIM by default.
        {{"", "", "en_US.UTF-8", false}, std::nullopt},
        {{"", "", "C.UTF-8", false}, std::nullopt},
        {{"", "", "C", false}, std::nullopt},
        {{"", "", "zu_ZA.UTF-8", false}, std::nullopt},
        {{"", "", "", false}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input_method_override(c.facts), c.chosen)
            << "env=" << c.facts.env_module << " setting=" << c.facts.setting_module << " locale=" << c.facts.locale
            << " server=" << c.facts.xim_server;
}

}  // namespace
}  // namespace tw::shell
