/*
 * Turns the record a page sends into a PendingNotificationNavigation, turns records back into
 * JSON, and keeps them in a bounded queue until they are acknowledged. The bodies of enqueue, list
 * and acknowledge run through locked(), which refuses work once the queue is poisoned and poisons
 * it when a body throws. Ids stay unique because enqueue looks for the id before it appends. Log
 * lines leave through the sink only after the mutex is released, so a slow sink does not hold up
 * other callers.
 */
#include "notify/pending_navigation.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>

#include "commands/args.hpp"
#include "util/json_reader.hpp"

namespace tw::notify {

using commands::store;

std::expected<PendingNotificationNavigation, std::string> read_alert_navigation(const Json& value) {
    // The position of a name here is its case number in the switch below, so both must change
    // together: "price" is the fifth entry and is handled by case 4. notificationId is not read,
    // so notification_id stays empty in the result.
    static constexpr std::array<util::FieldRule, 7> fields{{{"ownerUserId", true},
                                                            {"code", true},
                                                            {"name", true},
                                                            {"market", true},
                                                            {"price", true},
                                                            {"changePercent", false},
                                                            {"triggeredAt", true}}};
    PendingNotificationNavigation out;
    auto err = util::read_record(value, "AlertNotificationNavigation", fields, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0:
                return store(out.owner_user_id, util::read_string(v));
            case 1:
                return store(out.code, util::read_string(v));
            case 2:
                return store(out.name, util::read_string(v));
            case 3:
                return store(out.market, util::read_string(v));
            case 4:
                return store(out.price, util::read_number(v));
            case 5:
                return store(out.change_percent, util::read_number(v));
            default:
                return store(out.triggered_at, util::read_string(v));
        }
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

Json to_json(const PendingNotificationNavigation& r) {
    Json j = Json::object();
    j["notificationId"] = r.notification_id;
    j["ownerUserId"] = r.owner_user_id;
    j["code"] = r.code;
    j["name"] = r.name;
    j["market"] = r.market;
    j["price"] = r.price;
    // An absent change is written as null, so the key is present in either case.
    j["changePercent"] = r.change_percent ? Json(*r.change_percent) : Json(nullptr);
    j["triggeredAt"] = r.triggered_at;
    return j;
}

// Text and line break go out in one fwrite call, so lines from different threads do not mix in the
// middle. The explicit size matters because a string_view need not end in a null character.
void write_error_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string poisoned_queue_error() { return "pending navigation lock poisoned: " + std::string(kPoisonedLockText); }

// The flag is read after the mutex is taken, and the catch block sets it while the guard still
// holds the mutex. The void branch exists because f() then has no value to return. The method is
// const so that list() can use it, hence the mutable mutex and flag.
template <class F>
auto NotificationNavigationState::locked(F&& f) const -> std::expected<decltype(f()), std::string> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            return {};
        } else {
            return f();
        }
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

std::expected<NotificationNavigationState::Enqueued, std::string> NotificationNavigationState::enqueue(
    PendingNotificationNavigation record) {
    std::vector<std::string> evicted;
    auto result = locked([&] {
        // The duplicate check comes before the eviction, so a repeated id costs a full queue
        // nothing.
        const bool queued = std::ranges::any_of(queue_, [&](const PendingNotificationNavigation& r) {
            return r.notification_id == record.notification_id;
        });
        if (queued) return Enqueued::duplicate;
        // With 64 records queued, the front one goes and the append below brings the size back to
        // 64.
        while (queue_.size() >= PENDING_NAVIGATION_CAPACITY) {
            evicted.push_back(std::move(queue_.front().notification_id));
            queue_.pop_front();
        }
        queue_.push_back(std::move(record));
        return Enqueued::added;
    });
    // Written after unlocking; the lines keep their order.
    for (const auto& id : evicted) lines_("[notification] evicted oldest pending navigation " + id);
    if (!result) lines_("[notification] pending navigation lock poisoned: " + result.error());
    return result;
}

std::expected<std::vector<PendingNotificationNavigation>, std::string> NotificationNavigationState::list() const {
    auto result = locked([&] { return std::vector<PendingNotificationNavigation>(queue_.begin(), queue_.end()); });
    if (!result) return std::unexpected(poisoned_queue_error());
    return result;
}

std::expected<void, std::string> NotificationNavigationState::acknowledge(std::string_view notification_id) {
    auto result = locked([&] {
        // The search starts at the oldest record and the comparison is exact.
        const auto it = std::ranges::find(queue_, notification_id, &PendingNotificationNavigation::notification_id);
        if (it != queue_.end()) queue_.erase(it);
    });
    if (!result) return std::unexpected(poisoned_queue_error());
    return {};
}

// Takes the mutex directly, so a repeated call is harmless; records already queued stay in memory
// but can no longer be reached.
void NotificationNavigationState::poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
}

}  // namespace tw::notify
