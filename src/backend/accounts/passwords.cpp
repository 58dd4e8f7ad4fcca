#include "backend/accounts/passwords.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include <vector>

namespace tw::backend::accounts {

namespace {

std::string hash_now(const std::string& password) {
    std::vector<char> out(crypto_pwhash_STRBYTES);
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), kPasswordOps, kPasswordMemory) != 0) return {};
    return std::string(out.data());
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        n += c >= 0xF0 ? 2 : 1;            // a four-byte sequence is a surrogate pair
    }
    return n;
}

PasswordHasher::PasswordHasher(unsigned threads) : pool_(threads == 0 ? 1 : threads) {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    dummy_ = hash_now(std::string(reinterpret_cast<char*>(random), sizeof random));
}

PasswordHasher::~PasswordHasher() { pool_.join(); }

boost::asio::awaitable<std::string> PasswordHasher::hash(std::string password) {
    auto work = [password = std::move(password)]() -> boost::asio::awaitable<std::string> { co_return hash_now(password); };
    co_return co_await boost::asio::co_spawn(pool_.get_executor(), std::move(work), boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> PasswordHasher::verify(std::string password, std::string hash) {
    const bool has_hash = !hash.empty();
    std::string against = has_hash ? std::move(hash) : dummy_;
    auto work = [password = std::move(password), against = std::move(against), has_hash]() -> boost::asio::awaitable<bool> {
        const bool ok = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
        co_return ok && has_hash;
    };
    co_return co_await boost::asio::co_spawn(pool_.get_executor(), std::move(work), boost::asio::use_awaitable);
}

}  // namespace tw::backend::accounts
