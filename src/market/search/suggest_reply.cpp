/*
 * Streams the reply body through a SAX handler straight into the typed records, so no JSON tree is
 * built for the document. A stack of frames records which containers are open; current() turns the
 * top frame into the slot that the next value fills, scalar_in() or open() accepts, skips or
 * rejects that value, and done() then moves the enclosing frame on. The first failure is kept as
 * the error and stops the parse. read_suggest_response() refuses some bodies on their raw bytes
 * before parsing, and suggest_items() takes the list out of a successful result.
 */
#include "market/search/suggest_reply.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "util/json.hpp"
#include "util/json_depth.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace tw::market {
namespace {

// The order is a contract: an index here is also the bit in Frame::seen, the case number in
// store_text() and the element position in the array form. The first two are the required fields,
// which end_object() and scalar_in() test by number.
constexpr std::array<std::string_view, 9> kItemFields = {
    "Code", "Name", "PinYin", "Classify", "QuoteID", "SecurityTypeName", "SecurityType", "TypeUS", "JYS"};

// What the next value of the document is read as.
enum class Slot { Response, Table, Data, Item, Text, Skip, Trailing };

// One open container. Array kinds use `position`, object kinds use `field` and `seen`, and Skip
// uses none of them.
struct Frame {
    enum class Kind { ResponseObject, ResponseArray, TableObject, TableArray, DataList, ItemObject, ItemArray, Skip };
    Kind kind;
    std::size_t position = 0;  // arrays: elements read so far
    int field = -1;            // objects: the known field whose value follows, -1 for an unknown key
    std::uint32_t seen = 0;    // objects: known fields read so far
};

// The SAX handler of nlohmann's parser; a false return stops the parse with `error` set.
class Reader {
public:
    using Value = Json;
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    // Filled in place while containers open, so after a failed parse it holds a partial reply and
    // must not be used.
    SuggestResponse result;
    std::optional<std::string> error;

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool b) { return scalar(Json(b)); }
    bool number_integer(number_integer_t n) { return scalar(Json(n)); }
    bool number_unsigned(number_unsigned_t n) { return scalar(Json(n)); }
    bool number_float(number_float_t d, const string_t&) { return scalar(Json(d)); }
    // Kept apart from scalar() so that an item text is moved into its field without passing
    // through a Json value. In other slots the string is wrapped, because scalar_in() needs a Json
    // to name in its message.
    bool string(string_t& s) {
        const Slot slot = current(text_field_);
        if (slot == Slot::Text) {
            store_text(text_field_, std::move(s));
            done();
            return true;
        }
        return scalar_in(slot, Json(std::move(s)));
    }
    bool binary(binary_t&) { return fail("invalid type: byte array"); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }

    // Selects what the next value is read as. Inside a skipped value names are not looked at, so
    // repeats there are accepted.
    bool key(string_t& k) {
        Frame& top = stack_.back();
        if (top.kind == Frame::Kind::Skip) return true;
        // Stays -1 when no known name matches, which makes current() answer Skip for the value.
        top.field = -1;
        const std::size_t count = top.kind == Frame::Kind::ItemObject ? kItemFields.size() : 1;
        for (std::size_t i = 0; i < count; ++i) {
            if (field_name(top.kind, i) != k) continue;
            // "Name" has index 1 and so mask 2: its second occurrence in one item finds that bit
            // set and fails, whatever the first value was. Unknown keys set no bit and may repeat.
            if (top.seen & (1u << i)) return fail("duplicate field `" + std::string(k) + "`");
            top.seen |= 1u << i;
            top.field = static_cast<int>(i);
            break;
        }
        return true;
    }

    bool end_object() {
        const Frame top = stack_.back();
        if (top.kind == Frame::Kind::ItemObject) {
            // Bits 1 and 2 stand for Code and Name. scalar_in() refuses null for these two, so a
            // set bit here means that a string was stored.
            if (!(top.seen & 1u)) return fail(util::missing_field("Code"));
            if (!(top.seen & 2u)) return fail(util::missing_field("Name"));
        }
        stack_.pop_back();
        done();
        return true;
    }

