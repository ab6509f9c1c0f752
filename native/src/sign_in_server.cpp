#include "sign_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_log.h"
#include "json/json.h"
#include "sign_in_pages.h"
#include "text/lossy_utf8.h"

namespace pelmiran {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxRequestBytes = 65536;
constexpr int kListenBacklog = 128;

constexpr std::string_view kPayloadTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n\r\nPayload Too Large";
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nNot Found";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Header names are matched in any letter case; only ASCII letters can spell them.
bool starts_with_ignoring_case(std::string_view line, std::string_view upper_prefix) {
    if (line.size() < upper_prefix.size()) return false;
    for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper_prefix[i]) return false;
    }
    return true;
}

// Unsigned decimal with an optional leading "+"; nothing else, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (true) {
        const auto nl = text.find('\n');
        if (!f(text.substr(0, nl))) return;
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

// The last Content-Length line that reads as a number wins; unreadable ones are skipped.
std::uint64_t content_length_of(std::string_view header_block) {
    std::uint64_t length = 0;
    for_each_line(header_block, [&](std::string_view line) {
        if (starts_with_ignoring_case(line, "CONTENT-LENGTH:")) {
            std::string_view value = line.substr(line.find(':') + 1);
            value = value.substr(0, value.find(':'));
            if (auto parsed = parse_unsigned(trim(value))) length = *parsed;
        }
        return true;
    });
    return length;
}

// The end of the header block (just after its blank line), when it has arrived.
std::optional<std::size_t> header_block_end(std::string_view received) {
    if (auto at = received.find("\r\n\r\n"); at != std::string_view::npos) return at + 4;
    if (auto at = received.find("\n\n"); at != std::string_view::npos) return at + 2;
    return std::nullopt;
}

// The Origin value, from the header lines only: a body can never pose as a header.
std::optional<std::string> origin_of(std::string_view header_text) {
    std::optional<std::string> origin;
    bool request_line = true;
    for_each_line(header_text, [&](std::string_view line) {
        if (request_line) {
            request_line = false;
            return true;
        }
        if (starts_with_ignoring_case(line, "ORIGIN:")) {
            origin = std::string(trim(line.substr(7)));
            return false;
        }
        return true;
    });
    return origin;
}

std::string cors_answer_204(std::string_view allowed_origin) {
    return fmt::format(
        "HTTP/1.1 204 No Content\r\n"
        "Access-Control-Allow-Origin: {}\r\n"
        "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
        "Access-Control-Allow-Headers: Content-Type\r\n"
        "Access-Control-Allow-Private-Network: true\r\n"
        "Connection: close\r\n\r\n",
        allowed_origin);
}

std::string authenticated_answer(std::string_view allowed_origin) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Access-Control-Allow-Origin: {}\r\n"
        "Access-Control-Allow-Private-Network: true\r\n"
        "Connection: close\r\n\r\n{}",
        allowed_origin, kAuthenticatedPage);
}

