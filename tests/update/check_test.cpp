/*
 * Tests the update check at three depths. Tables first hand wait statuses, raw curl output and
 * manifest text straight to the readers, with no process started. Then check_for_update runs the
 * real curl against a one-response server on loopback, which it finds through
 * QUORVEX_MANIFEST_URL. Last, PATH leads to a scripted curl, for endings a server cannot cause.
 * The helper objects change the environment of the whole process and act again in their
 * destructors, so each must live across the check_for_update call it serves.
 */
#include "update/check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvex::update {
namespace {

// Both Linux architectures are listed so that the lookup by platform finds an asset on either. The
// text holds a line feed of its own, so a reader that took the status after the first line feed
// instead of the last would fail on it.
std::string const manifest_ok = R"({"version":"v1.2.3","release_url":"https://example.org/r/1.2.3",
    "assets":{"linux-x86_64":{"url":"https://example.org/q.tar.gz"},"linux-aarch64":{"url":"https://example.org/q.tar.gz"}}})";

// Builds a wait status as waitpid lays it out on Linux: the exit code in the second byte, zero
// below for "no signal". exited(7) is 1792, which WEXITSTATUS turns back into 7; a bare SIGKILL in
// the low bits means death by that signal.
int exited(int code)
{
    return code << 8;
}

// --- Reading curl's answer ------------------------------------------------------------------------

struct AnswerCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    char const* name;
    int wait_status;
    // The body, a line feed, then the HTTP status: the shape curl's -w argument gives.
    std::string output;
    CheckResult expected;
};

// "Killed" carries a well-formed 200 answer and still fails, so the wait status outranks the
// output. 65536 is one more than 16 bits hold. In "TrailingBlanksAllowed" only the last line feed
// separates the status; the blanks and the other line feed stay in the body, where JSON permits
// them.
AnswerCase const answer_cases[] = {
    { "NonZeroExit", exited(7), "", CheckError { "update check failed: network unreachable" } },
    { "Killed", SIGKILL, "{}\n200", CheckError { "update check failed: network unreachable" } },
    { "NoLineFeed", 0, "200", CheckError { "update check failed: bad response" } },
    { "StatusNotUtf8", 0, "{}\n2\xff", CheckError { "update check failed: bad response" } },
    { "StatusBlank", 0, "{}\n  ", CheckError { "update check failed: bad response" } },
    { "StatusTooLarge", 0, "{}\n65536", CheckError { "update check failed: bad response" } },
    { "StatusWithPlus", 0, "{}\n+404", NoUpdate {} },
    { "NotFound", 0, "nothing\n404", NoUpdate {} },
    { "ServerError", 0, "oops\n500", CheckError { "update check failed: server said 500" } },
    { "Manifest", 0, manifest_ok + "\n200", UpdateInfo { "1.2.3", "https://example.org/r/1.2.3" } },
    { "TrailingBlanksAllowed", 0, manifest_ok + "  \n\n200", UpdateInfo { "1.2.3", "https://example.org/r/1.2.3" } },
};

class Answers : public ::testing::TestWithParam<AnswerCase> { };

