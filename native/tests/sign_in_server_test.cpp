/*
 * Drives the loopback sign-in server over real sockets and, where Chromium is installed, through a
 * real browser. RunningServer serves on its own thread and records the tokens handed to its
 * callback, while helpers send raw requests and build the exact bytes expected back. A test
 * therefore sees two separate results: the answer on the wire, and whether tokens reached the
 * program. The other tests cover the choice of port, time-outs, the request size limit, the token
 * body parser and the rule for allowed origins.
 */
#include "sign_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_log.h"
#include "sign_in_pages.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::string_view kCloud = "https://signin.example.test";

// A server on a port the system picks, serving on its own thread, recording every event.
class RunningServer {
  public:
    // The callback runs while requests are served on `thread_`, so it takes the lock before adding
    // to `events_`. A failed bind throws because a constructor has no result to return. The thread
    // starts last, once `server_` is set.
    explicit RunningServer(SignInServerSettings settings = quick_settings()) {
        auto bound = SignInServer::bind(std::move(settings), [this](const TokenBody& t) {
            std::lock_guard lock(mutex_);
            events_.push_back(t);
        });
        if (!bound.ok()) throw std::runtime_error(bound.error());
        server_ = std::move(bound.value());
        thread_ = std::thread([this] { server_->serve(); });
    }
    // stop() must come before join(), as serve() would otherwise keep the thread running. Without
    // the join, destroying a running std::thread would end the whole process.
    ~RunningServer() {
        server_->stop();
        thread_.join();
    }
    static SignInServerSettings quick_settings() {
        SignInServerSettings s;
        s.cloud_web_origin = std::string(kCloud);
        // Port 0 lets the system choose a free port, so tests do not compete for a fixed one;
        // port() tells which it was.
        s.first_port = s.last_port = 0;
        return s;
    }
    std::uint16_t port() const { return server_->port(); }
    // Returns a copy made under the lock, so the caller can inspect it while the server goes on
    // recording.
    std::vector<TokenBody> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::unique_ptr<SignInServer> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<TokenBody> events_;
};

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{10, 0};  // no test waits forever on a broken server
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until the server closes the connection, an error occurs or the receive time-out passes, so
// it suits only answers that end with a close.
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// Sends `parts` with a pause between them and answers all bytes the server wrote back.
std::string round_trip(std::uint16_t port, const std::vector<std::string>& parts) {
    // The sending side stays open while the answer is read. The server therefore has to find the
    // end of a request from its headers, not from the client hanging up.
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    // The pause makes it likely that the server reads the parts separately. MSG_NOSIGNAL turns a
    // send to a closed connection into an error instead of a SIGPIPE that would end the test
    // program.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        ::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
    }
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

// Names the vector type in full, so the call goes to the overload above instead of back to this
// one.
std::string round_trip(std::uint16_t port, const std::string& request) {
    return round_trip(port, std::vector<std::string>{request});
}

