#include "db/migrations/migration_sql.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "embedded.h"

namespace pelmiran::embedded {
std::span<const EmbeddedFile> migration_sql();
}

namespace pelmiran::migrations {
namespace {

std::string_view without_final_newline(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view sql_file(std::string_view name) {
    for (const EmbeddedFile& f : embedded::migration_sql())
        if (f.path == name) return without_final_newline(f.data);
    std::fprintf(stderr, "[Pelmiran] schema file %.*s is not embedded\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

std::vector<std::string> version_statements(int version) {
    const std::string prefix = fmt::format("v{:02}/", version);
    std::vector<std::string> out;
    // The embedding keeps the sorted order of the file list, so the numbered names give the
    // execution order.
    for (const EmbeddedFile& f : embedded::migration_sql())
        if (f.path.substr(0, prefix.size()) == prefix)
            out.emplace_back(without_final_newline(f.data));
    return out;
}

std::string unconditional_create(std::string_view create_if_not_exists) {
    constexpr std::string_view kConditional = "CREATE TABLE IF NOT EXISTS ";
    std::string text(create_if_not_exists);
    if (text.compare(0, kConditional.size(), kConditional) == 0)
        text.replace(0, kConditional.size(), "CREATE TABLE ");
    return text;
}

std::string fill(std::string_view text, std::string_view key, std::string_view value) {
    const std::string token = fmt::format("{{{}}}", key);
    std::string out(text);
    for (auto at = out.find(token); at != std::string::npos;
         at = out.find(token, at + value.size()))
        out.replace(at, token.size(), value);
    return out;
}

}  // namespace pelmiran::migrations
