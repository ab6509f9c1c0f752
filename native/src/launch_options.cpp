/*
 * Turns the argument list into LaunchOptions and loads the settings file one of those options can
 * name. The parser only records file paths and opens nothing, so a bad path shows up later, when
 * read_runtime_settings is called with it. That reader accepts the names listed by
 * runtime_setting_names and refuses the rest. Parse failures carry the usage line, while reader
 * failures carry a text that starts with the file's path.
 */
#include "launch_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs_util/posix_file.h"

namespace pelmiran {

namespace {

#if PELMIRAN_TEST_TOOLING
constexpr std::string_view kAutomation = "--automation";
constexpr std::string_view kRuntimeSettings = "--runtime-settings";
constexpr std::string_view kTrustBundle = "--trust-bundle";
#endif
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

}  // namespace

const std::vector<std::string_view>& runtime_setting_names() {
    // Built on the first call and kept until exit, so the returned reference stays valid; the
    // views point at string literals.
    static const std::vector<std::string_view> names = {
        "MATTER_INTELLIGENCE_RECEIPT_KEYS",
        "CONTROLLED_DRAFTING_RECEIPT_KEYS",
        "RUNTIME_ORG_POLICY_DIGEST",
        "RUNTIME_PROVIDER_CLASS",
        "COPILOT_CORPUS_MANIFEST_ID",
        "CONTROLLED_DRAFTING_CONFIGURATION",
        // The moment the deadline reminders start their clock at ("YYYY-MM-DDTHH:MM").
        "DEADLINE_REMINDER_CLOCK",
    };
    return names;
}

std::string launch_usage(std::string_view program, bool test_hooks) {
    std::string line = "usage: " + std::string(program);
#if PELMIRAN_TEST_TOOLING
    line += " [" + std::string(kAutomation) + "]";
    if (test_hooks)
        line += " [" + std::string(kRuntimeSettings) + " FILE] [" + std::string(kTrustBundle) +
                " FILE]";
#else
    (void)test_hooks;
#endif
    return line + " [--background] [LINK...]";
}

Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args,
                                           std::string_view program, bool test_hooks) {
    LaunchOptions options;
    const auto usage = [&] { return Err(launch_usage(program, test_hooks)); };
    // Indexed rather than range-based because an option with a value consumes the next argument
    // too.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Links and file names never start with a dash; GTK has taken its own options off the
        // line already, so any other option is one this build does not have.
        if (arg.empty() || arg[0] != '-') continue;
        // Repeating this flag is harmless, unlike the options with a value, which are refused the
        // second time.
        if (arg == "--background") {
            options.background = true;
            continue;
        }
#if PELMIRAN_TEST_TOOLING
        if (arg == kAutomation) {
            options.automation = true;
            continue;
        }
        // Without test_hooks the comparison is skipped and the option falls through to the usage
        // line at the end of the loop.
        if (test_hooks && arg == kRuntimeSettings) {
            // Only the spaced form: "--runtime-settings FILE".
            if (options.runtime_settings_file || i + 1 >= args.size() || args[i + 1].empty())
                return usage();
            // Stepping i here keeps the value from being read as an argument itself: for
            // "--runtime-settings a.json x", i ends on "a.json" and the loop goes on with "x".
            options.runtime_settings_file = args[++i];
            continue;
        }
        if (test_hooks && arg == kTrustBundle) {
            if (options.trust_bundle_file || i + 1 >= args.size() || args[i + 1].empty())
                return usage();
            options.trust_bundle_file = args[++i];
            continue;
        }
#endif
        // A lone "-" also ends here, since it starts with a dash and matches no option.
        return usage();
    }
    return options;
}

Result<Json> read_runtime_settings(const std::string& path) {
    const std::string where = "runtime settings " + path + ": ";
    // Non-blocking, so a FIFO named here cannot hang the start; then only a regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return Err(where + os_error(errno));
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one read below even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Err(where + "not a regular file");
    if (static_cast<std::size_t>(st.st_size) > kMaxSettingsBytes)
        return Err(where + "larger than 1 MiB");
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err(where + os_error(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may grow after fstat, so the limit is checked again per chunk; text holds at
        // most 1 MiB plus one 64 KiB buffer. Exactly 1048576 bytes still passes.
        if (text.size() > kMaxSettingsBytes) return Err(where + "larger than 1 MiB");
    }
    // A NUL would end the parser's input early and hide what follows it.
    if (text.find('\0') != std::string::npos) return Err(where + "holds a NUL byte");
    auto parsed = parse_json(text);
    if (!parsed.ok()) return Err(where + parsed.error());
    if (!parsed->is_object()) return Err(where + "not a JSON object");
    const auto& names = runtime_setting_names();
    // An empty object passes: settings may be left out, but one unknown name refuses the whole
    // file.
    for (const auto& [name, value] : parsed->items()) {
        bool known = false;
        for (auto n : names) known = known || n == name;
        if (!known) return Err(where + "unknown setting " + name);
        if (!value.is_string()) return Err(where + name + " is not a text");
    }
    return std::move(parsed.value());
}

}  // namespace pelmiran
