#pragma once
// The operator's messages to users (kind "group" or "notice"): listed newest first in pages, counted while unread,
// marked read by their user. A new account gets one welcome notice, written by the database in the transaction
// that creates the user, whichever route or process creates it.
#include <optional>
#include <string>

#include "backend/core/family.hpp"

namespace tw::backend::messages {

Family family();

struct NewMessage {
    std::string kind;  // "group" or "notice"
    std::string title;
    std::string body;
    std::optional<std::string> link_url;  // kept only when it is an http(s) URL
    std::optional<std::string> user_id;   // none: every user
};

// Stores the message for its user or for every user; gives the number of users it went to.
long long post_message(store::Sql& sql, const NewMessage& message, std::int64_t now_ms);

// Whether the text is an absolute http or https URL with a host.
bool is_web_url(const std::string& text);

}  // namespace tw::backend::messages
