#include "updater/update_manifest.h"

#include <cctype>
#include <charconv>

#include "crypto/base64.h"
#include "json/json.h"

namespace pelmiran::updater {

namespace {

bool numeric_identifier(std::string_view part, unsigned long long& out) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size();
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-'))
            return false;
    return true;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        auto next = text.find(sep, at);
        parts.push_back(
            text.substr(at, next == std::string_view::npos ? text.size() - at : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return parts;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            unsigned long long ignored;
            if (!identifier_chars(part) || (all_digits(part) && !numeric_identifier(part, ignored)))
                return std::nullopt;
            v.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3 || !numeric_identifier(core[0], v.major) ||
        !numeric_identifier(core[1], v.minor) || !numeric_identifier(core[2], v.patch))
        return std::nullopt;
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    auto cmp = [](unsigned long long x, unsigned long long y) { return x < y ? -1 : x > y; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without a pre-release ranks above one with it.
    if (a.prerelease.empty() || b.prerelease.empty())
        return a.prerelease.empty() == b.prerelease.empty() ? 0 : a.prerelease.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            unsigned long long xv = 0, yv = 0;
            std::from_chars(x.data(), x.data() + x.size(), xv);
            std::from_chars(y.data(), y.data() + y.size(), yv);
            if (int c = cmp(xv, yv)) return c;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    return cmp(a.prerelease.size(), b.prerelease.size());
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text,
                                                        const Version& running) {
    if (text.size() > kManifestLimit) return Err("Update manifest is larger than 1 MiB");
    if (text.find('\0') != std::string_view::npos) return Err("Update manifest is not valid JSON");
    auto parsed = parse_json(text);
    if (!parsed.ok() || !parsed->is_object()) return Err("Update manifest is not valid JSON");
    const Json& m = parsed.value();
    auto version = m.find("version");
    if (version == m.end() || !version->is_string()) return Err("Update manifest has no version");
    auto offered = parse_version(version->get<std::string>());
    if (!offered) return Err("Update manifest version is not a semantic version");
    if (compare_versions(*offered, running) <= 0) return std::optional<UpdateOffer>();

    UpdateOffer offer;
    offer.version = version->get<std::string>();
    if (auto notes = m.find("notes"); notes != m.end() && notes->is_string())
        offer.notes = notes->get<std::string>();
    auto platforms = m.find("platforms");
    if (platforms == m.end() || !platforms->is_object())
        return Err("Update manifest has no platforms");
    auto package = platforms->find(std::string(kUpdatePlatform));
    if (package == platforms->end() || !package->is_object())
        return Err("Update manifest has no package for " + std::string(kUpdatePlatform));
    auto url = package->find("url");
    auto signature = package->find("signature");
    if (url == package->end() || !url->is_string() || url->get<std::string>().empty())
        return Err("Update package has no address");
    if (signature == package->end() || !signature->is_string())
        return Err("Update package has no signature");
    auto decoded = base64_decode_canonical(signature->get<std::string>());
    if (!decoded) return Err("Update signature is not base64");
    offer.url = url->get<std::string>();
    offer.signature = std::move(*decoded);
    return std::optional<UpdateOffer>(std::move(offer));
}

Status check_update_address(std::string_view url, bool allow_loopback_http) {
    auto lower_prefix = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (lower_prefix("https://") && url.size() > 8) return Ok();
    if (allow_loopback_http) {
        for (std::string_view origin : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:",
                                        "http://[::1]/", "http://localhost:", "http://localhost/"})
            if (lower_prefix(origin)) return Ok();
    }
    return Err("Update addresses must use https: " + std::string(url));
}

std::string release_file_name(std::string_view url) {
    const std::size_t end = url.find_first_of("?#");
    std::string_view path = url.substr(0, end);
    const std::size_t scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    const std::size_t last = path.rfind('/');
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

Status check_signed_release(std::string_view trusted_comment, const UpdateOffer& offer,
                            const Version& running) {
    constexpr std::string_view kVersion = "version:", kFile = " file:";
    const std::string mismatch(kSignedReleaseMismatchText);
    if (trusted_comment.substr(0, kVersion.size()) != kVersion) return Err(mismatch);
    const std::size_t file_at = trusted_comment.find(kFile);
    if (file_at == std::string_view::npos) return Err(mismatch);
    const std::string_view version =
        trusted_comment.substr(kVersion.size(), file_at - kVersion.size());
    const std::string_view file = trusted_comment.substr(file_at + kFile.size());
    const auto signed_version = parse_version(version);
    const auto offered_version = parse_version(offer.version);
    if (!signed_version || !offered_version ||
        compare_versions(*signed_version, *offered_version) != 0 || version != offer.version)
        return Err(mismatch);
    const std::string name = release_file_name(offer.url);
    if (name.empty() || file != name) return Err(mismatch);
    if (compare_versions(*signed_version, running) <= 0) return Err(mismatch);
    return Ok();
}

}  // namespace pelmiran::updater
