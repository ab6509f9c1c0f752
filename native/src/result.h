#pragma once
// A small value-or-error type. Fallible functions inside the core answer Result<T>; the
// error is the human-readable text that the command boundary turns into its failure value.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pelmiran {

struct Error {
    std::string message;
};

inline Error Err(std::string message) {
    return Error{std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    const std::string& error() const { return std::get<1>(v_).message; }
    Error take_error() { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return *error_; }
    Error take_error() { return Error{std::move(*error_)}; }

  private:
    std::optional<std::string> error_;
};

using Status = Result<void>;

inline Status Ok() {
    return {};
}

}  // namespace pelmiran
