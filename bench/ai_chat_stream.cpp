// The assistant's stream: how much the backend adds between the model's chunks and the client's deltas, against a
// client reading the same loopback model directly in the same run (interleaved, medians), and 64 streams at once
// checked for lost or reordered deltas.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "backend/core/sessions.hpp"
#include "util/json.hpp"
#include "util/json_dump.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The reader's checks count against this number too: a round passes with exactly this many pieces,
// and each missing one adds to the lost count.
constexpr int kPieces = 40;
// With 40 pieces this makes at least 80 ms of pacing per stream, the figure printed beside the
// wall time of the concurrent run.
constexpr auto kSpacing = std::chrono::milliseconds(2);

// A model that writes kPieces chunks kSpacing apart on every connection, one event per chunk, and notes when it
// wrote each one (of the latest stream).
class PacedModel {
public:
    // Port 0 lets the system pick a free port, which url() reads back. The thread starts in the
    // body, not in the initializer list, because accept() uses members declared after thread_.
    PacedModel() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { accept(); });
    }
    // The acceptor thread sits in a blocking accept, so the flag is set first and a throwaway
    // connection then wakes it. It must be joined before the streams_ loop, since it is the thread
    // that appends to that vector.
    ~PacedModel() {
        stopping_ = true;
        boost::system::error_code ec;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
        for (auto& t : streams_) t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1"; }
    std::vector<Clock::time_point> last_sent() {
        std::lock_guard lock(mu_);
        return sent_;
    }

private:
    void accept() {
        while (!stopping_) {
            tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec || stopping_) return;
            // The lambda is mutable because the socket is moved out of its capture. Finished
            // threads stay in streams_ until the destructor joins them.
            streams_.emplace_back([this, s = std::move(s)]() mutable { serve(std::move(s)); });
        }
    }
    void serve(tcp::socket s) {
        boost::system::error_code ec;
        std::string in;
        // read_until may read beyond the blank line, so the buffer can already hold part of the
        // body. head_end counts the bytes up to and including the blank line, which makes head_end
        // + length the size to wait for.
        const auto head_end = asio::read_until(s, asio::dynamic_buffer(in), "\r\n\r\n", ec);
        if (ec) return;
        std::size_t length = 0;
        // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
        // digits. Without the header the length stays 0 and no body is awaited.
        if (auto p = in.find("Content-Length: "); p != std::string::npos) length = std::stoul(in.substr(p + 16));
        while (in.size() < head_end + length) {
            char buf[4096];
            const auto n = s.read_some(asio::buffer(buf), ec);
            if (ec) return;
            in.append(buf, n);
        }
        asio::write(s,
                    asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")),
                    ec);
        std::vector<Clock::time_point> sent;
        // Frames one event as one HTTP chunk: the size in hex, the event, a line break. An event
        // of 60 bytes goes out as "3c", CRLF, the 60 bytes, CRLF.
        auto chunk = [&](const std::string& event) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", event.size());
            const std::string frame = size + event + "\r\n";
            // The time is taken before the write, so the cost of the write itself counts towards
            // the measured delay on both paths.
            sent.push_back(Clock::now());
            asio::write(s, asio::buffer(frame), ec);
        };
        // A failed write, such as after the client hung up, ends the loop early instead of pacing
        // through the remaining pieces.
        for (int i = 0; i < kPieces && !ec; ++i) {
            tw::Json c{
                {"choices", tw::Json::array({tw::Json{
                                {"index", 0}, {"delta", tw::Json{{"content", "p" + std::to_string(i) + ";"}}}}})}};
            // The text carries its own index ("p0;", "p1;" and so on), which is what lets the
            // client recognise a piece that is missing or out of place.
            chunk("data: " + tw::util::dump_json(c) + "\n\n");
            std::this_thread::sleep_for(kSpacing);
        }
        // The stop event and [DONE] share one chunk and so add one timestamp: 41 after a full
        // stream, cut back to 40 below so that the entries pair with the pieces.
        if (!ec)
            chunk("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n");
        asio::write(s, asio::buffer(std::string("0\r\n\r\n")), ec);
        sent.pop_back();  // the end events are no piece
        std::lock_guard lock(mu_);
        // Stored once the last write is done, so a client may see the end of its stream slightly
        // before this is updated. When streams overlap, the last one to finish wins.
        sent_ = std::move(sent);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> streams_;
    std::atomic<bool> stopping_{false};
    // Guards sent_, which the stream threads replace while main copies it.
    std::mutex mu_;
    std::vector<Clock::time_point> sent_;
};

