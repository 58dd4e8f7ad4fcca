// Self-update: versions, minisign signatures, the manifest, and check / download / install against a loopback
// update host with packages signed by a key pair made in the test.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "plugin_support.hpp"
#include "shell/plugins/install_layout.hpp"
#include "shell/plugins/updater/minisign.hpp"
#include "shell/plugins/updater/semver.hpp"
#include "shell/plugins/updater/update_manifest.hpp"
#include "shell/plugins/updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace sp = tw::shell::plugins;
using namespace std::chrono_literals;
using tw::Json;
using tw::test::FakeHttpServer;
using tw::test::Reply;
using tw::test::TempDir;
using tw::test::TestSigningKey;

// Parses a version that the test takes to be valid. A failure is reported with the text, and a
// default version stands in so that the test can go on.
sp::SemanticVersion v(const char* text) {
    auto parsed = sp::parse_semantic_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(sp::SemanticVersion{});
}

TEST(SemanticVersion, PrecedenceAgainstTheRunningVersion) {
    // Each is above the one before it.
    const std::vector<const char*> ascending{
        "0.9.9",      "1.8.5",        "1.8.6-alpha",   "1.8.6-alpha.1", "1.8.6-alpha.beta",
        "1.8.6-beta", "1.8.6-beta.2", "1.8.6-beta.11", "1.8.6-rc.1",    "1.8.6",
        "1.8.7",      "1.9.0",        "1.10.0",        "2.0.0-0",       "2.0.0",
        "10.0.0",
    };
    // Neighbours are compared in both directions, so a comparison that gives the same sign either
    // way fails. The list holds the usual traps: beta.11 is above beta.2 because numeric parts
    // compare as numbers, alpha.beta is above alpha.1 because words rank above numbers, and 1.10.0
    // is above 1.9.0.
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_TRUE(sp::compare_versions(v(ascending[i - 1]), v(ascending[i])) < 0)
            << ascending[i - 1] << " < " << ascending[i];
        EXPECT_TRUE(sp::compare_versions(v(ascending[i]), v(ascending[i - 1])) > 0) << ascending[i];
    }
    // Build metadata has no part in precedence, so a rebuild of the running version is not newer
    // than it.
    EXPECT_TRUE(sp::compare_versions(v("1.8.6+build.7"), v("1.8.6")) == 0);
    EXPECT_TRUE(sp::compare_versions(v("1.8.6"), v("1.8.6")) == 0);

    // Leading zeros are refused in the three numbers and in a numeric pre-release part, so
    // 1.8.6-01 fails. Surrounding spaces and a leading v are not trimmed, and the last entry has a
    // number too large for 64 bits.
    for (const char* bad :
         {"", "1.8", "1.8.6.1", "01.8.6", "1.08.6", "v1.8.6", " 1.8.6", "1.8.6 ", "1.8.x", "1.8.6-", "1.8.6-01",
          "1.8.6-a..b", "1.8.6+", "1.8.6+a_b", "-1.8.6", "1.8.-6", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(sp::parse_semantic_version(bad)) << '"' << bad << '"';
    }
}

TEST(Minisign, SignaturesOfTheKeyVerify) {
    TestSigningKey key;
    auto pub = sp::read_minisign_public_key(key.public_key());
    ASSERT_TRUE(pub) << pub.error();
    // The configured form is the two-line file in base64: 152 characters for a minisign key.
    EXPECT_EQ(key.public_key().size(), 152u);
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The explicit length is needed because the bytes contain a zero, where a plain C
    // string would end.
    const std::string package = std::string(
                                    "\x7f"
                                    "ELF\0\1binary",
                                    11) +
                                std::string(70'000, 'x');
    // Minisign has two forms: prehashed signs a hash of the file, the legacy form signs the file
    // itself. The reader has to tell them apart from the algorithm bytes, as the caller does not
    // say which it has.
    for (bool prehashed : {true, false}) {
        auto sig = sp::read_minisign_signature(key.sign(package, prehashed));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, prehashed);
        EXPECT_TRUE(sp::verify_minisign(*pub, *sig, package));
    }
    // The empty message signs and verifies like any other.
    auto empty_sig = sp::read_minisign_signature(key.sign(""));
    ASSERT_TRUE(empty_sig);
    EXPECT_TRUE(sp::verify_minisign(*pub, *empty_sig, ""));
}