TEST_P(Answers, AreRead)
{
    EXPECT_EQ(read_curl_answer(GetParam().wait_status, GetParam().output), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Update, Answers, ::testing::ValuesIn(answer_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Update, InvalidJsonGivesTheReadersMessage)
{
    // Only the start of the message is compared here, since the remainder differs with each body.
    for (std::string const body : { "{", "{} x", "<html>" }) {
        auto const result = read_curl_answer(0, body + "\n200");
        auto const* error = std::get_if<CheckError>(&result);
        ASSERT_TRUE(error) << body;
        EXPECT_TRUE(error->message.starts_with("update check failed: [json.exception.parse_error")) << error->message;
    }
    // The 'n' could begin "null" and the 'o' breaks it, hence column 2. This pins the JSON
    // library's own wording, so an upgrade that rewords it fails here.
    auto const result = read_curl_answer(0, "nope\n200");
    ASSERT_TRUE(std::holds_alternative<CheckError>(result));
    EXPECT_EQ(std::get<CheckError>(result).message, "update check failed: [json.exception.parse_error.101] parse error at line 1, column 2: "
                                                    "syntax error while parsing value - invalid literal");
}

// Catches a toast that quotes the server: the reader's message says what it last read, and
// those bytes are the server's own.
TEST(Update, InvalidJsonEchoesNoneOfTheServersBytes)
{
    // Each body contains EVIL, so finding that word in a message proves a quote. "MegabyteLine"
    // has 6 bytes before its filler and 4 of status after it, which makes the whole output 6 bytes
    // shorter than max_answer_bytes.
    struct Case {
        char const* name;
        std::string body;
    };
    // An unclosed string: the reader quotes all of it.
    Case const cases[] = {
        { "Delete", "[\"EVIL\x7f" },
        { "RightToLeftOverride", "[\"EVIL\u202e" },
        { "InvalidUtf8", "[\"EVIL\xff\xfe" },
        { "Escape", "[\"EVIL\x1b[31m" },
        { "QuoteOfTheQuote", "[\"EVIL'; last read: 'EVIL" },
        { "MegabyteLine", "[\"EVIL" + std::string(max_answer_bytes - 16, 'A') },
    };
    for (auto const& c : cases) {
        auto const result = read_curl_answer(0, c.body + "\n200");
        auto const* error = std::get_if<CheckError>(&result);
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->message.starts_with("update check failed: [json.exception.parse_error")) << c.name << ": " << error->message;
        EXPECT_EQ(error->message.find("EVIL"), std::string::npos) << c.name << ": " << error->message;
        EXPECT_LT(error->message.size(), 300u) << c.name;
        // Bytes from 0x80 up fail whichever sign char has: as negative numbers they miss the lower
        // bound, as positive ones the upper.
        EXPECT_TRUE(std::ranges::all_of(error->message, [](char byte) { return byte >= 0x20 && byte < 0x7f; })) << c.name;
    }
}

TEST(Update, ManifestRules)
{
    // The version is pasted in as raw JSON, so callers bring their own quotes and can also pass a
    // bare number. Using platform_key() makes the asset match the machine the test runs on,
    // leaving the argument under test as the only reason for a refusal.
    auto manifest = [](std::string version, std::string asset, std::string release) {
        return R"({"version":)" + version + R"(,"release_url":")" + release + R"(","assets":{")" + platform_key()
            + R"(":{"url":")" + asset + R"("}}})";
    };
    std::string const https = "https://example.org/x";
    EXPECT_EQ(read_manifest(manifest("\"vv0.10.0\"", https, https)), CheckResult(UpdateInfo { "0.10.0", https }));
    // A suffix after the third number is kept in the reported version, while two numbers alone, as
    // in the next line, give no update.
    EXPECT_EQ(read_manifest(manifest("\"1.0.0-beta\"", https, https)), CheckResult(UpdateInfo { "1.0.0-beta", https }));
    EXPECT_EQ(read_manifest(manifest("\"0.9\"", https, https)), CheckResult(NoUpdate {}));
    EXPECT_EQ(read_manifest(manifest("1", https, https)), CheckResult(NoUpdate {}));
    EXPECT_EQ(read_manifest(manifest("\"1.0.0\"", "http://example.org/x", https)), CheckResult(NoUpdate {}));
    EXPECT_EQ(read_manifest(manifest("\"1.0.0\"", "https:/", https)), CheckResult(NoUpdate {}));
    EXPECT_EQ(read_manifest(manifest("\"1.0.0\"", https, "http://example.org")), CheckResult(NoUpdate {}));
    // Every field is well formed, but the only asset is for another platform.
    EXPECT_EQ(read_manifest(R"({"version":"1.0.0","release_url":"https://x","assets":{"windows-x86_64":{"url":"https://x/y"}}})"),
              CheckResult(NoUpdate {}));
    // Valid JSON of the wrong shape counts as no update; only text that does not parse is an
    // error.
    EXPECT_EQ(read_manifest("[]"), CheckResult(NoUpdate {}));
}

TEST(Update, CurlArgumentsAndPill)
{
    // The -w format appends the line feed and status that read_curl_answer splits off.
    // --proto-redir limits redirects alone, which is why the plain http loopback addresses used
    // below still work as a first hop.
    EXPECT_THAT(curl_arguments("http://127.0.0.1:1/m.json"),
                ::testing::ElementsAre("-sSL", "--max-time", "20", "--max-filesize", "1048576", "--proto-redir", "=https", "-w",
                                       "\n%{http_code}", "-A", "quorvex/0.9.0", "http://127.0.0.1:1/m.json"));
    // The escape byte and the two direction controls go, but "[31m" stays: without its escape it
    // is ordinary text.
    EXPECT_EQ(displayable_version("1.2\x1b[31m.3\u202e\u2066x"), "1.2[31m.3x");
    EXPECT_EQ(displayable_version(std::string(100, '9')), std::string(32, '9'));
    EXPECT_TRUE(is_openable_release_url("https://example.org/r"));
    // Near misses as well as other schemes: a scheme with nothing after it, and control characters
    // at the end, among them U+0085, which takes two bytes in UTF-8.
    for (auto const* bad : { "http://example.org", "https://", "https://x\n", "https://x\x7f", "https://x\xc2\x85", "file:///etc", "javascript:x" })
        EXPECT_FALSE(is_openable_release_url(bad)) << bad;
}

