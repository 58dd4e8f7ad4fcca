#include "util/json_dump.hpp"

#include <cmath>
#include <vector>

#include "util/text.hpp"

namespace tw::util {
namespace {

void write_string(std::string& out, const std::string& s) {
    out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            out += std::isfinite(d) ? format_double(d) : "null";
            break;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>());
            break;
        default:
            out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
            break;
    }
}

// One open array or object: where its members are and how far the writer has come.
struct Frame {
    const Json* value;
    Json::const_iterator next;
    bool first = true;
};

}  // namespace

// Depth-first with an explicit stack, so a deep value never deepens the call stack.
std::string dump_json(const Json& value) {
    std::string out;
    std::vector<Frame> stack;
    auto open = [&](const Json& v) {
        if (v.is_object() || v.is_array()) {
            out.push_back(v.is_object() ? '{' : '[');
            stack.push_back(Frame{&v, v.cbegin()});
        } else {
            write_scalar(out, v);
        }
    };
    open(value);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.value->cend()) {
            out.push_back(top.value->is_object() ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (!top.first) out.push_back(',');
        top.first = false;
        const auto it = top.next++;
        if (top.value->is_object()) {
            write_string(out, it.key());
            out.push_back(':');
        }
        open(*it);  // may grow the stack: `top` is not used after this
    }
    return out;
}

}  // namespace tw::util
