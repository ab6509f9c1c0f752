// Linked only by the test and benchmark programs (and by pelmiran-invoke and pelmiran-e2e of
// test builds): a bundle made at run time, with keys generated there, can take the built-in
// one's place for the whole process.
#include <atomic>
#include <memory>
#include <mutex>

#include "repositories/controlled_drafting/trust_bundle.h"

namespace pelmiran::controlled_drafting {

namespace {

std::mutex g_mutex;
// Texts once set are kept for the life of the process, so a view handed out stays valid while
// a test replaces the text.
std::vector<std::unique_ptr<std::string>>& texts() {
    static std::vector<std::unique_ptr<std::string>> kept;
    return kept;
}
std::atomic<const std::string*> g_current{nullptr};

}  // namespace

std::string_view trust_bundle_text() {
    const std::string* text = g_current.load(std::memory_order_acquire);
    return text ? std::string_view(*text) : builtin_trust_bundle_text();
}

void set_trust_bundle_text_for_tests(std::string text) {
    std::lock_guard lock(g_mutex);
    texts().push_back(std::make_unique<std::string>(std::move(text)));
    g_current.store(texts().back().get(), std::memory_order_release);
}

void clear_trust_bundle_text_for_tests() {
    g_current.store(nullptr, std::memory_order_release);
}

}  // namespace pelmiran::controlled_drafting
