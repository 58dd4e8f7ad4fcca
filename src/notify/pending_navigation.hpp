#pragma once
// The queue of clicked alert toasts that the interface has not acknowledged yet.
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tw::notify {

struct PendingNotificationNavigation {
    std::string notification_id;
    std::string owner_user_id;
    std::string code;
    std::string name;
    std::string market;
    double price = 0;
    std::optional<double> change_percent;
    std::string triggered_at;
};

class NotificationNavigationState {
public:
    std::mutex mutex;
    std::deque<PendingNotificationNavigation> queue;  // guarded by mutex
    bool poisoned = false;                            // guarded by mutex
};

}  // namespace tw::notify
