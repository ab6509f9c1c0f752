#include "commands/files/workspace_excerpts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "commands/files/workspace_walk.h"
#include "crypto/crypto.h"
#include "fs_util/held_files.h"
#include "native_services/file_operation_limiter.h"
#include "text/lossy_utf8.h"
#include "workspace/approval.h"

namespace fs = std::filesystem;

namespace pelmiran {

namespace {

bool excerpt_kind(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "md" || ext == "txt" || ext == "csv";
}

bool valid_utf8(std::string_view s) {
    return lossy_utf8(s) == s;
}

// Reads the whole file through one descriptor: opened by name in its folder without
// following links and without blocking on a FIFO, checked on that descriptor to be a regular
// file within the bound, and read no further than one byte past the bound, so a file
// swapped or grown after the walk cannot exhaust memory or hold up the pool.
std::optional<std::string> read_bounded(int dir_fd, const std::string& name) {
    // A second name of a database file that SQLite holds is never opened: closing our
    // descriptor would drop the process's record locks on it.
    struct stat named {};
    if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        is_held_identity(named.st_dev, named.st_ino))
        return std::nullopt;
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxExcerptFileBytes) {
        std::string data(kMaxExcerptFileBytes + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (!failed && got <= kMaxExcerptFileBytes) {
            data.resize(got);
            out = std::move(data);
        }
    }
    ::close(fd);
    return out;
}

std::string relative_text(const fs::path& path, const fs::path& folder) {
    fs::path rel;
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return path_text(path);
    for (; p != path.end(); ++p) rel /= *p;
    std::string text = path_text(rel);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

}  // namespace

OrderedJson collect_workspace_excerpts(const fs::path& folder) {
    OrderedJson list = OrderedJson::array();
    std::size_t total = 0;
    WorkspaceWalk walk(folder);
    for (WalkStep step; (step = next_workspace_entry(walk)) != WalkStep::End;) {
        if (step == WalkStep::Error) continue;
        if (list.size() >= kMaxExcerpts || total >= kExcerptBudgetBytes) break;
        const WorkspaceEntry& e = walk.entry();
        if (e.kind != WalkKind::Regular || e.depth == 0 || !excerpt_kind(e.name)) continue;
        auto content = read_bounded(e.parent_fd, e.name);
        if (!content) continue;
        const std::size_t limit = std::min(kMaxExcerptBytes, kExcerptBudgetBytes - total);
        std::size_t k = content->size();
        if (k > limit) {
            // Back off to a character boundary so the excerpt never splits a character.
            k = limit;
            while (k > 0 && (static_cast<unsigned char>((*content)[k]) & 0xC0) == 0x80) --k;
        }
        const std::string_view excerpt(content->data(), k);
        if (!valid_utf8(excerpt)) continue;
        const std::string relative = relative_text(e.path, folder);
        OrderedJson record = OrderedJson::object();
        record["id"] = "workspace:" + relative;
        record["title"] = lossy_utf8(e.name);
        record["relativePath"] = relative;
        record["text"] = std::string(excerpt);
        record["truncated"] = k < content->size();
        record["sourceHash"] = "sha256:" + sha256_hex(*content);
        list.push_back(std::move(record));
        total += k;
    }
    return list;
}

Result<fs::path> prepare_workspace_excerpts(NativeState& state, std::string_view window_label,
                                            std::string_view workspace_path) {
    if (auto s = check_file_operation_rate(state.limiter, window_label); !s) return s.take_error();
    return require_approved_workspace(*state.authorizations, window_label,
                                      fs::path(std::string(workspace_path)));
}

CommandAnswer serve_list_workspace_text_excerpts(CommandContext& ctx) {
    auto folder = prepare_workspace_excerpts(
        *ctx.state, ctx.window_label, ctx.arg("workspacePath").get_ref<const std::string&>());
    if (!folder) return CommandAnswer::failure(folder.error());
    try {
        return CommandAnswer::success_record(collect_workspace_excerpts(*folder));
    } catch (const std::exception& e) {
        return CommandAnswer::failure(std::string("Excerpt task failed: ") + e.what());
    }
}

}  // namespace pelmiran
