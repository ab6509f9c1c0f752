#include "document_export/unprinted.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace pelmiran::document_export {

namespace {

struct ScriptName {
    GUnicodeScript script;
    const char* name;
    const char* package;
};

// The scripts a lawyer here is likely to meet, by the name a reader knows them by. Debian's
// fonts-noto-core has a face for each but the Chinese, Japanese and Korean ones.
constexpr ScriptName kScripts[] = {
    {G_UNICODE_SCRIPT_DEVANAGARI, "Devanagari", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_BENGALI, "Bengali", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_GUJARATI, "Gujarati", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_GURMUKHI, "Gurmukhi", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_ORIYA, "Odia", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_TAMIL, "Tamil", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_TELUGU, "Telugu", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_KANNADA, "Kannada", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_MALAYALAM, "Malayalam", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_SINHALA, "Sinhala", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_OL_CHIKI, "Ol Chiki", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_ARABIC, "Arabic", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_LATIN, "Latin", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_GREEK, "Greek", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_CYRILLIC, "Cyrillic", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_HEBREW, "Hebrew", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_TIBETAN, "Tibetan", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_THAI, "Thai", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_MYANMAR, "Myanmar", "fonts-noto-core"},
    {G_UNICODE_SCRIPT_HAN, "Chinese", "fonts-noto-cjk"},
    {G_UNICODE_SCRIPT_HIRAGANA, "Japanese", "fonts-noto-cjk"},
    {G_UNICODE_SCRIPT_KATAKANA, "Japanese", "fonts-noto-cjk"},
    {G_UNICODE_SCRIPT_HANGUL, "Korean", "fonts-noto-cjk"},
};

bool has_no_script(GUnicodeScript s) {
    return s == G_UNICODE_SCRIPT_COMMON || s == G_UNICODE_SCRIPT_INHERITED ||
           s == G_UNICODE_SCRIPT_UNKNOWN || s == G_UNICODE_SCRIPT_INVALID_CODE;
}

std::string utf8_of(std::uint32_t cp) {
    char buf[8];
    const int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
    return std::string(buf, static_cast<std::size_t>(n));
}

// "Ol Chiki" from its name; another script by its four-letter code ("Adlm").
std::pair<std::string, std::string> name_of(GUnicodeScript s) {
    for (const ScriptName& known : kScripts)
        if (known.script == s) return {known.name, known.package};
    const guint32 tag = g_unicode_script_to_iso15924(s);
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) code += static_cast<char>((tag >> shift) & 0xFF);
    return {code, "fonts-noto-core"};
}

std::string article(const std::string& name) {
    return std::string("AEIOU").find(name.front()) != std::string::npos ? "an " : "a ";
}

}  // namespace

void UnprintedLog::add(std::uint32_t code_point) {
    GUnicodeScript s = g_unichar_get_script(static_cast<gunichar>(code_point));
    if (has_no_script(s)) s = G_UNICODE_SCRIPT_COMMON;
    Group& group = groups_[static_cast<int>(s)];
    if (group.characters.empty()) group.order = groups_.size();
    if (std::find(group.characters.begin(), group.characters.end(), code_point) ==
        group.characters.end())
        group.characters.push_back(code_point);
}

std::vector<Unprinted> UnprintedLog::report() const {
    std::vector<std::pair<std::size_t, Unprinted>> ordered;
    for (const auto& [script, group] : groups_) {
        Unprinted u;
        for (std::uint32_t cp : group.characters) u.characters += utf8_of(cp);
        const auto s = static_cast<GUnicodeScript>(script);
        if (s == G_UNICODE_SCRIPT_COMMON) {
            std::string codes;
            for (std::size_t i = 0; i < group.characters.size() && i < 8; ++i) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "U+%04X", group.characters[i]);
                codes += (i ? ", " : "") + std::string(buf);
            }
            if (group.characters.size() > 8) codes += ", ...";
            u.message =
                "Some characters could not be printed (" + codes + "): no installed font has them";
            ordered.emplace_back(SIZE_MAX, std::move(u));
            continue;
        }
        const auto [name, package] = name_of(s);
        u.script = name;
        u.message = "Characters in " + name + " could not be printed: install " + article(name) +
                    name + " font (" + package + ")";
        ordered.emplace_back(group.order, std::move(u));
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Unprinted> out;
    // Two scripts may share a name (Japanese is written in two): they are told once.
    for (auto& [order, u] : ordered) {
        auto same = std::find_if(out.begin(), out.end(), [&](const Unprinted& o) {
            return !o.script.empty() && o.script == u.script;
        });
        if (same != out.end())
            same->characters += u.characters;
        else
            out.push_back(std::move(u));
    }
    return out;
}

}  // namespace pelmiran::document_export
