// The command table: readers in order with the first failure answering, one answer per call, failures of a throwing
// body, work after the answer, and unknown or repeated names.
#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "net/runtime.hpp"
#include "util/json_reader.hpp"

namespace tw::commands {
namespace {

// Keeps the answers as text in a list, so a second answer or none at all shows up in its size.
struct Answers {
    std::vector<std::string> seen;
    // The callback points back at this object, which must outlive the last answer.
    Answer answer() {
        return [this](Result r) { seen.push_back(r ? "ok " + r->dump() : "error " + r.error().dump()); };
    }
};

// Holds a table with three commands: one that echoes its arguments, one that throws on the calling
// thread and one that throws inside a task on the runtime.
class CommandTableTest : public ::testing::Test {
protected:
    CommandTableTest() {
        // The readers stand in the order of the body's parameters: a, then b, then the label of
        // the calling window. An absent b reaches the body as an empty optional and is echoed as
        // null.
        table.add("pair", reading(arg("a", util::read_string), opt("b", util::read_number), window_label)
                              .run_inline([](std::string a, std::optional<double> b, std::string window) -> Result {
                                  return Json{{"a", a}, {"b", b ? Json(*b) : Json(nullptr)}, {"window", window}};
                              }));
        table.add("throws", reading().run_inline([]() -> Result { throw std::runtime_error("boom"); }));
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would leave a plain function call instead of arising inside the
        // task.
        table.add("task_throws", reading(arg("n", util::read_u64)).run_task(runtime, [](std::uint64_t) -> Task<Result> {
            throw std::logic_error("deep");
            co_return Json(nullptr);
        }));
    }
    // Stops the runtime while the table still exists, since members are destroyed only after this
    // body has run.
    ~CommandTableTest() override { runtime.shutdown(); }

    // For commands that answer before dispatch returns: the answers live on this stack frame, so a
    // later answer would write to a dead object. A task command needs a promise instead, as in the
    // test of throwing bodies.
    std::string call(std::string command, Json args, bool raw_bytes = false) {
        Answers answers;
        EXPECT_TRUE(table.dispatch({std::move(command), std::move(args), raw_bytes, "ticker"}, answers.answer()));
        EXPECT_EQ(answers.seen.size(), 1u);
        return answers.seen.empty() ? "<none>" : answers.seen.front();
    }

