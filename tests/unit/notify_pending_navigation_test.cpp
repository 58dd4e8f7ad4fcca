/*
 * Exercises the bounded queue of notifications that wait to be opened. Records are queued by id,
 * listed without being removed, and taken out by acknowledging their id; when the queue is full
 * the oldest gives way. After the queue's lock is poisoned, each of these operations fails with
 * one shared message. Evictions and dropped records are reported through a line sink, which the
 * tests collect in memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/pending_navigation.hpp"

namespace tw::notify {
namespace {

// Only the id varies between records, so the tests show that the id alone decides what counts as a
// duplicate.
PendingNotificationNavigation record(std::string id) {
    return {std::move(id), "owner-1", "600519", "贵州茅台", "sh", 1700.5, -1.25, "2024-03-15T09:30:00+08:00"};
}

std::vector<std::string> ids(const NotificationNavigationState& state) {
    std::vector<std::string> out;
    // The list is kept in a named variable so that it outlives the loop over it. It is read
    // without a check, so this helper suits only a queue whose lock is not poisoned.
    const auto all = state.list();
    for (const auto& r : *all) out.push_back(r.notification_id);
    return out;
}

// Collects what the queue reports. The sink holds a pointer to this object, so Lines has to be
// declared before the queue that uses it.
struct Lines {
    std::vector<std::string> seen;
    LineSink sink() {
        // Copies the text, since a string_view does not own the characters it points to.
        return [this](std::string_view l) { seen.emplace_back(l); };
    }
};

TEST(PendingNavigationQueue, KeepsArrivalOrderAndDropsARepeatedId) {
    Lines lines;
    NotificationNavigationState state(lines.sink());
    EXPECT_EQ(state.enqueue(record("a")), NotificationNavigationState::Enqueued::added);
    EXPECT_EQ(state.enqueue(record("b")), NotificationNavigationState::Enqueued::added);
    auto again = record("a");
    // A different price shows which of the two records survives: the queue must still hold 1700.5.
    again.price = 1;
    EXPECT_EQ(state.enqueue(again), NotificationNavigationState::Enqueued::duplicate);
    EXPECT_EQ(ids(state), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(state.list()->front().price, 1700.5);  // the queued record keeps its place and content
    // Listing does not change the queue.
    EXPECT_EQ(ids(state), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(lines.seen.empty());
}

// The capacity is 64. The 65th record pushes out id-1, so the queue runs from id-2 to id-65 and
// its size stays the same.
TEST(PendingNavigationQueue, The65thRecordEvictsTheOldestWithOneLine) {
    Lines lines;
    NotificationNavigationState state(lines.sink());
    for (int i = 1; i <= 64; ++i) ASSERT_TRUE(state.enqueue(record("id-" + std::to_string(i))));
    EXPECT_TRUE(lines.seen.empty());
    ASSERT_TRUE(state.enqueue(record("id-65")));
    EXPECT_EQ(lines.seen, (std::vector<std::string>{"[notification] evicted oldest pending navigation id-1"}));
    const auto now = ids(state);
    ASSERT_EQ(now.size(), PENDING_NAVIGATION_CAPACITY);
    EXPECT_EQ(now.front(), "id-2");
    EXPECT_EQ(now.back(), "id-65");
    // A duplicate of a queued id on a full queue evicts nothing.
    EXPECT_EQ(state.enqueue(record("id-30")), NotificationNavigationState::Enqueued::duplicate);
    // Still the single line from before: the duplicate is recognised before room is made,
    // otherwise id-2 would have been lost for nothing.
    EXPECT_EQ(lines.seen.size(), 1u);
}

// Acknowledging is idempotent: an unknown or already removed id succeeds and leaves the queue
// alone, so a caller may repeat the call.
TEST(PendingNavigationQueue, AcknowledgeRemovesTheOldestExactMatchOnly) {
    NotificationNavigationState state([](std::string_view) {});
    for (const char* id : {"x", "y", "z"}) ASSERT_TRUE(state.enqueue(record(id)));
    EXPECT_TRUE(state.acknowledge("Y"));  // exact bytes: no match, still success
    EXPECT_TRUE(state.acknowledge("y "));
    EXPECT_EQ(ids(state), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(state.acknowledge("y"));
    EXPECT_TRUE(state.acknowledge("y"));  // twice: succeeds, removes nothing more
    EXPECT_EQ(ids(state), (std::vector<std::string>{"x", "z"}));
}

// enqueue both fails and writes a line, while list and acknowledge only return the error, even for
// a record queued before the poisoning.
TEST(PendingNavigationQueue, APoisonedLockDropsRecordsWithOneLineAndFailsListAndAcknowledge) {
    Lines lines;
    NotificationNavigationState state(lines.sink());
    ASSERT_TRUE(state.enqueue(record("kept")));
    state.poison();
    EXPECT_FALSE(state.enqueue(record("dropped")));
    EXPECT_EQ(lines.seen,
              (std::vector<std::string>{
                  "[notification] pending navigation lock poisoned: poisoned lock: another task failed inside"}));
    // The same text as the reported line without its "[notification] " tag.
    const std::string failure = "pending navigation lock poisoned: poisoned lock: another task failed inside";
    EXPECT_EQ(state.list().error(), failure);
    EXPECT_EQ(state.acknowledge("kept").error(), failure);
    EXPECT_EQ(poisoned_queue_error(), failure);
}

// The dumped text is compared as a whole, so the order of the keys and the form of the numbers
// count too.
TEST(PendingNavigationQueue, RecordJsonKeysInOrderWithNullChangePercent) {
    auto r = record("tidewell-alert-1-2-3");
    EXPECT_EQ(to_json(r).dump(),
              R"({"notificationId":"tidewell-alert-1-2-3","ownerUserId":"owner-1","code":"600519","name":"贵州茅台",)"
              R"("market":"sh","price":1700.5,"changePercent":-1.25,"triggeredAt":"2024-03-15T09:30:00+08:00"})");
    r.change_percent.reset();
    EXPECT_TRUE(to_json(r)["changePercent"].is_null());
}

}  // namespace
}  // namespace tw::notify
