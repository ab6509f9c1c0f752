#pragma once
// A short-lived child process that reads one already-opened file on its standard input and
// answers on its standard output, under resource limits and a wall-clock bound. Parsers of
// outside bytes run this way: a crafted file can at worst fail its own extraction.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace pelmiran::document_foundation {

struct ChildLimits {
    std::uint64_t address_space_bytes = 2ULL << 30;
    std::uint64_t cpu_seconds = 120;
    std::chrono::milliseconds wall_clock{180000};
    std::uint64_t output_bytes = 512ULL << 20;
};

// Why a child gave no answer.
struct ChildFailure {
    enum class Kind { Start, TimedOut, Killed, Exited, Cancelled, OutputTooLarge, OutputRefused };
    Kind kind = Kind::Start;
    int code = 0;         // exit status or signal
    std::string message;  // the system's text when it could not start; the child's stderr tail
};

// What a child gets beside its standard input, and where its answer goes.
struct ChildStreams {
    // A second input (a sealed in-memory file, say), given to the child as its descriptor 3.
    int extra_input_fd = -1;
    // Receives the standard output piece by piece instead of its being collected (the answer is
    // then empty); false stops the child (the receiver could not keep the bytes).
    std::function<bool(std::string_view)> on_output;
};

// Runs `argv` (argv[0] an absolute path; no shell, a fixed environment) with `input_fd` as its
// standard input and nothing else inherited; answers its whole standard output when it exits
// with status 0. Each chunk of standard error that ends a line is given to `on_line` (progress
// lines); `cancelled`, asked between reads, ends the child early.
Result<std::string, ChildFailure> run_confined(
    const std::vector<std::string>& argv, int input_fd, const ChildLimits& limits,
    const std::function<void(const std::string&)>& on_line = {},
    const std::function<bool()>& cancelled = {}, const ChildStreams& streams = {});

}  // namespace pelmiran::document_foundation