// --- The real curl against a loopback server -------------------------------------------------------

// Answers every connection with one canned response until stopped.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string response)
        : m_response(std::move(response))
    {
        // Close-on-exec keeps the listening socket out of the curl process the check starts; a
        // child that inherited it could hold the port open after the server is gone.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the kernel for a free one, and getsockname below reads back which
        // it chose.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_socket, 8);
        // Started last, when the socket already listens. A client that connects before the thread
        // reaches accept4 waits in the backlog instead of being refused.
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        // Ends the loop if the thread is between connections; if it is blocked in accept4, the
        // shutdown makes that call fail on Linux. Without either, the join would wait forever.
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }

    [[nodiscard]] std::string url(std::string_view path = "/releases/stable.json") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    [[nodiscard]] std::string const& last_request() const { return m_request; }

private:
    void serve()
    {
        while (!m_stop) {
            int const client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            char buffer[4096];
            std::string request;
            // Reads up to the blank line that ends the headers. Searching the whole text so far
            // finds the mark even when it is split between two reads.
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto const n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, std::size_t(n));
            }
            // Stored before the response is written: tests ask for it once curl has its answer,
            // and storing it later could leave them an empty string.
            m_request = request;
            (void)!::write(client, m_response.data(), m_response.size());
            ::close(client);
        }
    }

    std::string m_response;
    int m_socket { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::string m_request;
    std::thread m_thread;
};

// Extra headers must each end in "\r\n", because the blank line that closes the header block
// follows them directly.
std::string http(std::string status, std::string body, std::string headers = "")
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

class ManifestUrl {
public:
    explicit ManifestUrl(std::string const& url) { ::setenv("QUORVEX_MANIFEST_URL", url.c_str(), 1); }
    // Removes the variable instead of restoring an earlier value, so two of these must not be
    // nested.
    ~ManifestUrl() { ::unsetenv("QUORVEX_MANIFEST_URL"); }
};

TEST(UpdateWithCurl, OutcomeTable)
{
    struct Case {
        char const* name;
        std::string response;
        CheckResult expected;
    };
    // 0.8.9 is older than the 0.9.0 in the user agent and is reported all the same, so the check
    // itself compares no versions. "JustUnderTheCap" pads the body to exactly max_answer_bytes:
    // the cap is inclusive, and the status line curl appends does not count against it.
    Case const cases[] = {
        { "NotFound", http("404 Not Found", "no"), NoUpdate {} },
        { "ServerError", http("500 Internal Server Error", "oops"), CheckError { "update check failed: server said 500" } },
        { "Manifest", http("200 OK", manifest_ok), UpdateInfo { "1.2.3", "https://example.org/r/1.2.3" } },
        { "OlderManifestIsStillReported", http("200 OK", R"({"version":"0.8.9","release_url":"https://x/r","assets":{")" + platform_key() + R"(":{"url":"https://x/a"}}})"),
          UpdateInfo { "0.8.9", "https://x/r" } },
        // Redirects may only lead to https; curl refuses the hop and the check fails.
        { "RedirectToHttp", http("302 Found", "", "Location: http://127.0.0.1:9/other\r\n"), CheckError { "update check failed: network unreachable" } },
        // An answer past the cap is refused whether or not its length is announced; one with
        // no length is cut where the read stops, so it cannot grow the process.
        { "AnnouncedTooLarge", http("200 OK", std::string(max_answer_bytes + 1, ' ')), CheckError { "update check failed: answer too large" } },
        { "UnannouncedTooLarge", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3 * max_answer_bytes, ' '),
          CheckError { "update check failed: answer too large" } },
        { "JustUnderTheCap", http("200 OK", manifest_ok + std::string(max_answer_bytes - manifest_ok.size(), ' ')),
          UpdateInfo { "1.2.3", "https://example.org/r/1.2.3" } },
    };
    for (auto const& c : cases) {
        LoopbackServer server(c.response);
        ManifestUrl url(server.url());
        EXPECT_EQ(check_for_update(), c.expected) << c.name;
        // Shows that curl did reach the server, so an expected error cannot come from a request
        // that was never sent.
        EXPECT_NE(server.last_request().find("User-Agent: quorvex/0.9.0"), std::string::npos) << c.name;
    }
    {
        LoopbackServer server(http("200 OK", "{not json\u202e\x7f"));
        ManifestUrl url(server.url());
        auto const result = check_for_update();
        ASSERT_TRUE(std::holds_alternative<CheckError>(result));
        EXPECT_TRUE(std::get<CheckError>(result).message.starts_with("update check failed: [json.exception.parse_error"));
        EXPECT_EQ(std::get<CheckError>(result).message.find("EVIL"), std::string::npos) << std::get<CheckError>(result).message;
    }
}