    // Declared before the table so that it is built first and destroyed last; the table's task
    // command is registered with it.
    net::Runtime runtime{1, 1};
    CommandTable table;
};

TEST_F(CommandTableTest, ReadersRunInOrderAndTheFirstFailureAnswers) {
    struct Case {
        Json args;
        bool raw_bytes;
        std::string answer;
    };
    // In the third case a is missing and b has the wrong type, and the answer names a, the first
    // reader. In the last the object is just as empty as for a missing key, but the raw bytes flag
    // changes the message.
    const std::vector<Case> cases = {
        {Json{{"a", "x"}}, false, R"(ok {"a":"x","b":null,"window":"ticker"})"},
        {Json{{"a", "x"}, {"b", 2.5}}, false, R"(ok {"a":"x","b":2.5,"window":"ticker"})"},
        {Json{{"b", "not a number"}}, false,
         R"(error "invalid args `a` for command `pair`: command pair missing required key a")"},
        {Json{{"a", "x"}, {"b", "2"}}, false,
         R"(error "invalid args `b` for command `pair`: invalid type: string \"2\", expected f64")"},
        {Json::object(), true,
         R"(error "invalid args `a` for command `pair`: command pair expected a value for key a but the IPC call used a bytes payload")"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("pair", c.args, c.raw_bytes), c.answer) << c.args.dump();
}

TEST_F(CommandTableTest, AThrowingBodyAnswersWithTheInternalErrorText) {
    EXPECT_EQ(call("throws", Json::object()), R"(error "内部错误: boom")");

    // The task answers from the runtime, possibly after dispatch has returned, so the test waits
    // on a promise. The get() below also keeps done alive until the answer has come.
    std::promise<std::string> done;
    ASSERT_TRUE(table.dispatch({"task_throws", Json{{"n", 1}}},
                               [&done](Result r) { done.set_value(r ? "ok" : r.error().get<std::string>()); }));
    EXPECT_EQ(done.get_future().get(), "内部错误: deep");
}

// A body bound by the table: values given at registration come first (a reference parameter refers to the object
// itself, so the body sees later changes), the arguments named by key follow with the readers of their types.
struct Counter {
    std::int64_t total = 0;
    // Multiplies as double and drops any fraction before adding; without a scale the factor is 1.
    Result add(std::uint64_t n, std::optional<double> scale) {
        total += static_cast<std::int64_t>(static_cast<double>(n) * scale.value_or(1));
        return Json(total);
    }
};

// With upper set, each part shrinks to its first letter in upper case: "ab" and "cd" give "AC".
// That calls front(), so parts must not be empty.
Result joined(const std::string& prefix, std::vector<std::string> parts, bool upper) {
    std::string out = prefix;
    for (const auto& p : parts) out += upper ? std::string(1, static_cast<char>(std::toupper(p.front()))) : p;
    return Json(out);
}

TEST(CommandTable, KeysTakeTheReaderOfTheirParameterAndBoundValuesComeFirst) {
    Counter counter;
    std::string prefix = "to:";
    CommandTable table;
    // The object follows the member function, and n and scale then fill its parameters by their
    // types: a required u64 and an optional number.
    table.add("add", reading("n", "scale").run_inline(&Counter::add, counter));
    table.add("join", reading("parts", "upper").run_inline(joined, prefix));
    // Keys and ready-made readers can be mixed: flag gets the bool reader from its parameter,
    // while window_label is passed as it is.
    table.add("label", reading("flag", window_label).run_inline([](bool flag, std::string window) -> Result {
        return Json(window + (flag ? "+" : "-"));
    }));
    prefix = "at:";  // bound by reference: the body reads the object, not a copy

    struct Case {
        std::string command;
        Json args;
        std::string answer;
    };
    // The cases share one counter, so their order counts: 2 gives a total of 2, then 3 times 2
    // makes it 8. The two failing add calls never reach the body, which the check after the loop
    // confirms with 8. The error for -1 is built from the reader's own message, so this case tests
    // the text around it.
    const std::vector<Case> cases = {
        {"add", Json{{"n", 2}}, "ok 2"},
        {"add", Json{{"n", 3}, {"scale", 2}}, "ok 8"},
        {"add", Json{{"n", -1}},
         "error \"invalid args `n` for command `add`: " + util::read_u64(Json(-1)).error() + "\""},
        {"add", Json{{"n", 1}, {"scale", "x"}},
         R"(error "invalid args `scale` for command `add`: invalid type: string \"x\", expected f64")"},
        {"join", Json{{"parts", {"ab", "cd"}}, {"upper", false}}, R"(ok "at:abcd")"},
        {"join", Json{{"parts", {"ab", "cd"}}, {"upper", true}}, R"(ok "at:AC")"},
        {"join", Json{{"parts", {"ab", 1}}, {"upper", true}},
         R"(error "invalid args `parts` for command `join`: invalid type: integer `1`, expected a string")"},
        {"join", Json{{"parts", "ab"}, {"upper", true}},
         R"(error "invalid args `parts` for command `join`: invalid type: string \"ab\", expected a sequence")"},
        {"label", Json{{"flag", true}}, R"(ok "ticker+")"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        ASSERT_TRUE(table.dispatch({c.command, c.args, false, "ticker"}, [&seen](Result r) {
            seen.push_back(r ? "ok " + r->dump() : "error " + r.error().dump());
        }));
        // Comparing the whole list checks the text and that there was exactly one answer.
        EXPECT_EQ(seen, std::vector<std::string>{c.answer}) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(counter.total, 8);
}

TEST(CommandTable, WorkAfterTheAnswerRunsOnceTheAnswerIsGiven) {
    std::vector<std::string> order;
    CommandTable table;
    // The body returns its answer together with work to do afterwards. Both callbacks write to one
    // list, so that list shows which ran first.
    table.add("close", reading().run_inline(
                           [&order] { return AnswerThen(Json(nullptr), [&order] { order.push_back("closed"); }); }));
    ASSERT_TRUE(table.dispatch({"close"}, [&order](Result r) { order.push_back(r ? "answered" : "failed"); }));
    // Checked right after dispatch, so the follow-up work must have run by the time dispatch
    // returns.
    EXPECT_EQ(order, (std::vector<std::string>{"answered", "closed"}));
}

TEST(CommandTable, UnknownNamesAreNotAnsweredAndANameIsRegisteredOnce) {
    CommandTable table;
    table.add("one", reading().run_inline([]() -> Result { return Json(1); }));
    bool answered = false;
    // Names match by exact case: "One" is not "one". Dispatch then returns false and leaves the
    // callback uncalled, so the caller has to deal with the unknown name.
    EXPECT_FALSE(table.dispatch({"One"}, [&answered](Result) { answered = true; }));
    EXPECT_FALSE(answered);
    // A repeated name throws instead of replacing the first command, and the list of names still
    // holds one entry.
    EXPECT_THROW(table.add("one", reading().run_inline([]() -> Result { return Json(2); })), std::logic_error);
    EXPECT_EQ(table.names(), std::vector<std::string>{"one"});
    // The shown name is what follows the bar, without the plugin prefix.
    EXPECT_EQ((Call{"plugin:window|set_size"}.shown_name()), "set_size");
}

}  // namespace
}  // namespace tw::commands