TEST(Minisign, RefusedSignaturesAndKeys) {
    TestSigningKey key, other;
    auto pub = sp::read_minisign_public_key(key.public_key()).value();
    const std::string package = "the package bytes";

    auto by_other = sp::read_minisign_signature(other.sign(package)).value();
    auto r = sp::verify_minisign(pub, by_other, package);
    ASSERT_FALSE(r);
    // rfind from position 0 can match only at the start, which makes this a prefix test. The rest
    // of the text depends on the generated key.
    EXPECT_EQ(r.error().rfind("signature invalid: signed by key ", 0), 0u) << r.error();

    auto good = sp::read_minisign_signature(key.sign(package)).value();
    r = sp::verify_minisign(pub, good, package + " ");
    EXPECT_EQ(r.error(), "signature invalid: the package does not match its signature");
    // The same refusal in the legacy form, where the signature covers the package bytes directly.
    // The two texts differ only in the case of their first letter.
    auto legacy = sp::read_minisign_signature(key.sign(package, false)).value();
    r = sp::verify_minisign(pub, legacy, "The package bytes");
    EXPECT_EQ(r.error(), "signature invalid: the package does not match its signature");

    // A trusted comment changed after signing.
    auto forged = good;
    // The package's own signature is still good here. What exposes the change is minisign's second
    // signature, which covers the first signature together with the trusted comment.
    forged.trusted_comment += " file:other";
    r = sp::verify_minisign(pub, forged, package);
    EXPECT_EQ(r.error(), "signature invalid: the trusted comment does not match its signature");

    // Same key id, different key: the signature check itself fails.
    auto impostor = sp::read_minisign_public_key(other.public_key()).value();
    // With the id copied, the comparison of key ids passes and the Ed25519 check has to refuse by
    // itself.
    impostor.key_id = pub.key_id;
    r = sp::verify_minisign(impostor, good, package);
    EXPECT_EQ(r.error(), "signature invalid: the package does not match its signature");

    // Malformed signature files.
    auto file = sp::base64_decode(key.sign(package)).value();
    // Returns the first `keep` lines with their line ends, so the size of a result is also an
    // offset: lines_of(1).size() is where the second line starts. A minisign signature file has
    // four lines: comment, signature, trusted comment, second signature.
    auto lines_of = [&](std::size_t keep) {
        std::string out;
        std::size_t pos = 0;
        for (std::size_t i = 0; i < keep; ++i) {
            auto nl = file.find('\n', pos);
            out += file.substr(pos, nl - pos + 1);
            pos = nl + 1;
        }
        return out;
    };
    auto bad_algorithm = file;
    // The algorithm is the first two bytes of the second line. Their 16 bits end inside the third
    // base64 character, so three characters are replaced: "Xy" encodes to "WHk=", of which "WHk"
    // is used. The line keeps its length, which leaves the unknown algorithm as the reason for
    // refusal.
    bad_algorithm.replace(bad_algorithm.find('\n') + 1, 3, sp::base64_encode("Xy").substr(0, 3));
    // The texts fail at different stages: the outer base64, the number of lines, the prefix of the
    // comment line, the length of the signature line, and the algorithm. An empty text counts as
    // valid base64 of an empty file, so it is refused for its missing lines.
    const std::vector<std::pair<std::string, std::string>> malformed{
        {"not base64 at all!", "signature invalid: the signature is not base64 text"},
        {sp::base64_encode(lines_of(3)), "signature invalid: the signature is not a minisign signature file"},
        {sp::base64_encode("trusted comment: x\n" + lines_of(4).substr(lines_of(1).size())),
         "signature invalid: the signature is not a minisign signature file"},
        {sp::base64_encode(lines_of(1) + "RWQ=\n" + file.substr(lines_of(2).size())),
         "signature invalid: the signature lines are malformed"},
        {sp::base64_encode(bad_algorithm), "signature invalid: unsupported signature algorithm"},
        {"", "signature invalid: the signature is not a minisign signature file"},
    };
    for (const auto& [text, message] : malformed) {
        auto s = sp::read_minisign_signature(text);
        // Ends the test here if the text was accepted, because error() must not be read from a
        // result that holds a value.
        ASSERT_FALSE(s) << message;
        EXPECT_EQ(s.error(), message);
    }

    // The last key line decodes to 10 bytes, "Ed" and an eight-byte key id, while a minisign key
    // line has 42: 2 for the algorithm, 8 for the id and 32 for the key.
    const std::vector<std::pair<std::string, std::string>> bad_keys{
        {"@@@", "signature key invalid: the public key is not base64 text"},
        {sp::base64_encode("RWQ...\n"), "signature key invalid: the public key is not a minisign key file"},
        {sp::base64_encode("untrusted comment: minisign public key 00\n" + sp::base64_encode("Ed12345678") + "\n"),
         "signature key invalid: the public key is not an Ed25519 minisign key"},
    };
    for (const auto& [text, message] : bad_keys) {
        auto k = sp::read_minisign_public_key(text);
        ASSERT_FALSE(k) << message;
        EXPECT_EQ(k.error(), message);
    }
}

