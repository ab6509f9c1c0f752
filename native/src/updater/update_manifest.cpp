#include "updater/update_manifest.h"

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

}  // namespace pelmiran::updater
