#include "fs_util/held_files.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace pelmiran {
namespace {

std::mutex g_mutex;
std::map<std::pair<dev_t, ino_t>, int> g_held;

}  // namespace

void register_held_file(dev_t device, ino_t inode) {
    std::lock_guard lock(g_mutex);
    ++g_held[{device, inode}];
}

void release_held_file(dev_t device, ino_t inode) {
    std::lock_guard lock(g_mutex);
    auto it = g_held.find({device, inode});
    if (it != g_held.end() && --it->second == 0) g_held.erase(it);
}

bool is_held_identity(dev_t device, ino_t inode) {
    std::lock_guard lock(g_mutex);
    return g_held.count({device, inode}) != 0;
}

bool is_held_database_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && is_held_identity(st.st_dev, st.st_ino)) return true;
    const std::string& text = path.native();
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        if (!std::string_view(text).ends_with(suffix)) continue;
        const std::string main = text.substr(0, text.size() - suffix.size());
        if (::stat(main.c_str(), &st) == 0 && is_held_identity(st.st_dev, st.st_ino)) return true;
    }
    return false;
}

}  // namespace pelmiran
