#pragma once
// The JSON form of a record described with BOOST_DESCRIBE_STRUCT (or BOOST_DESCRIBE_CLASS in a class template): an
// object with one key per described member, in the order of the description, each key the member's name in
// camelCase ("change_percent" -> "changePercent"). Values by member type:
//   double                  a number; NaN and the infinities as null
//   std::optional<T>        null when absent, else as T
//   std::vector<T>          a list, each element as T
//   described record        a nested object, written the same way
//   std::nullptr_t          null (a key that is always null)
//   anything else           what Json(value) gives: texts, booleans, integers as integers, records with their own
//                           to_json
// The same field list reads a record back: record_field_rules and read_described.
// Records are described where they are declared (this header brings the macros). A namespace that holds described
// records brings `util::to_json` in with a using-declaration, so `Json j = record;` and lists of records find it.
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cmath>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/json_reader.hpp"

namespace tw::util {

template <class T>
concept DescribedRecord = boost::describe::has_describe_members<T>::value;

// "cash_dividend_per_10_shares" -> "cashDividendPer10Shares": each "_" dropped and the letter after it upper-cased.
std::string camel_case_key(std::string_view member_name);

namespace detail {

template <class T>
using record_members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

// The keys of a record type, worked out once.
template <class T>
const std::vector<std::string>& record_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        boost::mp11::mp_for_each<record_members<T>>([&](auto member) { out.push_back(camel_case_key(member.name)); });
        return out;
    }();
    return keys;
}

}  // namespace detail

template <class T>
Json field_json(const T& value);

template <DescribedRecord T>
Json record_json(const T& record) {
    Json j = Json::object();
    auto& members = *j.get_ptr<Json::object_t*>();
    const auto& keys = detail::record_keys<T>();
    members.reserve(keys.size());
    std::size_t i = 0;
    // Keys are the distinct member names: appended in order, no lookup.
    boost::mp11::mp_for_each<detail::record_members<T>>(
        [&](auto member) { members.emplace_back(keys[i++], field_json(record.*member.pointer)); });
    return j;
}

template <class T>
Json field_json(const T& value) {
    if constexpr (std::is_same_v<T, double>) {
        return std::isfinite(value) ? Json(value) : Json(nullptr);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return Json(nullptr);
    } else if constexpr (detail::is_optional<T>) {
        return value ? field_json(*value) : Json(nullptr);
    } else if constexpr (detail::is_vector<T>) {
        Json list = Json::array();
        auto& items = *list.get_ptr<Json::array_t*>();
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(field_json(item));
        return list;
    } else if constexpr (DescribedRecord<T>) {
        return record_json(value);
    } else {
        return Json(value);
    }
}

template <DescribedRecord T>
void to_json(Json& j, const T& record) {
    j = record_json(record);
}

// The reading rules of a described record for util::read_record: each key, required unless the member is optional.
template <DescribedRecord T>
std::span<const FieldRule> record_field_rules() {
    static const std::vector<FieldRule> rules = [] {
        std::vector<FieldRule> out;
        const auto& keys = detail::record_keys<T>();
        std::size_t i = 0;
        boost::mp11::mp_for_each<detail::record_members<T>>([&](auto member) {
            using Member = std::remove_cvref_t<decltype(std::declval<T&>().*member.pointer)>;
            out.push_back(FieldRule{keys[i++], !detail::is_optional<Member>});
        });
        return out;
    }();
    return rules;
}

// Reads a described record through util::read_record with its rules, named record_name in failures ("AssetKey").
// read_value(json, member) stores one member (it takes every member type of the record) and returns the failure's
// text or nothing.
template <DescribedRecord T, class ReadValue>
std::expected<T, std::string> read_described(const Json& value, std::string_view record_name, ReadValue&& read_value) {
    T record;
    auto err =
        read_record(value, record_name, record_field_rules<T>(), [&](std::size_t index, const Json& member_value) {
            std::optional<std::string> failure;
            std::size_t i = 0;
            boost::mp11::mp_for_each<detail::record_members<T>>([&](auto member) {
                if (i++ == index) failure = read_value(member_value, record.*member.pointer);
            });
            return failure;
        });
    if (err) return std::unexpected(std::move(*err));
    return record;
}

}  // namespace tw::util
