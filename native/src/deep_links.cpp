#include "deep_links.h"

#include <cctype>

#include "text/lossy_utf8.h"

namespace pelmiran {

namespace {

constexpr std::size_t kMaxUrl = 4096;

bool has_scheme(const std::string& url, const std::string& scheme) {
    if (scheme.empty() || url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) !=
            std::tolower(static_cast<unsigned char>(scheme[i])))
            return false;
    return true;
}

}  // namespace

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
    std::vector<std::string> urls;
    for (const auto& arg : args) {
        if (arg.size() > kMaxUrl || lossy_utf8(arg) != arg) continue;
        bool clean = true;
        for (unsigned char c : arg) clean = clean && c >= 0x20 && c != 0x7f;
        if (!clean) continue;
        for (const auto& scheme : schemes)
            if (has_scheme(arg, scheme)) {
                urls.push_back(arg);
                break;
            }
    }
    return urls;
}

}  // namespace pelmiran
