#pragma once
// The files that SQLite connections of this process hold open. POSIX record locks belong to
// the process, not to a descriptor: closing any descriptor of such a file drops every lock
// the process holds on it, SQLite's included, and another process then takes the database for
// unused (it checkpoints and deletes the log still in use, and later commits are lost). So no
// code may open a descriptor of its own on a held file, or on its -wal, -shm or -journal
// companion; the small-file reader and the excerpt reader ask here first.
#include <sys/types.h>

#include <filesystem>

namespace pelmiran {

// Counted: each open connection registers its main file once and releases it once.
void register_held_file(dev_t device, ino_t inode);
void release_held_file(dev_t device, ino_t inode);

// Whether the file at `path` (links followed) is held, or is the companion of a held file.
bool is_held_database_file(const std::filesystem::path& path);
bool is_held_identity(dev_t device, ino_t inode);

}  // namespace pelmiran
