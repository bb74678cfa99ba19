#pragma once
#include <functional>
#include <string>
#include <vector>

// The options and plain arguments of one command, in any order: each option
// said once here, with what it sets, and the plain arguments (those not
// beginning with '-') filling their places in turn.
class TArguments {
 public:
  // command: the command's name, for the message.
  explicit TArguments(const char* command) : FCommand(command) {}

  // An option followed by a value, given to take as it is met (take may
  // throw to refuse it). An option last on the line, without its value, is
  // unexpected.
  TArguments& Value(const char* option, std::function<void(const std::string& value)> take);
  // The same, keeping the value in into.
  TArguments& Value(const char* option, std::string& into);
  // An option on its own: sets into to to.
  TArguments& Flag(const char* option, bool& into, bool to = true);
  // The next plain argument's place.
  TArguments& Plain(std::string& into);

  // Reads args; false, after saying "glisko-render COMMAND: unexpected
  // argument 'A'" on stderr, at the first one that fits nowhere.
  bool Parse(const std::vector<std::string>& args);

 private:
  struct TOption {
    std::string Name;
    std::function<void(const std::string&)> Take;  // none for a flag
    bool* Flag = nullptr;
    bool To = true;
  };
  const char* FCommand;
  std::vector<TOption> FOptions;
  std::vector<std::string*> FPlain;
};