// `origin_line` goes into the header block as it is, so it must be empty or a complete line ending
// in CR LF. The length is counted from `body` in bytes.
std::string post_token(std::string_view origin_line, std::string_view body) {
    return fmt::format(
        "POST /token HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        origin_line, body.size(), body);
}

// The page that reports success, with `origin` as the one allowed to read it. Rows below expect it
// for dropped tokens too, so this answer alone does not prove a hand-over.
std::string authenticated(std::string_view origin) {
    return fmt::format(
               "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Access-Control-Allow-Origin: {}\r\nAccess-Control-Allow-Private-Network: true\r\n"
               "Connection: close\r\n\r\n",
               origin) +
           std::string(kAuthenticatedPage);
}

// The answer to a preflight, and also to a POST for a path the server does not know.
std::string no_content(std::string_view origin) {
    return fmt::format(
        "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: {}\r\n"
        "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
        "Access-Control-Allow-Headers: Content-Type\r\n"
        "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\n\r\n",
        origin);
}

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nNot Found";
const std::string kTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n\r\nPayload Too Large";
const std::string kTokens = R"({"access_token":"acc-1","refresh_token":"ref-1"})";

TEST(SignInPages, AreTheFixedDocuments) {
    // Pins the lengths of the expected answers above, so an accidental edit to them shows up here.
    EXPECT_EQ(kNotFound.size(), 80u);
    EXPECT_EQ(kTooLarge.size(), 70u);

    const std::string_view page = kAuthenticatedPage;
    EXPECT_EQ(page.size(), 1103u);
    // The page is a single line and carries no script.
    EXPECT_EQ(page.find('\n'), std::string_view::npos);
    EXPECT_EQ(page.find("<script"), std::string_view::npos);
    for (std::string_view text :
         {"<html lang=\"en\">", "<meta charset=\"utf-8\">",
          "<title>Pelmiran — Authenticated</title>", "\xF0\x9F\x8E\x89", ">Workstation Activated!<",
          ">Your credentials have been securely transferred to Pelmiran.<",
          ">YOU CAN SAFELY CLOSE THIS TAB NOW.<"}) {
        EXPECT_THAT(page, HasSubstr(text));
    }
}

// One row per kind of request: the exact answer and whether tokens reached the page.
TEST(SignInServer, AnswersEveryRouteByteForByte) {
    RunningServer server;
    // The server's own origin contains the port the system picked, so it can only be built at run
    // time.
    const std::string own = fmt::format("http://127.0.0.1:{}", server.port());
    const std::string own_line = "Origin: " + own + "\r\n";

    // This answer is checked here once and then serves as the expected value for the other /auth
    // rows.
    std::string activating = round_trip(server.port(), "GET /auth HTTP/1.1\r\n\r\n");
    EXPECT_EQ(activating.size(), 2863u);
    EXPECT_TRUE(activating.starts_with(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
        "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n"));
    EXPECT_TRUE(activating.ends_with("</html>\r\n"));
    EXPECT_EQ(activating.find("Access-Control"), std::string::npos);
    // Each line feed must follow a carriage return. The status line ends in CR LF, so in a proper
    // answer the first line feed is never at index 0 and `at - 1` stays in range.
    for (std::size_t at = activating.find('\n'); at != std::string::npos;
         at = activating.find('\n', at + 1)) {
        ASSERT_EQ(activating[at - 1], '\r') << "bare line feed at " << at;
    }
    // The last few texts belong to the page's script: its error messages and the path it posts to.
    for (std::string_view text :
         {"<title>Pelmiran — Activating Workstation</title>", "id=\"spinner\"",
          ">Activating Workstation\xE2\x80\xA6<", ">Securely transferring your credentials.<",
          "<p id=\"error\"></p>", "No authentication tokens found. Please try logging in again.",
          "'Failed to activate: '", "'Unexpected error: '", "'/token'"}) {
        EXPECT_THAT(activating, HasSubstr(text));
    }

    struct Row {
        std::string name;
        std::vector<std::string> request;  // parts sent with a pause in between
        std::string answer;
        // Left empty when the tokens must not reach the program, whatever page the client was
        // shown.
        std::vector<std::string> event;  // {access, refresh} when one is expected
    };
    // With an origin that is not allowed, or none, the answer names the cloud origin and the
    // tokens are dropped. Content-Length may have a plus sign and any case, and 0xFF inside a
    // token becomes U+FFFD, the bytes EF BF BD. Where an origin line follows the body,
    // Content-Length counts the tokens, 4 bytes of line ends and that line, so it is body text and
    // the answer still names the cloud origin. With bare line feeds the origin is recognised but
    // no tokens are delivered.
    const std::vector<Row> rows = {
        {"auth with tokens in the query",
         {"GET /auth?access_token=a&refresh_token=b HTTP/1.1\r\n\r\n"},
         activating,
         {}},
        {"POST to auth", {"POST /auth HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, activating, {}},
        {"preflight from the served page",
         {"OPTIONS /token HTTP/1.1\r\n" + own_line + "\r\n"},
         no_content(own),
         {}},
        {"preflight without an origin",
         {"OPTIONS /token HTTP/1.1\r\n\r\n"},
         no_content(kCloud),
         {}},
        {"GET of token", {"GET /token HTTP/1.1\r\n" + own_line + "\r\n"}, kNotFound, {}},
        {"GET elsewhere", {"GET / HTTP/1.1\r\n\r\n"}, kNotFound, {}},
        {"POST elsewhere", {"POST /other HTTP/1.1\r\n" + own_line + "\r\n"}, no_content(own), {}},
        {"malformed request line", {"GARBAGE\r\n\r\n"}, kNotFound, {}},
        {"POST without a path", {"POST\r\n\r\n"}, no_content(kCloud), {}},
        {"tokens from the served page",
         {post_token(own_line, kTokens)},
         authenticated(own),
         {"acc-1", "ref-1"}},
        {"tokens from the cloud origin",
         {post_token(fmt::format("Origin: {}\r\n", kCloud), kTokens)},
         authenticated(kCloud),
         {"acc-1", "ref-1"}},
        {"tokens from the served page's localhost name",
         {post_token(fmt::format("origin:   http://localhost:{}  \r\n", server.port()), kTokens)},
         authenticated(fmt::format("http://localhost:{}", server.port())),
         {"acc-1", "ref-1"}},
        {"tokens from another local port",
         {post_token("Origin: http://localhost:3000\r\n", kTokens)},
         authenticated(kCloud),
         {}},
        {"tokens from localhost without a port",
         {post_token("Origin: http://localhost\r\n", kTokens)},
         authenticated(kCloud),
         {}},
        {"body after the headers arrives later",
         {post_token(own_line, kTokens).substr(0, post_token(own_line, kTokens).size() - 10),
          post_token(own_line, kTokens).substr(post_token(own_line, kTokens).size() - 10)},
         authenticated(own),
         {"acc-1", "ref-1"}},
        {"lower-case content length with a plus sign",
         {fmt::format("POST /token HTTP/1.1\r\n{}content-length: +{}\r\n\r\n", own_line,
                      kTokens.size()),
          kTokens},
         authenticated(own),
         {"acc-1", "ref-1"}},
        {"invalid UTF-8 in a token",
         {post_token(own_line, "{\"access_token\":\"a\xFF\",\"refresh_token\":\"r\"}")},
         authenticated(own),
         {"a\xEF\xBF\xBD", "r"}},
        {"empty refresh token",
         {post_token(own_line, R"({"access_token":"a","refresh_token":""})")},
         authenticated(own),
         {}},
        {"look-alike origin",
         {post_token("Origin: http://localhost.attacker.example\r\n", kTokens)},
         authenticated(kCloud),
         {}},
        {"origin with a path",
         {post_token("Origin: http://localhost:1/x\r\n", kTokens)},
         authenticated(kCloud),
         {}},
        {"no origin", {post_token("", kTokens)}, authenticated(kCloud), {}},
        {"empty origin", {post_token("Origin:\r\n", kTokens)}, authenticated(kCloud), {}},
        {"space before the colon is not an origin header",
         {post_token("Origin : " + own + "\r\n", kTokens)},
         authenticated(kCloud),
         {}},
        {"origin line smuggled after the body",
         {fmt::format("POST /token HTTP/1.1\r\nContent-Length: {}\r\n\r\n{}\r\n\r\n{}",
                      kTokens.size() + 4 + own_line.size(), kTokens, own_line)},
         authenticated(kCloud),
         {}},
        {"header block ended by bare line feeds",
         {fmt::format("POST /token HTTP/1.1\n{}Content-Length: {}\n\n{}", own_line, kTokens.size(),
                      kTokens)},
         authenticated(own),
         {}},
        {"token given twice",
         {post_token(own_line, R"({"access_token":"a","refresh_token":"r","access_token":"b"})")},
         authenticated(own),
         {}},
    };
    for (const Row& row : rows) {
        // Adds the row's name to any failure below, as all rows share the same checks.
        SCOPED_TRACE(row.name);
        // Earlier rows leave their events in the list, so only the growth counts. The check relies
        // on the event being recorded before the server closes the connection, which is what ends
        // round_trip.
        const std::size_t before = server.events().size();
        EXPECT_EQ(round_trip(server.port(), row.request), row.answer);
        const auto events = server.events();
        // This has to stop the test on a mismatch, because back() on an empty list is undefined.
        ASSERT_EQ(events.size() - before, row.event.empty() ? 0u : 1u);
        if (!row.event.empty()) {
            EXPECT_EQ(events.back().access_token, row.event[0]);
            EXPECT_EQ(events.back().refresh_token, row.event[1]);
        }
    }
}

TEST(SignInServer, AcceptsExactlyTheRequestSizeLimit) {
    RunningServer server;
    // The five-digit placeholder keeps the head at 43 bytes whatever the length. For a total of
    // 65536 the body is 65536 - 43 = 65493 bytes, written over the zeros as "65493".
    const auto post_of_size = [](std::size_t total) {
        std::string head = "POST /x HTTP/1.1\r\nContent-Length: 00000\r\n\r\n";
        const std::size_t body = total - head.size();
        head.replace(head.find("00000"), 5, fmt::format("{:05}", body));
        return head + std::string(body, 'a');
    };
    // The limit covers headers and body together and is inclusive: 65536 bytes get the normal
    // answer, one more gets 413.
    EXPECT_EQ(round_trip(server.port(), post_of_size(65536)), no_content(kCloud));
    EXPECT_EQ(round_trip(server.port(), post_of_size(65537)), kTooLarge);
}

// A socket holding `port` on 127.0.0.1, or -1 when someone else has it.
int hold_port(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the bind succeeds on a port the system picks, which a later test uses and then
    // looks up.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SignInServer, SkipsATakenPortOfTheProductRange) {
    // Default settings carry the product's range, and the numbers are pinned because the steps
    // below walk through it.
    const SignInServerSettings product;
    ASSERT_EQ(product.first_port, 40492);
    ASSERT_EQ(product.last_port, 40499);
    // Other programs may hold some of the range: take the first port still free ourselves.
    int held = -1;
    std::uint16_t held_port = 0;
    // ++p still runs after a successful hold, before the condition ends the loop, so `held_port`
    // and not `p` names the port that was taken.
    for (std::uint16_t p = product.first_port; p <= product.last_port && held < 0; ++p) {
        held = hold_port(p);
        held_port = p;
    }
    ASSERT_GE(held, 0) << "every port of the range is taken on this machine";
    // The server needs at least one port above the held one, or there is nothing left to skip to.
    ASSERT_LT(held_port, product.last_port) << "only the last port of the range is free";

    auto server = SignInServer::bind(product, nullptr);
    ::close(held);
    // The held socket is closed before this line because a failing ASSERT leaves the function at
    // once.
    ASSERT_TRUE(server.ok()) << server.error();
    // The ports below were found taken and this one was held during the bind, so the server must
    // have landed higher.
    EXPECT_GT(server.value()->port(), held_port);
    EXPECT_LE(server.value()->port(), product.last_port);
}

TEST(SignInServer, GivesUpAndLogsWhenNoPortIsFree) {
    // A range of one port that this test holds.
    int held = hold_port(0);
    // The system chose the port, so it has to be read back from the socket, in network byte order.
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
    SignInServerSettings settings = RunningServer::quick_settings();
    // First and last are the same held port, which leaves the server nothing else to try.
    settings.first_port = settings.last_port = ntohs(addr.sin_port);

    const testing::TempDir logs;
    // Sends the log to a file of this test's own, so that its lines can be counted.
    ASSERT_TRUE(init_app_logging(logs.path(), "Pelmiran").ok());
    run_loopback_auth_server(settings, nullptr);  // returns instead of serving
    // Logging goes back to stderr before the temporary directory is removed and before other tests
    // log.
    init_stderr_logging();
    ::close(held);

    std::ifstream file(logs / "Pelmiran.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // One line for the whole failure, not one for each port tried.
    ASSERT_EQ(lines.size(), 1u);
    // The text between the opening bracket and " error]" varies from run to run, so only the two
    // ends are compared.
    EXPECT_TRUE(lines[0].starts_with(
        fmt::format("[Pelmiran] Failed to bind loopback auth server to any port in range {}-{}  [",
                    settings.first_port, settings.last_port)))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" error]")) << lines[0];
}

TEST(SignInServer, ClosesSlowAndSilentClientsAndServesTheNext) {
    SignInServerSettings settings = RunningServer::quick_settings();
    // The two limits are set apart so that each part of the test meets a different one: silence
    // runs into the 1-second wait for a read, steady trickling only into the 2-second total.
    settings.io_timeout = 1000ms;
    settings.connection_deadline = 2000ms;
    RunningServer server(settings);

    // Silent: closed without an answer once a read waits too long.
    EXPECT_EQ(round_trip(server.port(), std::vector<std::string>{}), "");

    // A client trickling its headers a byte at a time, each well within the read time-out,
    // is cut off at the overall deadline, long before it would have finished.
    const int slow = connect_to(server.port());
    ASSERT_GE(slow, 0);
    const int no_delay = 1;  // each byte leaves at once
    ::setsockopt(slow, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    // 20 + 11 + 100 = 131 bytes at up to 50 ms each need about 6.5 seconds, well past the
    // deadline. No blank line ends the headers, so the request is never complete.
    const std::string request = "GET /auth HTTP/1.1\r\nX-Padding: " + std::string(100, 'p');
    std::size_t sent = 0;
    for (; sent < request.size(); ++sent) {
        // A failed send means that the server has already dropped the connection.
        if (::send(slow, &request[sent], 1, MSG_NOSIGNAL) != 1) break;
        pollfd p{slow, POLLIN, 0};
        // poll both paces the loop and watches the server: it waits up to 50 ms, and a close by
        // the peer counts as readable.
        if (::poll(&p, 1, 50) > 0) break;  // the server closed its end
    }
    // Stopping before the last byte shows that the server ended the exchange, not the client.
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(read_to_end(slow), "");
    ::close(slow);

    // The server handles the next client normally after cutting off two others.
    EXPECT_EQ(round_trip(server.port(), "GET /nothing HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST(TokenBody, ReadsOnlyTheExactShape) {
    // Surrounding blanks, unknown members with nested values and the reverse order of the two
    // tokens are all accepted.
    const auto read =
        parse_token_body(R"( {"x":[1,{"y":2}],"refresh_token":"r","access_token":"a"} )");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->access_token, "a");
    EXPECT_EQ(read->refresh_token, "r");
    // The payload has a fixed order, access token first, although the input had them the other way
    // round.
    EXPECT_EQ(json_text(auth_session_payload(read.value())),
              R"({"access_token":"a","refresh_token":"r"})");

    // Both tokens must be present once and be strings. A repeat is refused even when the values
    // agree, and so is anything but blanks after the object.
    for (std::string_view bad : {
             "",
             R"({"access_token":"a"})",
             R"({"access_token":"a","refresh_token":7})",
             R"({"access_token":null,"refresh_token":"r"})",
             R"({"access_token":"a","refresh_token":"r","refresh_token":"r"})",
             R"({"access_token":"a","refresh_token":"r"} x)",
             R"({"access_token":"a","refresh_token":"r"}{})",
             R"(["a","r"])",
             R"("text")",
         }) {
        EXPECT_FALSE(parse_token_body(bad).ok()) << bad;
    }
    // Deep nesting must end in an ordinary error; a parser that went one call deeper for each
    // bracket could run out of stack.
    EXPECT_FALSE(parse_token_body(std::string(100000, '[')).ok());
}

TEST(SignInOrigin, AllowsTheCloudAndThisServersOwnLoopbackOriginOnly) {
    // A fixed port gives the near misses below something to miss: 404930 has one digit more and
    // 4049 one fewer, so the whole number must match and not just its start.
    constexpr std::uint16_t kOwn = 40493;
    for (std::string_view ok :
         {"https://signin.example.test", "http://localhost:40493", "http://127.0.0.1:40493"}) {
        EXPECT_TRUE(is_allowed_sign_in_origin(ok, kCloud, kOwn)) << ok;
    }
    // The origin has to match as a whole and in exact case. A trailing slash, a missing port,
    // another scheme, the IPv6 loopback address or text after the host name each make it a
    // different origin.
    for (std::string_view bad : {"",
                                 "null",
                                 "https://signin.example.test.evil",
                                 "https://signin.example.test/",
                                 "http://signin.example.test",
                                 "https://localhost",
                                 "http://localhost.evil",
                                 "http://localhost",
                                 "http://127.0.0.1",
                                 "http://127.0.0.1:5",
                                 "http://localhost:3000",
                                 "http://localhost:404930",
                                 "http://localhost:4049",
                                 "http://localhost:",
                                 "http://localhost:80a",
                                 "http://127.0.0.1:40493/",
                                 "http://127.0.0.10",
                                 "http://LOCALHOST:40493",
                                 "http://[::1]:40493",
                                 "http://localhost@evil"}) {
        EXPECT_FALSE(is_allowed_sign_in_origin(bad, kCloud, kOwn)) << bad;
    }
}

// The Activating page in a real browser: its script must find the tokens in the fragment or the
// query, and the browser's own POST (with its own Origin) must hand them over exactly once.
TEST(SignInServer, RealBrowserHandsTheTokensOver) {
    const char* chromium = "/usr/bin/chromium";
    if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
    RunningServer server;
    // Runs the browser to its end and returns the page as it stands after its script has run. A
    // new profile each time keeps the runs apart, and `timeout` stops a browser that hangs. The
    // address is in single quotes because the shell would otherwise act on "&" and "#".
    const auto dump_dom = [&](const std::string& address) {
        const testing::TempDir profile;
        const std::string command = fmt::format(
            "timeout 60 {} --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
            "--disable-quic --no-first-run --disable-background-networking "
            "--disable-component-update --disable-sync --user-data-dir={} "
            "--virtual-time-budget=5000 --dump-dom '{}' 2>/dev/null",
            chromium, profile.path().string(), address);
        std::string dom;
        // If the command cannot be started, `dom` stays empty and the text checks below fail.
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) dom.append(buf, n);
            ::pclose(pipe);
        }
        return dom;
    };
    const std::string base = fmt::format("http://127.0.0.1:{}/auth", server.port());

    // A browser does not send the fragment to the server, so only the page's script can have read
    // these tokens and posted them.
    EXPECT_THAT(dump_dom(base + "#access_token=frag-a&refresh_token=frag-r"),
                HasSubstr("Workstation Activated!"));
    EXPECT_THAT(dump_dom(base + "?access_token=query-a&refresh_token=query-r"),
                HasSubstr("Workstation Activated!"));
    // One token without the other counts as none: the page shows its error and nothing may be
    // posted.
    EXPECT_THAT(dump_dom(base + "?access_token=only-a"),
                HasSubstr("No authentication tokens found. Please try logging in again."));

    // Three page loads but two events, as the last load hands nothing over. Their order is certain
    // because each browser run ends before the next begins.
    const auto events = server.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].access_token, "frag-a");
    EXPECT_EQ(events[0].refresh_token, "frag-r");
    EXPECT_EQ(events[1].access_token, "query-a");
    EXPECT_EQ(events[1].refresh_token, "query-r");
}

}  // namespace
}  // namespace pelmiran
