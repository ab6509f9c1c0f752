/*
 * Keeps one process-wide logger behind a mutex and sends every log call through it. The two init
 * functions build their sinks and hand the new logger to install(), which also makes it spdlog's
 * default. Logging before either has run still works, through a stderr logger made on first use.
 */
#include "app_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "fs_util/owner_only.h"

namespace pelmiran {

namespace {

// Every line of the application's logger begins with the product, also the lines other parts
// write straight to the "app_lib" logger or to spdlog's default logger.
constexpr const char* kLoggerName = "app_lib";
constexpr const char* kLinePattern = "[Pelmiran] %v";
// The time and level follow the message, so lines in the file also begin with the product.
constexpr const char* kFilePattern = "[Pelmiran] %v  [%Y-%m-%dT%H:%M:%S.%e%z %l]";

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;

// Returns a shared pointer by value, so a caller's logger stays alive even if install() replaces
// it meanwhile.
std::shared_ptr<spdlog::logger> logger() {
    std::lock_guard lock(g_mutex);
    if (!g_logger) {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sink->set_pattern(kLinePattern);
        g_logger = std::make_shared<spdlog::logger>(kLoggerName, sink);
    }
    return g_logger;
}

void install(std::shared_ptr<spdlog::logger> l) {
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    // register_logger throws if the name is taken, so the old logger is dropped first. This lets
    // init run more than once.
    spdlog::drop(kLoggerName);
    spdlog::register_logger(l);
    spdlog::set_default_logger(l);
    std::lock_guard lock(g_mutex);
    g_logger = std::move(l);
}

}  // namespace

// With XDG_STATE_HOME "/s" and identifier "app" the result is "/s/app/logs".
Result<std::filesystem::path> default_log_folder(std::string_view bundle_identifier) {
    std::filesystem::path base;
    // A relative value is ignored, as the XDG rules say.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return Err("Could not determine the log folder");
    }
    return base / std::string(bundle_identifier) / "logs";
}

Status init_app_logging(const std::filesystem::path& folder, std::string_view product) {
    std::error_code ec = create_owner_only_folders(folder);
    if (ec) return Err("Unable to create log folder: " + ec.message());
    // The log names matters' files and workspaces: the owner's alone, the rotated ones too.
    (void)narrow_tree_to_owner(folder);
    try {
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        out->set_pattern(kLinePattern);
        spdlog::file_event_handlers owner_only;
        // Runs at every open, including the new file after a rotation, so each one gets the
        // owner-only mode.
        owner_only.after_open = [](const spdlog::filename_t&, std::FILE* file) {
            (void)::fchmod(::fileno(file), kOwnerOnlyFileMode);
        };
        // `false` means no rotation at opening: a restart goes on writing to the existing file
        // until it is full.
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder / (std::string(product) + ".log")).string(), kLogFileMaxBytes, kLogFilesKept,
            false, owner_only);
        file->set_pattern(kFilePattern);
        // Reached only once the file is open, so after a failure the earlier logger stays in use.
        install(std::make_shared<spdlog::logger>(kLoggerName, spdlog::sinks_init_list{out, file}));
    } catch (const spdlog::spdlog_ex& e) {
        return Err(std::string("Unable to open log file: ") + e.what());
    }
    return Ok();
}

void init_stderr_logging() {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_pattern(kLinePattern);
    install(std::make_shared<spdlog::logger>(kLoggerName, sink));
}

void log_info(std::string_view message) {
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    logger()->info("{}", message);
}

void log_warn(std::string_view message) {
    logger()->warn("{}", message);
}

void log_error(std::string_view message) {
    logger()->error("{}", message);
}

}  // namespace pelmiran

namespace pelmiran {

void flush_app_log() {
    // The logger goes first, as its console sinks write into the C streams flushed next.
    logger()->flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace pelmiran
