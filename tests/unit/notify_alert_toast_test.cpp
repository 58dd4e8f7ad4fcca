/*
 * Checks the two steps that prepare an alert notification: making an id that is unique within the
 * process, and validating the navigation data to be stored under it. check_alert_navigation takes
 * that data and an id, then returns either a finished record or the message of the first field
 * that fails. The validation tests start from the record of valid() and change it, so a failure
 * points to the changed field.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>

#include "notify/alert_toast.hpp"
#include "notify/notification_id.hpp"

namespace tw::notify {
namespace {

using AlertNotificationNavigation = PendingNotificationNavigation;

// A request that passes each check; change_percent is left unset to show that it is optional. The
// notification id is handed to check_alert_navigation as a separate argument.
AlertNotificationNavigation valid() {
    return {"", "owner-1", "600519", "贵州茅台", "sh", 1700.5, std::nullopt, "2024-03-15T09:30:00+08:00"};
}

// An id is a fixed prefix, the process id, the time in milliseconds and a sequence number, joined
// by dashes.
TEST(NotificationId, FormatAndProcessWideSequence) {
    EXPECT_EQ(format_notification_id(4242, 1710466200123, 1), "tidewell-alert-4242-1710466200123-1");
    // The largest 64-bit value has to print unsigned; read as signed it would come out as -1.
    EXPECT_EQ(format_notification_id(1, 0, 18446744073709551615ull), "tidewell-alert-1-0-18446744073709551615");

    // The counter is shared by the whole process, so other tests may already have moved it. The
    // expectations are relative to this reading and need no other thread to make ids meanwhile.
    const auto seq = ALERT_NOTIFICATION_SEQ.load();
    // This reading and the one after the calls bracket the id's time, both cut to whole
    // milliseconds like the id.
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto first = make_notification_id();
    const auto second = make_notification_id();
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string prefix = "tidewell-alert-" + std::to_string(getpid()) + "-";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    // What is left reads "milliseconds-sequence"; the first dash divides the two.
    const auto rest = first.substr(prefix.size());
    const auto dash = rest.find('-');
    const auto ms = std::stoll(rest.substr(0, dash));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    // The first id carries the counter's value from before the increment, the second one more, and
    // two calls move the counter by two.
    EXPECT_EQ(rest.substr(dash + 1), std::to_string(seq));
    EXPECT_TRUE(second.ends_with("-" + std::to_string(seq + 1))) << second;
    EXPECT_EQ(ALERT_NOTIFICATION_SEQ.load(), seq + 2);
}

TEST(AlertNavigationChecks, EachFieldInOrder) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(AlertNotificationNavigation&);
        const char* error;  // nullptr: accepted
    };
    // Owner and name are measured after trimming: 128 letters within a tab and an ideographic
    // space pass, 129 letters fail. The code is not trimmed, so "600519 " is refused. Rows on both
    // sides of a limit pin it, as with names of 160 and 161 bytes. The long triggeredAt is 11
    // characters of date and T plus 54 zeros, 65 bytes in all.
    const Case cases[] = {
        {"valid", [](AlertNotificationNavigation&) {}, nullptr},
        {"owner of 129 letters", [](AlertNotificationNavigation& n) { n.owner_user_id = std::string(129, 'a'); },
         "invalid notification navigation ownerUserId"},
        {"owner of 128 letters in blanks",
         [](AlertNotificationNavigation& n) { n.owner_user_id = " \t" + std::string(128, 'a') + "\u3000"; }, nullptr},
        {"owner blank", [](AlertNotificationNavigation& n) { n.owner_user_id = " \u00a0 "; },
         "invalid notification navigation ownerUserId"},
        {"code of five digits", [](AlertNotificationNavigation& n) { n.code = "60051"; },
         "invalid notification navigation code"},
        {"code with a trailing blank", [](AlertNotificationNavigation& n) { n.code = "600519 "; },
         "invalid notification navigation code"},
        {"code with a letter", [](AlertNotificationNavigation& n) { n.code = "60051a"; },
         "invalid notification navigation code"},
        {"name blank", [](AlertNotificationNavigation& n) { n.name = "  "; }, "invalid notification navigation name"},
        {"name of 161 bytes", [](AlertNotificationNavigation& n) { n.name = std::string(161, 'n'); },
         "invalid notification navigation name"},
        {"name of 160 bytes", [](AlertNotificationNavigation& n) { n.name = std::string(160, 'n'); }, nullptr},
        {"market upper case", [](AlertNotificationNavigation& n) { n.market = "SH"; },
         "invalid notification navigation market"},
        {"market hk", [](AlertNotificationNavigation& n) { n.market = "hk"; },
         "invalid notification navigation market"},
        {"market bj", [](AlertNotificationNavigation& n) { n.market = "bj"; }, nullptr},
        {"price 0", [](AlertNotificationNavigation& n) { n.price = 0; }, "invalid notification navigation price"},
        {"price negative", [](AlertNotificationNavigation& n) { n.price = -3; },
         "invalid notification navigation price"},
        {"price infinite", [](AlertNotificationNavigation& n) { n.price = HUGE_VAL; },
         "invalid notification navigation price"},
        {"changePercent negative", [](AlertNotificationNavigation& n) { n.change_percent = -9.99; }, nullptr},
        {"changePercent NaN", [](AlertNotificationNavigation& n) { n.change_percent = std::nan(""); },
         "invalid notification navigation changePercent"},
        {"triggeredAt only a date", [](AlertNotificationNavigation& n) { n.triggered_at = "2024-03-15"; },
         "invalid notification navigation triggeredAt"},
        {"triggeredAt of 65 bytes",
         [](AlertNotificationNavigation& n) { n.triggered_at = "2024-03-15T" + std::string(54, '0'); },
         "invalid notification navigation triggeredAt"},
        {"triggeredAt lower-case t", [](AlertNotificationNavigation& n) { n.triggered_at = "2024-03-15t09:30"; },
         "invalid notification navigation triggeredAt"},
        {"the first failing check wins",
         [](AlertNotificationNavigation& n) {
             // Both fields are now invalid, and the message must name the code because it is
             // checked before the price.
             n.code = "1";
             n.price = 0;
         },
         "invalid notification navigation code"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps one row's change from leaking into the next.
        auto n = valid();
        c.change(n);
        const auto r = check_alert_navigation(n, "id-1");
        if (c.error) {
            // Leaves the test if the check passed, because the next line reads an error that would
            // then not exist.
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        } else {
            EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
        }
    }
}

// Trimming covers line breaks and the ideographic space as well as plain blanks, and the trimmed
// text is what gets stored. The other fields must arrive unchanged, and the id is the one passed
// in.
TEST(AlertNavigationChecks, TheRecordHoldsTrimmedOwnerAndNameAndTheRestAsGiven) {
    auto n = valid();
    n.owner_user_id = "  owner-9\n";
    n.name = "\u3000贵州茅台 ";
    n.change_percent = 2.5;
    const auto r = check_alert_navigation(n, "tidewell-alert-1-2-3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->notification_id, "tidewell-alert-1-2-3");
    EXPECT_EQ(r->owner_user_id, "owner-9");
    EXPECT_EQ(r->name, "贵州茅台");
    EXPECT_EQ(r->code, "600519");
    EXPECT_EQ(r->market, "sh");
    EXPECT_EQ(r->price, 1700.5);
    EXPECT_EQ(r->change_percent, 2.5);
    EXPECT_EQ(r->triggered_at, "2024-03-15T09:30:00+08:00");
}

}  // namespace
}  // namespace tw::notify
