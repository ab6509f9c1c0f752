#pragma once
// The application's own log lines. Every line begins "[Pelmiran] "; keys, passphrases, tokens
// and document text are never logged.
#include <filesystem>
#include <string_view>

#include "result.h"

namespace pelmiran {

inline constexpr std::size_t kLogFileMaxBytes = 40000;
inline constexpr std::size_t kLogFilesKept = 5;

// The application's log folder: $XDG_STATE_HOME when absolute (else ~/.local/state), then the
// bundle identifier and "logs". Fails when neither variable gives a home.
Result<std::filesystem::path> default_log_folder(std::string_view bundle_identifier);

// Standard output and a file "<product>.log" in `folder`, files of at most 40,000 bytes
// (older ones are rotated away).
Status init_app_logging(const std::filesystem::path& folder, std::string_view product);

// Standard error only, for tools whose standard output is machine-read.
void init_stderr_logging();

void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

// Writes out what the log and standard streams still hold, before the process ends at once.
void flush_app_log();

}  // namespace pelmiran