TEST(UpdateWithCurl, RefusedConnectionIsNetworkUnreachable)
{
    std::string url;
    {
        // Lives only long enough to yield a port. Once it is destroyed nothing listens there, and
        // the connection is refused.
        LoopbackServer server(http("200 OK", "{}"));
        url = server.url();
    }
    ManifestUrl manifest(url);
    EXPECT_EQ(check_for_update(), CheckResult(CheckError { "update check failed: network unreachable" }));
}

// --- A fake curl for what a server cannot produce -------------------------------------------------

class FakeCurl {
public:
    // With no script the directory stays empty and no curl can be found. The directory is named
    // after the process, so parallel test processes stay apart, but two objects in one process
    // would share it.
    explicit FakeCurl(std::optional<std::string> script)
        : m_directory(std::filesystem::temp_directory_path() / ("qv-fake-curl-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_directory);
        if (script) {
            auto const path = m_directory / "curl";
            // The temporary stream closes at the end of this statement; Linux refuses to execute a
            // file still open for writing.
            std::ofstream(path) << "#!/bin/sh\n" << *script << "\n";
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        // PATH is replaced, not extended, which hides the real curl. Scripts can therefore use
        // only shell builtins and absolute paths.
        if (auto const* old = std::getenv("PATH"))
            m_old_path = old;
        ::setenv("PATH", m_directory.c_str(), 1);
    }
    ~FakeCurl()
    {
        ::setenv("PATH", m_old_path.c_str(), 1);
        std::filesystem::remove_all(m_directory);
    }

private:
    std::filesystem::path m_directory;
    std::string m_old_path;
};

TEST(UpdateWithFakeCurl, FailuresNoServerGives)
{
    // Never contacted: the scripts ignore their arguments.
    ManifestUrl url("http://127.0.0.1:9/m.json");
    {
        FakeCurl curl(std::nullopt);
        auto const result = check_for_update();
        ASSERT_TRUE(std::holds_alternative<CheckError>(result));
        EXPECT_TRUE(std::get<CheckError>(result).message.starts_with("update check failed: ")) ;
        // A missing curl must not be blamed on the network; the exact wording is left open.
        EXPECT_NE(std::get<CheckError>(result).message, "update check failed: network unreachable");
    }
    {
        FakeCurl curl("printf 'no status line'");
        EXPECT_EQ(check_for_update(), CheckResult(CheckError { "update check failed: bad response" }));
    }
    {
        // The doubled backslash leaves \n for the shell's printf to turn into a line feed, so the
        // status read is "20x".
        FakeCurl curl("printf '{}\\n20x'");
        EXPECT_EQ(check_for_update(), CheckResult(CheckError { "update check failed: bad response" }));
    }
    {
        // The shell kills itself, giving a real wait status that carries a signal, like the
        // "Killed" row above.
        FakeCurl curl("kill -9 $$");
        EXPECT_EQ(check_for_update(), CheckResult(CheckError { "update check failed: network unreachable" }));
    }
    {
        // Catches an answer kept whole: a curl that writes without end is read only up to the
        // cap and then loses its pipe.
        FakeCurl curl("exec /bin/cat /dev/zero");
        // Through exec, cat takes the shell's place, so the endless writer is the very process the
        // check started.
        EXPECT_EQ(check_for_update(), CheckResult(CheckError { "update check failed: answer too large" }));
    }
}

}
}
