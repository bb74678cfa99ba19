#pragma once
#include <string>
#include <vector>

#include "calc/pyramid/buildsettings.h"

// One subcommand of glisko-render. Each lives in its own file and registers
// itself with a static TRegisterCommand, so main() needs no list of them.
struct TCommand {
  const char* Name;
  const char* Usage;  // one or more lines, shown by --help
  // args: after the subcommand's name; settings: the memory limit and the
  // pyramid cache, from the environment and --no-cache.
  int (*Run)(const std::vector<std::string>& args, const TBuildSettings& settings);
};

std::vector<TCommand>& Commands();

struct TRegisterCommand {
  explicit TRegisterCommand(const TCommand& command) { Commands().push_back(command); }
};

// Exit codes: 0 success, 1 a check that found problems, 2 bad usage or an
// input that cannot be read or rendered.
constexpr int ExitOk = 0;
constexpr int ExitFindings = 1;
constexpr int ExitError = 2;