    // Rejects arrays that ended early; surplus elements have already failed as Trailing. An item
    // array of 7 elements fails with length 7, so absent optional fields must be written as null
    // there. A Data list may have any length, zero included.
    bool end_array() {
        const Frame top = stack_.back();
        auto short_by = [&](std::size_t want, std::string_view what) {
            return top.position < want ? fail(util::invalid_length(top.position, what)) : true;
        };
        bool ok = true;
        switch (top.kind) {
            case Frame::Kind::ResponseArray:
                ok = short_by(1, "struct SuggestResponse with 1 element");
                break;
            case Frame::Kind::TableArray:
                ok = short_by(1, "struct QuotationCodeTable with 1 element");
                break;
            case Frame::Kind::ItemArray:
                ok = short_by(kItemFields.size(), "struct SuggestItem with 9 elements");
                break;
            default:
                break;
        }
        if (!ok) return false;
        stack_.pop_back();
        done();
        return true;
    }

    // Called by the parser for syntax errors. Returning false makes sax_parse() report failure
    // instead of throwing, and the text is sanitized because it can quote raw body bytes.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        if (!error) error = util::sanitize_utf8(ex.what());
        return false;
    }

private:
    std::vector<Frame> stack_;
    // Set by current() when it answers Text and left stale for other slots, so only the Text paths
    // may read it.
    std::size_t text_field_ = 0;

    static std::string_view field_name(Frame::Kind kind, std::size_t i) {
        switch (kind) {
            case Frame::Kind::ResponseObject:
                return "QuotationCodeTable";
            case Frame::Kind::TableObject:
                return "Data";
            default:
                return kItemFields[i];
        }
    }

    // Returns false in every case so that a handler can pass it straight on to stop the parser.
    bool fail(std::string message) {
        if (!error) error = std::move(message);
        return false;
    }

    // The slot of the value that comes next; for Text, `field` names the item field.
    Slot current(std::size_t& field) const {
        if (stack_.empty()) return Slot::Response;
        const Frame& top = stack_.back();
        switch (top.kind) {
            case Frame::Kind::Skip:
                return Slot::Skip;
            case Frame::Kind::ResponseObject:
                return top.field == 0 ? Slot::Table : Slot::Skip;
            case Frame::Kind::ResponseArray:
                return top.position == 0 ? Slot::Table : Slot::Trailing;
            case Frame::Kind::TableObject:
                return top.field == 0 ? Slot::Data : Slot::Skip;
            case Frame::Kind::TableArray:
                return top.position == 0 ? Slot::Data : Slot::Trailing;
            case Frame::Kind::DataList:
                return Slot::Item;
            case Frame::Kind::ItemObject:
                if (top.field < 0) return Slot::Skip;
                field = static_cast<std::size_t>(top.field);
                return Slot::Text;
            case Frame::Kind::ItemArray:
                if (top.position >= kItemFields.size()) return Slot::Trailing;
                field = top.position;
                return Slot::Text;
        }
        return Slot::Skip;
    }

    // One value of the enclosing container has been read.
    void done() {
        if (stack_.empty()) return;
        Frame& top = stack_.back();
        // end_object() and end_array() pop their own frame first, so this acts on the parent: an
        // array counts the element, an object forgets the key.
        switch (top.kind) {
            case Frame::Kind::ResponseArray:
            case Frame::Kind::TableArray:
            case Frame::Kind::ItemArray:
            case Frame::Kind::DataList:
                ++top.position;
                break;
            case Frame::Kind::Skip:
                break;
            default:
                top.field = -1;
                break;
        }
    }

    void store_text(std::size_t field, std::string text) {
        // A Text slot exists only inside an item frame, and open() creates the table, the list and
        // the item before it pushes that frame, so these accesses always find a value.
        SuggestItem& item = result.quotation_code_table->data->back();
        switch (field) {
            case 0:
                item.code = std::move(text);
                break;
            case 1:
                item.name = std::move(text);
                break;
            case 2:
                item.pinyin = std::move(text);
                break;
            case 3:
                item.classify = std::move(text);
                break;
            case 4:
                item.quote_id = std::move(text);
                break;
            case 5:
                item.security_type_name = std::move(text);
                break;
            case 6:
                item.security_type = std::move(text);
                break;
            case 7:
                item.type_us = std::move(text);
                break;
            default:
                item.jys = std::move(text);
                break;
        }
    }

    bool scalar(const Json& value) { return scalar_in(current(text_field_), value); }

    // Handles a value that is not a container. Null means absent for the table, the list and
    // optional item fields, but is an error for the whole reply or an element of Data.
    bool scalar_in(Slot slot, const Json& value) {
        const bool is_null = value.is_null();
        switch (slot) {
            case Slot::Skip:
                done();
                return true;
            case Slot::Trailing:
                return fail("trailing characters");
            case Slot::Response:
                return fail(util::invalid_type(value, "struct SuggestResponse"));
            case Slot::Table:
                if (!is_null) return fail(util::invalid_type(value, "struct QuotationCodeTable"));
                done();
                return true;
            case Slot::Data:
                if (!is_null) return fail(util::invalid_type(value, "a sequence"));
                done();
                return true;
            case Slot::Item:
                return fail(util::invalid_type(value, "struct SuggestItem"));
            case Slot::Text:
                // Indexes 0 and 1 are Code and Name, so null fails there and passes from PinYin,
                // index 2, onward. A number or boolean fails for every field.
                if (!is_null || text_field_ < 2) return fail(util::invalid_type(value, "a string"));
                done();  // an optional field given as null stays absent
                return true;
        }
        return false;
    }

    // Starts a container in the current slot; the matching end handler pops the frame pushed here.
    // `shape` serves only the error messages.
    bool open(bool object) {
        const Json shape = object ? Json::object() : Json::array();
        using K = Frame::Kind;
        switch (current(text_field_)) {
            case Slot::Skip:
                // Each container nested in a skipped value gets its own frame too, which keeps
                // pushes and pops paired.
                stack_.push_back({K::Skip});
                return true;
            case Slot::Trailing:
                return fail("trailing characters");
            case Slot::Response:
                stack_.push_back({object ? K::ResponseObject : K::ResponseArray});
                return true;
            case Slot::Table:
                // Cannot discard a table already read: a repeated key fails in key(), and a second
                // array element is Trailing.
                result.quotation_code_table.emplace();
                stack_.push_back({object ? K::TableObject : K::TableArray});
                return true;
            case Slot::Data:
                // Unlike the records around it, the list has no object form.
                if (object) return fail(util::invalid_type(shape, "a sequence"));
                result.quotation_code_table->data.emplace();
                stack_.push_back({K::DataList});
                return true;
            case Slot::Item:
                result.quotation_code_table->data->emplace_back();
                stack_.push_back({object ? K::ItemObject : K::ItemArray});
                return true;
            case Slot::Text:
                return fail(util::invalid_type(shape, "a string"));
        }
        return false;
    }
};

}  // namespace

std::expected<SuggestResponse, std::string> read_suggest_response(std::string_view body) {
    // nlohmann skips a leading byte-order mark; the reply format has none.
    if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
    // Checked on the raw bytes before parsing, so a body nested too deep never grows the frame
    // stack.
    if (util::json_too_deep(body)) return std::unexpected(util::json_depth_reason());
    Reader reader;
    try {
        // Parses strictly: anything but white space after the first value is an error.
        const bool ok = Json::sax_parse(body.begin(), body.end(), &reader);
        if (!ok) return std::unexpected(reader.error.value_or("malformed JSON"));
    } catch (const std::exception& e) {
        return std::unexpected(util::sanitize_utf8(e.what()));
    }
    return std::move(reader.result);
}

std::vector<SuggestItem> suggest_items(SuggestResponse response) {
    // A key that was missing and one given as null look the same here; both give an empty list.
    if (!response.quotation_code_table || !response.quotation_code_table->data) return {};
    return std::move(*response.quotation_code_table->data);
}

}  // namespace tw::market