// The Windows entry is there to be ignored. Its host name can never resolve and its signature is
// no signature, so a reader that picks the wrong platform fails the tests that use this manifest.
Json manifest_json(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version},
            {"notes", "Faster quotes"},
            {"pub_date", "2026-01-31T08:00:00Z"},
            {"platforms",
             {{"windows-x86_64", {{"url", "https://example.invalid/setup.exe"}, {"signature", "x"}}},
              {"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
}

TEST(UpdateManifest, ReadsTheLinuxPackage) {
    auto m = sp::read_update_manifest(manifest_json("1.9.0", "https://h/p", "c2ln").dump());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.9.0");
    EXPECT_EQ(m->url, "https://h/p");
    EXPECT_EQ(m->signature, "c2ln");
    // Comparing the dumped text also fixes the names and the order of the keys that the interface
    // receives.
    EXPECT_EQ(sp::update_info_json(*m, "1.8.6").dump(),
              R"({"version":"1.9.0","currentVersion":"1.8.6","date":"2026-01-31T08:00:00Z","body":"Faster quotes"})");
    // The smallest manifest that is accepted: a version and a URL for Linux. Notes and date that
    // are absent become null in the reply instead of being left out.
    auto bare = sp::read_update_manifest(R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"u"}}})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(sp::update_info_json(*bare, "1.8.6").dump(),
              R"({"version":"2.0.0","currentVersion":"1.8.6","date":null,"body":null})");
    // A missing signature is no error at this stage. It is read as empty, and the update check
    // refuses it later.
    EXPECT_EQ(bare->signature, "");
}

