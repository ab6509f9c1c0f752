#pragma once
// The one holder of a secret text (a workspace key, a recovery key, a derived key): move-only,
// and wiped when it is destroyed or moved from, so no way out of a function leaves a copy of
// the secret in freed memory. Code that hands a secret on moves the holder; code that only
// reads it takes `text()`.
#include <string>
#include <string_view>
#include <utility>

namespace pelmiran {

class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string text) noexcept : text_(std::move(text)) { wipe_string(text); }
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    const std::string& text() const { return text_; }
    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }

    // Overwrites every byte the text's buffer holds and empties it.
    void wipe() noexcept { wipe_string(text_); }

  private:
    static void wipe_string(std::string& s) noexcept {
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.capacity(); ++i) p[i] = 0;
        s.clear();
    }
    std::string text_;
};

}  // namespace pelmiran
