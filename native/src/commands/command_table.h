#pragma once
// The one table of the application's named commands: name, argument keys, managed states,
// where the command runs and the function that serves it. Routing, argument reading, the
// headless runner and the tests that walk every command all read this table.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_interface.h"
#include "commands/command_args.h"
#include "json/json.h"

namespace pelmiran {

// Managed states a command receives.
enum StateMask : unsigned {
    kNoState = 0,
    kApplication = 1,  // NativeApplication, the argument named "application"
    kNativeState = 2,  // NativeState, the argument named "state"
};

// Where a command's main work runs: the task runtime's worker pool, or its separate blocking
// pool, which keeps long waits from holding up the commands behind them.
enum class Pool {
    Worker,
    Blocking,
};

using ServeFn = CommandAnswer (*)(CommandContext&);

struct CommandRow {
    std::string_view name;
    std::vector<ArgSpec> args;
    unsigned states = kNoState;
    Pool pool = Pool::Worker;
    ServeFn serve = nullptr;
};

std::span<const CommandRow> command_table();
const CommandRow* find_command(std::string_view name);

}  // namespace pelmiran