// An update host, a key pair and a temporary installation of 1.8.6, made anew for each object. The
// constructor offers 1.9.0 with a correct signature, so a test changes just the route or setting
// it is about and then calls check() or install().
struct UpdateHost {
    FakeHttpServer srv;
    TestSigningKey key;
    TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in order of
    // declaration.
    sp::InstallLayout layout{dir.path() / "cn.morrowlab.tidewell"};
    std::string package = std::string(100'000, 'p') +
                          "\x7f"
                          "ELF new";

    UpdateHost() {
        write_file(layout.program_of("1.8.6"), "old program");
        // The target is relative to the folder of the link. expect_untouched() compares this very
        // text, so the two have to change together.
        fs::create_directory_symlink("versions/1.8.6", layout.current_link());
        // sign_release puts the version into the signed trusted comment, which plain sign does not
        // do. The updater needs it there before it offers a package.
        serve("1.9.0", key.sign_release(package, "1.9.0"));
        srv.route("/pkg/tidewell-1.9.0", Reply::bytes(package));
    }
    static void write_file(const fs::path& p, std::string_view s) { tw::test::write_file(p, s); }
    // The package URL stays the same whatever version is offered, so the manifest and the package
    // can be changed independently.
    void serve(const std::string& version, const std::string& signature) {
        srv.route("/releases/latest.json",
                  Reply::json(manifest_json(version, srv.base_url() + "/pkg/tidewell-1.9.0", signature).dump()));
    }
    sp::UpdaterConfig config() const {
        sp::UpdaterConfig c;
        c.endpoint = srv.base_url() + "/releases/latest.json";
        c.pubkey = key.public_key();
        c.current_version = "1.8.6";
        c.layout = layout;
        // The path inside the versions folder is what makes this an installation that may update
        // itself; a program elsewhere is refused.
        c.executable = layout.program_of("1.8.6");
        c.manifest_timeout = 2s;
        return c;
    }
    static tw::net::HttpClient client() { return tw::net::HttpClient::create({}).value(); }

    auto check(sp::UpdaterConfig c) { return tw::test::run(sp::check_for_update(client(), std::move(c))); }
    // Progress goes to `events` if the caller gives a vector and is dropped otherwise. The vector
    // is added to, not cleared, so a test that reuses one has to clear it first.
    auto install(sp::UpdaterConfig c, std::vector<sp::DownloadEvent>* events = nullptr) {
        return tw::test::run(sp::download_and_install(client(), std::move(c), [events](const sp::DownloadEvent& e) {
            if (events) events->push_back(e);
        }));
    }
    // The layout exactly as set up: nothing written, nothing switched, no stray temporary files.
    void expect_untouched() const {
        EXPECT_EQ(fs::read_symlink(layout.current_link()), "versions/1.8.6");
        EXPECT_FALSE(fs::exists(layout.versions_dir() / "1.9.0"));
        // The iterator does not follow directory links by default, so `current` counts as one
        // entry and the files behind it are not counted twice. A leftover file anywhere under the
        // root raises the total.
        std::size_t entries = 0;
        for (auto it = fs::recursive_directory_iterator(layout.root); it != fs::recursive_directory_iterator(); ++it)
            ++entries;
        EXPECT_EQ(entries, 4u);  // versions, versions/1.8.6, versions/1.8.6/tidewell, current
    }
};

TEST(Updater, CheckAnswersOnlyNewerVersions) {
    UpdateHost host;
    auto r = host.check(host.config());
    ASSERT_TRUE(r) << r.error();
    // Two levels have to be told apart: r says whether the check worked, *r whether there is an
    // update. No update is a success with an empty value.
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->version, "1.9.0");

    // Each offer is correctly signed for its own version, so the comparison of versions alone has
    // to hold it back. 1.8.6-rc.1 ranks below 1.8.6, and 1.8.6+rebuild equals it.
    for (const char* same_or_older : {"1.8.6", "1.8.5", "1.8.6-rc.1", "1.8.6+rebuild", "0.1.0"}) {
        host.serve(same_or_older, host.key.sign_release(host.package, same_or_older));
        r = host.check(host.config());
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r) << same_or_older;
    }
    // A pre-release of the next version does count as newer: 1.8.7-beta.1 is below 1.8.7 but above
    // 1.8.6.
    host.serve("1.8.7-beta.1", host.key.sign_release(host.package, "1.8.7-beta.1"));
    r = host.check(host.config());
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->version, "1.8.7-beta.1");

    // 204: the host has nothing newer to offer.
    host.srv.route("/releases/latest.json", Reply::bytes("", 204));
    // The empty body is no fault with this status. The same empty body sent as an ordinary
    // manifest is an error, as FailureTextsNameTheirClass shows.
    r = host.check(host.config());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    host.expect_untouched();
}

