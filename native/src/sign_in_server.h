#pragma once
// The loopback sign-in callback: a tiny HTTP/1.1 server on 127.0.0.1 that the browser's sign-in
// page reaches at /auth and /token, and that hands the received tokens to the page as the
// "auth-session" event. Its answers are written byte for byte here; no HTTP library is involved.
//
// Tokens sign the lawyer in, so the server is careful about who may hand them over: the Origin
// is read only from the header block, a request without an allowed Origin never produces an
// event, and every connection has an overall deadline so a slow client cannot hold the only
// serving thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "result.h"

namespace pelmiran {

// The body of a POST to /token, and the payload of the "auth-session" event.
struct TokenBody {
    std::string access_token;
    std::string refresh_token;
};

// Reads a /token body: a JSON object whose "access_token" and "refresh_token" are both present,
// both text and each given once; other members are ignored. Anything but white space after the
// object, or any other shape, is refused.
Result<TokenBody> parse_token_body(std::string_view body);

// The "auth-session" event payload: {"access_token":…,"refresh_token":…}, in that order.
Json auth_session_payload(const TokenBody& tokens);

// The event name the front end listens to.
inline constexpr std::string_view kAuthSessionEvent = "auth-session";

// The product listens on the first free port of this range, in increasing order.
inline constexpr std::uint16_t kSignInFirstPort = 40492;
inline constexpr std::uint16_t kSignInLastPort = 40499;

// The web origin (scheme and host) of the cloud service's sign-in pages when none is given; the
// application passes the cloud origin of its build settings (PELMIRAN_CLOUD_ORIGIN).
inline constexpr std::string_view kCloudWebOrigin = "https://cloud.pelmiran.app";

struct SignInServerSettings {
    std::string cloud_web_origin{kCloudWebOrigin};
    // Tests move the range (a range of just port 0 lets the system choose a free port).
    std::uint16_t first_port = kSignInFirstPort;
    std::uint16_t last_port = kSignInLastPort;
    // Longest wait for any single read or write.
    std::chrono::milliseconds io_timeout{3000};
    // Longest a connection may last from accept to close, reading and answering included.
    std::chrono::milliseconds connection_deadline{10000};
};

// True when an Origin value may hand over tokens: exactly the cloud web origin, or this
// server's own loopback address, "http://localhost:<port>" / "http://127.0.0.1:<port>".
bool is_allowed_sign_in_origin(std::string_view origin, std::string_view cloud_web_origin,
                               std::uint16_t own_port);

// Receives the tokens of each accepted /token request, on the server's thread.
using AuthSessionSink = std::function<void(const TokenBody&)>;

class SignInServer {
  public:
    // Binds the first port of the settings' range that can be bound on 127.0.0.1.
    static Result<std::unique_ptr<SignInServer>> bind(SignInServerSettings settings,
                                                      AuthSessionSink sink);
    ~SignInServer();
    SignInServer(const SignInServer&) = delete;
    SignInServer& operator=(const SignInServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Serves one connection after the other until stop(). The application never stops it: the
    // thread lives as long as the process.
    void serve();
    // Makes serve() return after the connection in progress (if any). Safe from any thread.
    void stop();

  private:
    SignInServer(SignInServerSettings settings, AuthSessionSink sink, int listen_fd, int wake_fd,
                 std::uint16_t port);
    void serve_connection(int fd);

    SignInServerSettings settings_;
    AuthSessionSink sink_;
    int listen_fd_;
    int wake_fd_;
    std::uint16_t port_;
    std::atomic<bool> stopping_{false};
};

// The body of the sign-in server's thread: binds and serves for the life of the process. Returns
// only when no port of the range could be bound, after one error record in the log.
void run_loopback_auth_server(const SignInServerSettings& settings, AuthSessionSink sink);

}  // namespace pelmiran
