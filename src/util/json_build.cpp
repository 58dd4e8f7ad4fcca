/*
 * Collects the events of nlohmann's SAX parser in a stack of open containers. An opening bracket
 * pushes a frame, keys and values gather in the top frame, and a closing bracket pops it, builds
 * the finished value and hands it to the frame below, or to the root when the stack is empty.
 * Scalars and finished containers take the same way through put. A syntax error or a library
 * exception comes out as a discarded value.
 */
#include "util/json_build.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tw::util {
namespace {

class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    // JSON text holds no binary values; the SAX interface requires the handler all the same.
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        stack_.push_back(Frame{true, {}, {}, {}});
        return true;
    }
    bool key(string_t& k) {
        // The parser reports a key before its value, so one slot per frame is enough even when
        // that value is a nested container.
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        // The frame leaves the stack before put runs, so the finished object lands in its parent.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Json object = Json::object();
        auto& members = *object.get_ptr<Json::object_t*>();
        // Counted with repeats: {"a":1,"b":2,"a":3} takes room for three members and fills two.
        members.reserve(frame.members.size());
        // operator[] as the DOM parser uses it: a repeated key keeps its first place and takes the last value.
        for (auto& [k, v] : frame.members) members[k] = std::move(v);
        return put(std::move(object));
    }
    bool start_array(std::size_t) {
        stack_.push_back(Frame{false, {}, {}, {}});
        return true;
    }
    bool end_array() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Json array = Json::array();
        *array.get_ptr<Json::array_t*>() = std::move(frame.items);
        return put(std::move(array));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failed_ = true;
        return false;
    }

    // Moves the root out, so a builder gives its result once.
    Json result() { return failed_ ? Json(Json::value_t::discarded) : std::move(root_); }

private:
    struct Frame {
        bool object;
        std::vector<std::pair<std::string, Json>> members;
        std::vector<Json> items;
        std::string key;
    };

    bool put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
        } else if (stack_.back().object) {
            stack_.back().members.emplace_back(std::move(stack_.back().key), std::move(value));
        } else {
            stack_.back().items.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> stack_;
    Json root_;
    bool failed_ = false;
};

}  // namespace

Json parse_json_text(std::string_view text) {
    Builder builder;
    try {
        // The parse is strict by default, so text after the first value, as in "1 2", fails too.
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return Json(Json::value_t::discarded);
    } catch (const Json::exception&) {
        return Json(Json::value_t::discarded);
    }
    return builder.result();
}

}  // namespace tw::util
