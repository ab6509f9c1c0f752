#pragma once
// The one value-or-error type. Fallible functions answer Result<T> (or Status for no value);
// the error is an Error: a closed code beside the human-readable text that the command
// boundary turns into its failure value. Callers that must tell failures apart ask the code
// (`is(ErrorCode::RecoveryRequired)`), never the text.
//
// Result<T, E> carries another error type where a subsystem has its own closed set of kinds
// (RepositoryError, RunOutboxError); the propagation macros below work for every E.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelmiran {

enum class ErrorCode {
    Failed,               // any failure that callers do not tell apart; the text says what
    RecoveryRequired,     // the user must act (import a recovery-key file, restore a backup)
    KeyStoreUnavailable,  // the OS key store itself cannot be reached
    NotADatabase,         // the file is not a database, or the key cannot decrypt it
    Busy,                 // another connection holds the database locked
    ConnectionBroken,     // the workspace connection was left broken by a holder that failed
    StagingFailed,        // a private staging file could not be created
    ForeignKey,           // a write referred to a row that does not exist
    NotApproved,          // the window has not been granted the workspace folder
    DatabaseDamaged,      // the workspace database is empty, not a database, or damaged
    ReadOnly,             // the storage refuses writes (a read-only disk or folder)
    StorageFull,          // the disk or the user's quota is full
};

struct Error {
    std::string message;
    ErrorCode code = ErrorCode::Failed;

    static Error failed(std::string message) { return {std::move(message), ErrorCode::Failed}; }
    static Error recovery_required(std::string_view message) {
        return {std::string(message), ErrorCode::RecoveryRequired};
    }
    static Error key_store_unavailable(std::string message) {
        return {std::move(message), ErrorCode::KeyStoreUnavailable};
    }
    static Error not_a_database(std::string message) {
        return {std::move(message), ErrorCode::NotADatabase};
    }
    static Error busy(std::string message) { return {std::move(message), ErrorCode::Busy}; }
    static Error connection_broken(std::string message) {
        return {std::move(message), ErrorCode::ConnectionBroken};
    }
    static Error staging_failed(std::string message) {
        return {std::move(message), ErrorCode::StagingFailed};
    }
    static Error with_code(std::string message, ErrorCode code) {
        return {std::move(message), code};
    }

    bool is(ErrorCode c) const { return code == c; }
    friend bool operator==(const Error&, const Error&) = default;
};

// The plain failure: Error::failed.
inline Error Err(std::string message) {
    return Error::failed(std::move(message));
}

template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // For Error the text (what most callers print or prefix); for any other E the error value.
    decltype(auto) error() const {
        if constexpr (std::is_same_v<E, Error>)
            return (std::get<1>(v_).message);
        else
            return (std::get<1>(v_));
    }
    // The whole error value, whatever E is.
    const E& failure() const { return std::get<1>(v_); }
    E take_error() { return std::get<1>(std::move(v_)); }

    // True when this is a failure of the given code (or kind).
    template <class Code>
    bool is(Code code) const requires requires(const E& e) {
        e.is(code);
    }
    { return !ok() && failure().is(code); }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    decltype(auto) error() const {
        if constexpr (std::is_same_v<E, Error>)
            return (error_->message);
        else
            return (*error_);
    }
    const E& failure() const { return *error_; }
    E take_error() { return std::move(*error_); }

    template <class Code>
    bool is(Code code) const requires requires(const E& e) {
        e.is(code);
    }
    { return !ok() && failure().is(code); }

  private:
    std::optional<E> error_;
};

using Status = Result<void>;

inline Status Ok() {
    return {};
}

namespace detail {
// The error of a failed result for the propagation macros: moved out of a result the caller
// owns, copied from one it may only read.
template <class R>
auto try_error(R& r) {
    return r.take_error();
}
template <class R>
auto try_error(const R& r) {
    return r.failure();
}
}  // namespace detail

}  // namespace pelmiran

#define PELMIRAN_TRY_CONCAT_INNER(a, b) a##b
#define PELMIRAN_TRY_CONCAT(a, b) PELMIRAN_TRY_CONCAT_INNER(a, b)

// Ends the calling function with the error of a failed result; the caller's result type must
// take that error (same E). Where a site adds context to the text, write the check out.
#define PELMIRAN_TRY(expr)                                              \
    do {                                                                \
        auto&& pelmiran_try_result_ = (expr);                           \
        if (!pelmiran_try_result_.ok())                                 \
            return ::pelmiran::detail::try_error(pelmiran_try_result_); \
    } while (0)

// `PELMIRAN_TRY_ASSIGN(auto key, read_key(...));` declares (or assigns) the value of a
// successful result, or ends the calling function with its error.
#define PELMIRAN_TRY_ASSIGN(lhs, expr) \
    PELMIRAN_TRY_ASSIGN_IMPL(PELMIRAN_TRY_CONCAT(pelmiran_try_value_, __LINE__), lhs, expr)
#define PELMIRAN_TRY_ASSIGN_IMPL(tmp, lhs, expr)       \
    auto tmp = (expr);                                 \
    if (!tmp.ok()) return std::move(tmp).take_error(); \
    lhs = std::move(tmp).value()