TEST(Updater, GoodSignatureInstallsWithProgressInOrder) {
    UpdateHost host;
    std::vector<sp::DownloadEvent> events;
    auto r = host.install(host.config(), &events);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->version, "1.9.0");
    EXPECT_EQ(sp::install_reply_json(*r), Json("1.9.0"));

    // This link is the switch between versions. The new program gets a folder of its own beside
    // the old one, and the launcher path, which leads through the link, then reaches the new file.
    EXPECT_EQ(fs::read_symlink(host.layout.current_link()), "versions/1.9.0");
    EXPECT_EQ(tw::test::read_file(host.layout.launcher()), host.package);
    EXPECT_EQ(tw::test::read_file(host.layout.program_of("1.8.6")), "old program");  // the running file stays
    struct stat st {};
    ASSERT_EQ(::stat(host.layout.program_of("1.9.0").c_str(), &st), 0);
    // The mask removes the file type bits. A download brings no permissions with it, so the
    // updater has to make the program executable itself.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Started, at least one Progress and Finished. ASSERT, because front(), back() and events[1]
    // below need them to exist.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, sp::DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().content_length, host.package.size());
    EXPECT_EQ(events.back().kind, sp::DownloadEvent::Kind::Finished);
    std::size_t received = 0;
    // Skips the first and the last event. How the transfer is cut into chunks is not fixed, so
    // only the sum is compared: 100,000 filler bytes and 8 more make 100,008.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, sp::DownloadEvent::Kind::Progress);
        received += events[i].chunk_length;
    }
    EXPECT_EQ(received, host.package.size());
    EXPECT_EQ(sp::download_event_json(events.front()).dump(),
              R"({"event":"Started","data":{"contentLength":)" + std::to_string(host.package.size()) + "}}");
    EXPECT_EQ(sp::download_event_json(events[1]).dump(),
              R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(events[1].chunk_length) + "}}");
    EXPECT_EQ(sp::download_event_json(events.back()).dump(), R"({"event":"Finished"})");

    // Now current: nothing more to install, and a restart goes through the launcher to the new version.
    auto c = host.config();
    // config() describes the running 1.8.6, so the restart into the new version is played by
    // changing these two fields. The host still offers 1.9.0, which is now equal and therefore no
    // update.
    c.current_version = "1.9.0";
    c.executable = host.layout.program_of("1.9.0");
    events.clear();
    r = host.install(c, &events);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    // The reply is the installed version as a string, or null if there was nothing to install,
    // which is not an error.
    EXPECT_EQ(sp::install_reply_json(*r), Json(nullptr));
    EXPECT_TRUE(events.empty());
    // The process that did the update still has the path of 1.8.6. Mapping that path to the
    // launcher is what makes its restart arrive at 1.9.0.
    EXPECT_EQ(sp::stable_program_path(host.layout, host.layout.program_of("1.8.6")), host.layout.launcher());
    EXPECT_EQ(fs::canonical(host.layout.launcher()), fs::canonical(host.layout.program_of("1.9.0")));
}

TEST(Updater, UnknownLengthStartsWithNull) {
    UpdateHost host;
    Reply chunked = Reply::bytes(host.package);
    chunked.chunked = true;
    // The 100,008 bytes go out as three chunks of 30,000 and one of 10,008. A chunked reply has no
    // Content-Length header, so the total is unknown when the download starts.
    chunked.chunk_size = 30'000;
    host.srv.route("/pkg/tidewell-1.9.0", chunked);
    std::vector<sp::DownloadEvent> events;
    auto r = host.install(host.config(), &events);
    ASSERT_TRUE(r && *r);
    // An unknown length is empty here and null in the JSON, not 0, which would mean an empty
    // package.
    EXPECT_FALSE(events.front().content_length);
    EXPECT_EQ(sp::download_event_json(events.front()).dump(), R"({"event":"Started","data":{"contentLength":null}})");
}

