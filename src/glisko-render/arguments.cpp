/*
 * Collects what a command accepts through chained calls, then matches its arguments against that
 * in one pass. Parse writes through the pointers and callbacks it was given, so the variables
 * behind them must outlive it. After a refusal, what was set before stays set.
 */
#include "glisko-render/arguments.h"

#include <cstdio>
#include <utility>

TArguments& TArguments::Value(const char* option, std::function<void(const std::string& value)> take) {
  FOptions.push_back({option, std::move(take)});
  return *this;
}

TArguments& TArguments::Value(const char* option, std::string& into) {
  return Value(option, [&into](const std::string& value) { into = value; });
}

TArguments& TArguments::Flag(const char* option, bool& into, bool to) {
  FOptions.push_back({option, nullptr, &into, to});
  return *this;
}

TArguments& TArguments::Plain(std::string& into) {
  FPlain.push_back(&into);
  return *this;
}

bool TArguments::Parse(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool taken = false;
    for (const TOption& option : FOptions) {
      if (a != option.Name) continue;
      if (option.Flag) {
        *option.Flag = option.To;
        taken = true;
      } else if (i + 1 < args.size()) {
        // The next argument is the value whatever it begins with, so "-o -x" sets the option to
        // "-x".
        option.Take(args[++i]);
        taken = true;
      }
      break;
    }
    if (!taken && !a.empty() && a[0] != '-') {
      for (std::string* place : FPlain) {
        // A place counts as free while its string is empty, so it must start out empty.
        if (!place->empty()) continue;
        *place = a;
        taken = true;
        break;
      }
    }
    if (!taken) {
      std::fprintf(stderr, "glisko-render %s: unexpected argument '%s'\n", FCommand, a.c_str());
      return false;
    }
  }
  return true;
}
