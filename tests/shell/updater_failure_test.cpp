// The updater's wording of a failed transfer: the interface's classifier reads "network" from each, and none
// carries the client's own text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/plugins/updater/updater.hpp"

namespace {

using K = tw::net::FetchErrorKind;

TEST(UpdaterFailureText, EachKindHasItsWording) {
    struct Case {
        K kind;
        std::string want;
    };
    // All but one wording is fixed. Only Status shows the number that the error carries, although
    // the loop gives 502 to the other kinds as well.
    const std::vector<Case> cases = {
        {K::Timeout, "network error: the update server did not answer in time"},
        {K::ReadTimeout, "network error: the update server did not answer in time"},
        {K::Request, "network error: could not reach the update server"},
        {K::Parse, "network error: could not reach the update server"},
        {K::Status, "network error: the update server answered HTTP 502"},
        {K::Read, "network error: the download broke off"},
        {K::TooLarge, "network error: the download broke off"},
        {K::Cancelled, "network error: the transfer was cancelled"},
        {K::ReadCancelled, "network error: the transfer was cancelled"},
    };
    for (const auto& c : cases) {
        // The message imitates a transport library's text, with a URL in it. Comparing the whole
        // result shows that none of it gets through.
        const tw::net::FetchError e{c.kind, 502, "Empty reply from server for url (https://h/latest.json)"};
        // The kind is printed as a number, its position in the enum, to tell which row failed
        // where two rows expect the same text.
        EXPECT_EQ(tw::shell::plugins::network_failure_text(e), c.want) << static_cast<int>(c.kind);
    }
}

}  // namespace