TEST(Updater, RefusedPackagesWriteNothing) {
    UpdateHost host;
    TestSigningKey stranger;
    struct Case {
        std::string name;
        std::function<void(UpdateHost&)> arrange;
        std::string prefix;
    };
    // The modified package loses its first byte and gains one at the end, so its length is
    // unchanged and only the signature can reveal the change. The stranger's signature names no
    // version either, yet the error speaks of the key, so the key is compared first.
    const std::vector<Case> cases{
        {"wrong key", [&](UpdateHost& h) { h.serve("1.9.0", stranger.sign(h.package)); },
         "signature invalid: signed by key "},
        {"modified package",
         [](UpdateHost& h) { h.srv.route("/pkg/tidewell-1.9.0", Reply::bytes(h.package.substr(1) + "!")); },
         "signature invalid: the package does not match its signature"},
        {"malformed signature",
         [](UpdateHost& h) { h.serve("1.9.0", sp::base64_encode("untrusted comment: x\nRWQ\n")); },
         "signature invalid: the signature is not a minisign signature file"},
        {"no signature", [](UpdateHost& h) { h.serve("1.9.0", ""); },
         "signature invalid: the manifest gives no signature for the package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A host per case keeps a changed route out of the next case and gives expect_untouched()
        // a fresh installation to look at.
        UpdateHost h;
        c.arrange(h);
        std::vector<sp::DownloadEvent> events;
        auto r = h.install(h.config(), &events);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
        EXPECT_EQ(tw::test::classify_update_error(r.error()), "SIGNATURE");
        h.expect_untouched();
    }
    // A wrong key is already seen by the check, before any download.
    host.serve("1.9.0", stranger.sign(host.package));
    auto r = host.check(host.config());
    ASSERT_FALSE(r);
    EXPECT_EQ(tw::test::classify_update_error(r.error()), "SIGNATURE");
    // The one request is for the manifest; a second would have been the package. The cases above
    // used hosts of their own, so they do not count here.
    EXPECT_EQ(host.srv.request_count(), 1u);
}

TEST(Updater, ARelabelledOlderPackageOrAnUnverifiedSignatureIsNoUpdate) {
    // Whoever controls the update host has an older package with its genuine signature, and relabels it.
    const std::string older = std::string(90'000, 'o') +
                              "\x7f"
                              "ELF 1.8.5";
    struct Case {
        std::string name;
        std::function<void(UpdateHost&)> arrange;
        std::string message;
    };
    // Builds a signature that names the right key but cannot verify, to show that a matching key
    // id alone is not enough for an offer.
    auto garbage = [&](UpdateHost& h) {
        // The key's id and layout, bytes that verify nothing.
        auto file = sp::base64_decode(h.key.sign_release(h.package, "1.9.0")).value();
        const auto line2 = file.find('\n') + 1;
        auto raw = sp::base64_decode(file.substr(line2, file.find('\n', line2) - line2)).value();
        // The first 10 bytes are the algorithm (2) and the key id (8), which stay as they are; the
        // signature follows. XOR with a value other than zero changes every byte it touches, so
        // the result is certain to differ.
        for (std::size_t i = 10; i < raw.size(); ++i) raw[i] = static_cast<char>(raw[i] ^ 0x5a);
        // raw kept its size, so the new base64 line has the length of the old one and the other
        // three lines do not move.
        file.replace(line2, file.find('\n', line2) - line2, sp::base64_encode(raw));
        h.serve("1.9.0", sp::base64_encode(file));
    };
    // A check has no package yet, so it can verify only the signature over the trusted comment.
    // That one also covers the package signature, which is why garbage there is reported as a
    // trusted comment that does not match. Two versions are treated like none, so the result
    // cannot depend on which one is read first.
    const std::vector<Case> cases{
        {"older package as 1.9.0",
         [&](UpdateHost& h) {
             // The signature is genuine for these bytes, so the signature checks pass. The refusal
             // comes from comparing the signed 1.8.5 with the offered 1.9.0.
             h.serve("1.9.0", h.key.sign_release(older, "1.8.5"));
             h.srv.route("/pkg/tidewell-1.9.0", Reply::bytes(older));
         },
         "signature invalid: the package is signed as version 1.8.5, not as the offered 1.9.0"},
        {"signature of the right key id with garbage bytes", garbage,
         "signature invalid: the trusted comment does not match its signature"},
        {"no version in the trusted comment", [](UpdateHost& h) { h.serve("1.9.0", h.key.sign(h.package)); },
         "signature invalid: the signature's trusted comment names no version"},
        {"two versions in the trusted comment",
         [](UpdateHost& h) { h.serve("1.9.0", h.key.sign(h.package, true, "version:1.9.0\tversion:1.8.5")); },
         "signature invalid: the signature's trusted comment names no version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateHost h;
        c.arrange(h);
        auto checked = h.check(h.config());
        ASSERT_FALSE(checked) << "offered as an update";
        EXPECT_EQ(checked.error(), c.message);
        EXPECT_EQ(tw::test::classify_update_error(checked.error()), "SIGNATURE");
        std::vector<sp::DownloadEvent> events;
        auto installed = h.install(h.config(), &events);
        ASSERT_FALSE(installed);
        // The same text as from the check: the install makes these tests itself, before the
        // download, and does not depend on an earlier check.
        EXPECT_EQ(installed.error(), c.message);
        EXPECT_TRUE(events.empty()) << "nothing is downloaded";
        h.expect_untouched();
    }

    // Fields are separated by tabs or spaces, and "version:" has to begin a field. In
    // "file:version:1.9.0" it stands inside another field and does not count, and a field with
    // nothing after the colon gives no version.
    EXPECT_EQ(sp::signed_version("timestamp:1767225600\tfile:tidewell\tversion:1.9.0"),
              std::optional<std::string>("1.9.0"));
    EXPECT_EQ(sp::signed_version("version:2.0.0-rc.1 file:x"), std::optional<std::string>("2.0.0-rc.1"));
    EXPECT_EQ(sp::signed_version("timestamp:1 file:version:1.9.0"), std::nullopt);
    EXPECT_EQ(sp::signed_version("version:"), std::nullopt);
    EXPECT_EQ(sp::signed_version(""), std::nullopt);
}

TEST(Updater, InstallationThatCannotUpdateItself) {
    UpdateHost host;
    auto c = host.config();
    // All else is in order, with a newer, correctly signed package on offer, so the refusal can
    // only come from where the program lies.
    c.executable = "/usr/bin/tidewell";
    std::vector<sp::DownloadEvent> events;
    auto r = host.install(c, &events);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "this installation cannot update itself: the program was not started from its per-user installation");
    EXPECT_TRUE(events.empty());
    host.expect_untouched();
    // Such a program restarts as itself.
    EXPECT_EQ(sp::stable_program_path(host.layout, "/usr/bin/tidewell"), "/usr/bin/tidewell");
    // A file named like the program in some other folder of the layout is not one of its versions.
    EXPECT_FALSE(host.layout.version_of(host.layout.root / "tidewell"));
    // The launcher path goes through `current`, so its version is the one that the link points to.
    EXPECT_EQ(host.layout.version_of(host.layout.launcher()), "1.8.6");
}

TEST(Updater, FailureTextsNameTheirClass) {
    struct Case {
        std::string name;
        std::function<void(UpdateHost&, sp::UpdaterConfig&)> arrange;
        // True where the fault lies in the package, which a check does not download; false where
        // the manifest or the settings already give the error.
        bool install;
        std::string expected;
    };
    auto manifest = [](std::string body) {
        // The body is captured by copy because the returned function runs in the loop below, long
        // after this parameter is gone.
        return [body](UpdateHost& h, sp::UpdaterConfig&) { h.srv.route("/releases/latest.json", Reply::json(body)); };
    };
    Reply slow = Reply::json("{}");
    // Longer than the 300 ms that the slow case allows, so the timeout comes before the first
    // header.
    slow.delay_before_headers = 3s;
    Reply cut = Reply::bytes(std::string(50'000, 'p'));
    // The header promises 90,000 bytes and the body has 50,000, so the connection ends 40,000
    // bytes early.
    cut.content_length = 90'000;
    const std::vector<Case> cases{
        {"no endpoint", [](UpdateHost&, sp::UpdaterConfig& c) { c.endpoint.clear(); }, false, "NO_ENDPOINT"},
        {"empty manifest", manifest(""), false, "NO_ENDPOINT"},
        {"blank manifest", manifest("  \n"), false, "NO_ENDPOINT"},
        {"HTML manifest", manifest("<html></html>"), false, "NO_ENDPOINT"},
        {"manifest array", manifest("[]"), false, "NO_ENDPOINT"},
        {"no version", manifest(R"({"platforms":{}})"), false, "NO_ENDPOINT"},
        {"bad version", manifest(R"({"version":"v2","platforms":{}})"), false, "NO_ENDPOINT"},
        {"no platforms", manifest(R"({"version":"2.0.0"})"), false, "NO_ENDPOINT"},
        {"no linux package", manifest(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"u"}}})"), false,
         "NO_ENDPOINT"},
        {"no package url", manifest(R"({"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})"), false,
         "NO_ENDPOINT"},
        {"bad configured key", [](UpdateHost&, sp::UpdaterConfig& c) { c.pubkey = "not a key"; }, false, "SIGNATURE"},
        {"configured key of another pair",
         [](UpdateHost&, sp::UpdaterConfig& c) { c.pubkey = TestSigningKey().public_key(); }, false, "SIGNATURE"},
        {"signature not base64", [](UpdateHost& h, sp::UpdaterConfig&) { h.serve("1.9.0", "%%%"); }, false,
         "SIGNATURE"},
        {"no signature", [](UpdateHost& h, sp::UpdaterConfig&) { h.serve("1.9.0", ""); }, false, "SIGNATURE"},
        {"modified package",
         [](UpdateHost& h, sp::UpdaterConfig&) { h.srv.route("/pkg/tidewell-1.9.0", Reply::bytes("other")); }, true,
         "SIGNATURE"},
        {"nobody listening",
         [](UpdateHost&, sp::UpdaterConfig& c) {
             // This server is destroyed when the lambda returns, before the check runs, which
             // leaves an address that had a server and now has none.
             FakeHttpServer gone;
             c.endpoint = gone.base_url() + "/releases/latest.json";
         },
         false, "NETWORK"},
        {"manifest too slow",
         [slow](UpdateHost& h, sp::UpdaterConfig& c) {
             h.srv.route("/releases/latest.json", slow);
             c.manifest_timeout = 300ms;
         },
         false, "NETWORK"},
        {"manifest 404",
         [](UpdateHost& h, sp::UpdaterConfig&) {
             // The body contains the word "endpoint", which belongs to another class. The expected
             // class is still NETWORK, so the server's words must not decide it.
             h.srv.route("/releases/latest.json", Reply::text("Not Found: endpoint missing", "text/plain", 404));
         },
         false, "NETWORK"},
        {"manifest 500",
         [](UpdateHost& h, sp::UpdaterConfig&) {
             h.srv.route("/releases/latest.json", Reply::text("oops", "text/plain", 500));
         },
         false, "NETWORK"},
        {"package 404",
         [](UpdateHost& h, sp::UpdaterConfig&) { h.srv.route("/pkg/tidewell-1.9.0", Reply::bytes("", 404)); }, true,
         "NETWORK"},
        {"package cut short", [cut](UpdateHost& h, sp::UpdaterConfig&) { h.srv.route("/pkg/tidewell-1.9.0", cut); },
         true, "NETWORK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateHost h;
        // Taken before arrange, which may change the host, this copy of the settings, or both.
        auto config = h.config();
        c.arrange(h, config);
        auto r = c.install ? h.install(config) : h.check(config);
        ASSERT_FALSE(r);
        EXPECT_EQ(tw::test::classify_update_error(r.error()), c.expected) << r.error();
        // Holds for the failed installs too: a package that is altered, missing or cut short
        // leaves no partial file behind.
        h.expect_untouched();
    }
    // Transport texts never carry the library's own words (curl's "Empty reply from server", URLs).
    using tw::net::FetchErrorKind;
    // Cancelled transfers and unreadable replies belong to the same class as timeouts, so the
    // interface handles all nine kinds as network trouble.
    for (auto kind : {FetchErrorKind::Timeout, FetchErrorKind::Request, FetchErrorKind::Cancelled,
                      FetchErrorKind::Status, FetchErrorKind::TooLarge, FetchErrorKind::ReadTimeout,
                      FetchErrorKind::Read, FetchErrorKind::ReadCancelled, FetchErrorKind::Parse}) {
        // The URL contains "endpoint" and "signature", words of the other two classes, so a text
        // that passed the message on could end up in the wrong one.
        tw::net::FetchError e{kind, 502, "Empty reply from server for url (https://h/endpoint/missing.signature)"};
        auto text = sp::network_failure_text(e);
        EXPECT_EQ(tw::test::classify_update_error(text), "NETWORK") << text;
    }
}

}  // namespace
