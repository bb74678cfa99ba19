#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>

// A scratch folder of this test process. ctest runs the tests of one suite as
// separate processes at the same time, so a folder shared between them would
// let one test overwrite or delete another's files.
inline std::string ScratchDir(const std::string& name) {
  const auto dir = std::filesystem::path(GLISKO_TEST_TMP) / (name + "." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}
