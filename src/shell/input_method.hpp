#pragma once
// Which input-method module the GTK backend asks for. GTK 3 picks its XIM module by itself for Chinese, Japanese
// and Korean locales, and takes it wherever the environment or the desktop names it; without an input-method server
// on the display, a web view whose text field has the focus through XIM stops repainting. Then the simple context
// (compose sequences, no server) is chosen instead.
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

inline constexpr std::string_view kSimpleInputMethod = "gtk-im-context-simple";

struct InputMethodFacts {
    std::string env_module;      // GTK_IM_MODULE, empty when unset
    std::string setting_module;  // the toolkit setting gtk-im-module (the desktop's XSETTINGS), empty when unset
    std::string locale;          // the LC_CTYPE locale in force, e.g. "zh_CN.UTF-8"
    bool xim_server = false;     // an input-method server is registered on the display
};

// True for locales whose default GTK module is XIM (Chinese, Japanese, Korean).
bool xim_is_default_for(std::string_view locale);

// Whether GTK would take XIM: the environment's module when set, else the desktop setting's, else the locale's default.
bool takes_xim(const InputMethodFacts& facts);

// The module to ask for, or nothing to leave GTK's own choice: the simple context where GTK would take XIM and no
// server runs; a running input-method server keeps XIM, and any other module is kept.
std::optional<std::string> input_method_override(const InputMethodFacts& facts);

}  // namespace tw::shell