std::string activating_answer() {
    std::string out;
    out.reserve(kActivatingAnswer.size() * 2);
    for (char c : kActivatingAnswer) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// The body of a token request: after the first blank line, up to the next one or the end.
std::string_view token_body_of(std::string_view text) {
    const auto start = text.find("\r\n\r\n");
    if (start == std::string_view::npos) return {};
    std::string_view body = text.substr(start + 4);
    return body.substr(0, body.find("\r\n\r\n"));
}

struct Request {
    std::string text;         // everything received, as text
    std::string header_text;  // the header block (everything, when it never completed)
};

// Builds the answer to a complete request and hands over its tokens when they may be trusted.
std::string answer(const Request& request, const SignInServerSettings& settings,
                   std::uint16_t own_port, const AuthSessionSink& sink) {
    const std::string_view text = request.text;
    const std::string_view first_line = text.substr(0, text.find('\n'));
    const bool is_post = first_line.starts_with("POST");

    std::string_view path = "/";
    {
        std::string_view rest = first_line;
        for (int word = 0; word < 2; ++word) {
            while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
            std::size_t len = 0;
            while (len < rest.size() && !is_space(rest[len])) ++len;
            if (len == 0) break;
            if (word == 1) path = rest.substr(0, len);
            rest.remove_prefix(len);
        }
    }

    const std::optional<std::string> origin = origin_of(request.header_text);
    const bool origin_allowed =
        origin && is_allowed_sign_in_origin(*origin, settings.cloud_web_origin, own_port);
    const std::string_view allowed_origin =
        origin_allowed ? std::string_view(*origin) : std::string_view(settings.cloud_web_origin);

    if (is_post && path.starts_with("/token")) {
        auto tokens = parse_token_body(token_body_of(text));
        if (tokens.ok() && origin_allowed && !tokens->access_token.empty() &&
            !tokens->refresh_token.empty() && sink) {
            try {
                sink(tokens.value());
            } catch (...) {
                // A failed hand-over is not the browser's business: it gets the same page.
            }
        }
        return authenticated_answer(allowed_origin);
    }
    if (path.starts_with("/auth")) return activating_answer();
    if (is_post || first_line.find("OPTIONS") != std::string_view::npos) {
        return cors_answer_204(allowed_origin);
    }
    return std::string(kNotFound);
}

std::chrono::milliseconds remaining(Clock::time_point deadline, std::chrono::milliseconds cap) {
    // Rounded up, so a wait that runs out has really reached the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::chrono::milliseconds::zero();
    return std::min(left, cap);
}

// Waits until fd is ready for `events`, for at most `wait`. False on time-out or error.
bool wait_ready(int fd, short events, std::chrono::milliseconds wait) {
    if (wait <= std::chrono::milliseconds::zero()) return false;
    pollfd p{fd, events, 0};
    const auto until = Clock::now() + wait;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Writes all of `data`, each wait bounded by the time-out and the whole by the deadline.
// A failure just ends the answer: the connection is closed either way.
void write_all(int fd, std::string_view data, const SignInServerSettings& settings,
               Clock::time_point deadline) {
    while (!data.empty()) {
        if (!wait_ready(fd, POLLOUT, remaining(deadline, settings.io_timeout))) return;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

Status bind_port(int fd, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return Err(std::strerror(errno));
    }
    if (::listen(fd, kListenBacklog) != 0) return Err(std::strerror(errno));
    return Ok();
}

}  // namespace

Result<TokenBody> parse_token_body(std::string_view body) {
    // The depth check comes first so no input can exhaust the stack while it is parsed.
    if (json_nesting_depth(body) > kMaxJsonDepth) return Err("token body is nested too deeply");
    // The reader would stop at a raw NUL and take the text before it for the whole body.
    if (!refuse_nul_byte(body).ok()) return Err("token body is not a JSON object");
    auto watched = [](std::span<const JsonPathStep> path, std::string_view name) {
        return path.empty() && (name == "access_token" || name == "refresh_token");
    };
    auto parsed = parse_json_watching_repeats(body, watched);
    if (!parsed.ok() || !parsed->value.is_object()) return Err("token body is not a JSON object");
    if (parsed->repeated) return Err("token body repeats a member");
    const Json& value = parsed->value;
    const auto access = value.find("access_token");
    const auto refresh = value.find("refresh_token");
    if (access == value.end() || refresh == value.end()) return Err("token body lacks a token");
    if (!access->is_string() || !refresh->is_string()) return Err("token body token is not text");
    return TokenBody{access->get<std::string>(), refresh->get<std::string>()};
}

Json auth_session_payload(const TokenBody& tokens) {
    // Member names sort in the wanted order, so the plain (byte-ordered) object keeps it.
    return Json{{"access_token", tokens.access_token}, {"refresh_token", tokens.refresh_token}};
}

bool is_allowed_sign_in_origin(std::string_view origin, std::string_view cloud_web_origin,
                               std::uint16_t own_port) {
    if (!origin.empty() && origin == cloud_web_origin) return true;
    // A loopback origin is trusted only when it is this server's own address: the page it
    // serves at /auth posts from there. Any other local port is some other program's page,
    // which must not be able to hand the lawyer somebody else's session.
    const std::string port_text = ":" + std::to_string(own_port);
    for (std::string_view host : {"http://localhost", "http://127.0.0.1"}) {
        if (origin.starts_with(host) && origin.substr(host.size()) == port_text) return true;
    }
    return false;
}

Result<std::unique_ptr<SignInServer>> SignInServer::bind(SignInServerSettings settings,
                                                         AuthSessionSink sink) {
    for (std::uint32_t port = settings.first_port; port <= settings.last_port; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (!bind_port(fd, static_cast<std::uint16_t>(port)).ok()) {
            ::close(fd);
            continue;
        }
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ::close(fd);
            return Err(fmt::format("Unable to create the sign-in server's wake-up: {}",
                                   std::strerror(errno)));
        }
        return std::unique_ptr<SignInServer>(new SignInServer(std::move(settings), std::move(sink),
                                                              fd, wake, ntohs(bound.sin_port)));
    }
    return Err(fmt::format("Failed to bind loopback auth server to any port in range {}-{}",
                           settings.first_port, settings.last_port));
}

SignInServer::SignInServer(SignInServerSettings settings, AuthSessionSink sink, int listen_fd,
                           int wake_fd, std::uint16_t port)
    : settings_(std::move(settings)),
      sink_(std::move(sink)),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      port_(port) {}

SignInServer::~SignInServer() {
    ::close(listen_fd_);
    ::close(wake_fd_);
}

void SignInServer::stop() {
    stopping_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void SignInServer::serve() {
    while (!stopping_.load()) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A failed accept only costs that connection; when the process is out of
            // descriptors or memory, pause so the loop does not spin on the pending one.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        serve_connection(fd);
        ::close(fd);
    }
}

void SignInServer::serve_connection(int fd) {
    const auto deadline = Clock::now() + settings_.connection_deadline;
    std::string received;
    char chunk[kReadChunk];
    std::optional<std::size_t> header_end;
    std::uint64_t content_length = 0;

    while (true) {
        // Past the overall deadline the client gets nothing at all, not even an interpretation
        // of what it sent; a plain read time-out answers what has arrived.
        const auto wait = remaining(deadline, settings_.io_timeout);
        if (wait <= std::chrono::milliseconds::zero()) return;
        if (!wait_ready(fd, POLLIN, wait)) {
            if (Clock::now() >= deadline) return;
            break;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        if (received.size() + static_cast<std::size_t>(n) > kMaxRequestBytes) {
            write_all(fd, kPayloadTooLarge, settings_, deadline);
            return;
        }
        received.append(chunk, static_cast<std::size_t>(n));
        if (!header_end) {
            header_end = header_block_end(received);
            if (!header_end) continue;
            content_length = content_length_of(lossy_utf8(received.substr(0, *header_end)));
        }
        if (received.size() - *header_end >= content_length) break;
    }
    if (received.empty()) return;

    Request request;
    request.text = lossy_utf8(received);
    request.header_text =
        lossy_utf8(std::string_view(received).substr(0, header_end.value_or(received.size())));
    write_all(fd, answer(request, settings_, port_, sink_), settings_, deadline);
}

void run_loopback_auth_server(const SignInServerSettings& settings, AuthSessionSink sink) {
    auto server = SignInServer::bind(settings, std::move(sink));
    if (!server.ok()) {
        log_error(server.error());
        return;
    }
    server.value()->serve();
}

}  // namespace pelmiran