// pieces and at run in parallel: at[i] is the arrival time of pieces[i], so both must be pushed
// together.
struct Read {
    std::vector<std::string> pieces;    // the pieces, in arrival order
    std::vector<Clock::time_point> at;  // when each arrived
    bool completed = false;
};

// POSTs the body and reads the event stream, noting when each piece's event ended. `model` reads the model's own
// chunks (choices[0].delta.content), otherwise the backend's {"delta"} events.
Read stream(std::uint16_t port, const std::string& path, const std::string& body, const std::string& token,
            bool model) {
    // Each call has its own io_context and blocking socket and shares nothing with other calls,
    // which lets the concurrent part run it from 64 threads.
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    s.set_option(tcp::no_delay(true));
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    asio::write(s, asio::buffer(head));
    Read out;
    std::string buf;
    // Everything before scan has been handled. An event whose blank line has not arrived yet
    // leaves scan where it is and is searched for again after the next read.
    std::size_t scan = 0;
    char tmp[16384];
    for (;;) {
        boost::system::error_code ec;
        const auto n = s.read_some(asio::buffer(tmp), ec);
        // One time per read, taken before any parsing: pieces that arrive in the same read share
        // it, and the parsing time stays out of the figures.
        const auto now = Clock::now();
        if (ec) break;
        buf.append(tmp, n);
        for (;;) {
            const auto start = buf.find("data: ", scan);
            if (start == std::string::npos) break;
            const auto end = buf.find("\n\n", start);
            if (end == std::string::npos) break;
            scan = end + 2;
            const std::string data = buf.substr(start + 6, end - start - 6);
            if (data == "[DONE]") continue;
            tw::Json e = tw::Json::parse(data, nullptr, false);
            if (model) {
                const auto& d = e["choices"][0]["delta"];
                // The model's closing event has an empty delta and is skipped here, so it does not
                // count as a piece.
                if (d.contains("content")) {
                    out.pieces.push_back(d["content"]);
                    out.at.push_back(now);
                }
            } else if (e.contains("delta")) {
                out.pieces.push_back(e["delta"]);
                out.at.push_back(now);
            } else if (e.contains("done")) {
                out.completed = true;
            }
        }
        // Leaves on the backend's done event without waiting for the connection to close, since
        // the request does not ask for that. The direct read ends when the model closes the
        // socket.
        if (out.completed) break;
    }
    return out;
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// 30 samples give index 15. No samples give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    // Declared before the backend so that it is destroyed after it; the backend's model URL points
    // here.
    PacedModel model;
    const auto folder = std::filesystem::temp_directory_path() / ("tidewell-bench-ai-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    tw::backend::BackendOptions options;
    options.database = "sqlite:" + (folder / "bench.sqlite").string();
    options.storage.create = true;
    options.server.threads = 2;
    options.model.url = model.url();
    options.model.name = "paced";
    // One user asks all 33 questions of the measured part back to back, so the limits are raised
    // far beyond that.
    options.assistant.questions_per_minute = 1'000'000;
    options.assistant.questions_per_day = 1'000'000;
    auto started = tw::backend::Backend::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "backend: %s\n", started.error().c_str());
        return 1;
    }
    auto& backend = **started;
    // Writes the user and an hour's session straight into the database and returns the token. n
    // keeps the phone numbers apart: 0 gives 13900001000, 64 gives 13900001064.
    auto sign_in = [&](int n) {
        auto work = [n](tw::backend::store::Sql& sql) {
            const std::string id = tw::backend::new_user_id();
            const std::string phone = "1390000" + std::to_string(1000 + n);
            const long long now = tw::backend::system_now_ms() / 1000;
            sql.session << "INSERT INTO users (id, phone, created_at) VALUES (:i, :p, :c)", soci::use(id),
                soci::use(phone), soci::use(now);
            return tw::backend::open_session(sql, id, "bench", now, now + 3600);
        };
        return backend.database().run_now(work).value();
    };
    const std::string token = sign_in(0);
    const std::string ask = R"({"message":"今天大盘怎么样"})";
    const std::string direct_body = R"({"model":"paced","stream":true,"messages":[]})";
    const auto model_port = static_cast<std::uint16_t>(std::stoi(model.url().substr(17, model.url().rfind('/') - 17)));

    std::vector<double> first_direct, first_backend, chunk_direct, chunk_backend;
    const int rounds = 30;
    for (int r = 0; r < rounds + 3; ++r) {
        for (bool through : {false, true}) {
            Read got = through ? stream(backend.port(), "/api/ai/chat", ask, token, false)
                               : stream(model_port, "/v1/chat/completions", direct_body, "", true);
            // Gives the model's thread time to store its send times, which it does after its final
            // write.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto sent = model.last_sent();
            // Times are paired by index below, so a round with any other number of pieces has no
            // meaning and ends the run.
            if (got.pieces.size() != static_cast<std::size_t>(kPieces) || sent.size() != got.at.size()) {
                std::fprintf(stderr, "round %d: %zu pieces of %d\n", r, got.pieces.size(), kPieces);
                return 1;
            }
            if (r < 3) continue;  // warm-up
            auto& first = through ? first_backend : first_direct;
            auto& each = through ? chunk_backend : chunk_direct;
            // Both ends run in this process on the same steady clock, so the difference is a true
            // delay. Each measured round gives 1 first piece and 39 later ones.
            for (std::size_t i = 0; i < sent.size(); ++i) {
                const double us = std::chrono::duration<double, std::micro>(got.at[i] - sent[i]).count();
                (i == 0 ? first : each).push_back(us);
            }
        }
    }
    const double added_first = median(first_backend) - median(first_direct);
    const double added_chunk = median(chunk_backend) - median(chunk_direct);
    std::printf("model chunk -> client, median over %d rounds of %d pieces (interleaved)\n", rounds, kPieces);
    std::printf("  first piece: direct %.1f us, through the backend %.1f us, added %.1f us (target < 2000 us)\n",
                median(first_direct), median(first_backend), added_first);
    std::printf(
        "  later pieces: direct %.1f us, through the backend %.1f us, added %.1f us a piece (target < 100 us)\n",
        median(chunk_direct), median(chunk_backend), added_chunk);

    // 64 streams at once, each user its own, every piece in order.
    const int streams = 64;
    std::vector<std::string> tokens;
    // Number 0 belongs to the user of the measured part, so these start at 1. Signing in happens
    // before the clock starts.
    for (int i = 1; i <= streams; ++i) tokens.push_back(sign_in(i));
    std::atomic<int> lost{0}, reordered{0}, incomplete{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < streams; ++i)
        clients.emplace_back([&, i] {
            Read got = stream(backend.port(), "/api/ai/chat", ask, tokens[i], false);
            if (!got.completed) ++incomplete;
            if (got.pieces.size() != static_cast<std::size_t>(kPieces))
                lost += kPieces - static_cast<int>(got.pieces.size());
            // Counts a stream once, at its first mismatch. A dropped piece shows here as well as
            // in lost: without p5, index 5 holds "p6;".
            for (std::size_t k = 0; k < got.pieces.size(); ++k)
                if (got.pieces[k] != "p" + std::to_string(k) + ";") {
                    ++reordered;
                    break;
                }
        });
    for (auto& c : clients) c.join();
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf(
        "%d concurrent streams: %.0f ms wall (one stream's own pacing %lld ms), lost %d, reordered %d, "
        "incomplete %d\n",
        streams, wall_ms, static_cast<long long>(kPieces * kSpacing.count()), lost.load(), reordered.load(),
        incomplete.load());
    // The backend is stopped before its database folder is deleted.
    backend.stop();
    std::filesystem::remove_all(folder);
    // The exit status depends on the concurrent part; a missed latency target is only visible in
    // the printed figures.
    return lost || reordered || incomplete ? 1 : 0;
}
