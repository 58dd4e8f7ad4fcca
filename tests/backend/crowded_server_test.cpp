// The backend on both engines while slow clients from many addresses crowd it: another client's requests are still
// answered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend_harness.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Connections from 127.0.0.2 on, `per_address` from each address, each sending its request at a crawl: half of them a
// header line a second, the others a whole header and then a body at 20 bytes a second. A connection the server
// closes is opened again after a short pause, so the crowd keeps pressing until it is stopped.
class SlowCrowd {
public:
    SlowCrowd(std::uint16_t port, int addresses, int per_address) : port_(port) {
        for (int a = 0; a < addresses; ++a)
            for (int k = 0; k < per_address; ++k) slots_.push_back(Slot{.address = a, .body = k % 2 == 1});
        thread_ = std::thread([this] { run(); });
    }
    ~SlowCrowd() {
        stop_ = true;
        thread_.join();
        for (auto& s : slots_)
            if (s.fd >= 0) ::close(s.fd);
    }
    SlowCrowd(const SlowCrowd&) = delete;
    SlowCrowd& operator=(const SlowCrowd&) = delete;

    int connects() const { return connects_; }

private:
    struct Slot {
        int address = 0;
        bool body = false;  // a slow body after a whole header, else a slow header
        int fd = -1;
        int step = 0;
        SteadyClock::time_point next{};
    };

    void open(Slot& s, SteadyClock::time_point now) {
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<unsigned>(s.address));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            drop(s, now);
            return;
        }
        ++connects_;
        s.step = 0;
        s.next = now;
    }
    void drop(Slot& s, SteadyClock::time_point now) {
        ::close(s.fd);
        s.fd = -1;
        s.next = now + 100ms;
    }
    // The next piece of the slot's request.
    std::string piece(const Slot& s) const {
        if (s.step == 0 && s.body)
            return "POST /api/analytics/collect HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                   "Content-Length: 10000\r\n\r\n";
        if (s.step == 0) return "POST /api/analytics/collect HTTP/1.1\r\nHost: x\r\n";
        if (s.body) return std::string(20, ' ');
        return "X-Slow-" + std::to_string(s.step) + ": 1\r\n";
    }
    void run() {
        std::vector<pollfd> polled;
        std::vector<Slot*> owners;
        while (!stop_) {
            const auto now = SteadyClock::now();
            polled.clear();
            owners.clear();
            for (auto& s : slots_) {
                if (s.fd < 0 && now >= s.next) open(s, now);
                if (s.fd < 0) continue;
                if (now >= s.next) {
                    const auto text = piece(s);
                    const auto sent = ::send(s.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent == static_cast<ssize_t>(text.size())) {
                        ++s.step;
                        s.next = now + 1s;
                    } else if (sent < 0 && errno != EAGAIN && errno != ENOTCONN) {
                        drop(s, now);
                        continue;
                    }
                }
                polled.push_back(pollfd{s.fd, POLLIN, 0});
                owners.push_back(&s);
            }
            ::poll(polled.data(), polled.size(), 20);
            // Anything from the server (a refusal, the end of the connection) ends the slot's connection.
            for (std::size_t i = 0; i < polled.size(); ++i)
                if (polled[i].revents != 0) drop(*owners[i], SteadyClock::now());
        }
    }

    const std::uint16_t port_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connects_{0};
    std::thread thread_;
};

class CrowdedServer : public BackendTest {};

TEST_P(CrowdedServer, SlowClientsFromManyAddressesLeaveRoomForOthers) {
    constexpr std::size_t kCeiling = 512;
    backend::ServerOptions options;
    options.max_connections = kCeiling;
    options.max_connections_per_address = 64;
    stop();
    start(options);
    const auto token = sign_in("13800000001");

    // 24 addresses at their cap of 64 slow connections: three times the server's ceiling.
    SlowCrowd crowd(port(), 24, 64);
    const auto& server = backend().server();
    for (int i = 0; i < 500 && server.connections() < kCeiling * 9 / 10; ++i) std::this_thread::sleep_for(10ms);

    // One client polls, on a kept-alive connection and on new ones in turn, with short pauses between.
    HttpConnection kept(port());
    const std::vector<std::pair<std::string, std::string>> bearer{{"Authorization", "Bearer " + token}};
    constexpr int kRequests = 200;
    int answered = 0;
    std::size_t peak = 0;
    for (int i = 0; i < kRequests; ++i) {
        const auto r = i % 2 == 0 ? kept.call("GET", "/api/messages/unread-count", std::nullopt, bearer)
                                  : http(port(), "GET", "/api/messages/unread-count", std::nullopt, token);
        if (r.status == 200) ++answered;
        peak = std::max(peak, server.connections());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(answered * 100, kRequests * 99) << answered << " of " << kRequests << " answered";
    // The crowd did fill the server and kept coming back.
    EXPECT_GE(peak, kCeiling * 9 / 10);
    EXPECT_GT(crowd.connects(), 24 * 64);
}

INSTANTIATE_TEST_SUITE_P(Engines, CrowdedServer, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         engine_label);

}  // namespace
}  // namespace tw::test
