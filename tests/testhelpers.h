#pragma once
// Helpers every test file may use: pixels compared without row padding,
// reproducible noise pictures, scratch folders and whole-file bytes.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bitmap.h"

#ifdef GLISKO_TEST_TMP
#include <gtest/gtest.h>  // the unit tests' scratch files are named after the running test
#endif

namespace testhelpers {

// Every pixel as blue, green, red bytes, row by row, without the padding.
inline std::vector<uint8_t> Pixels(const platform::TBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
  return out;
}

// Same size and same pixels (the padding is not compared).
inline bool SamePixels(const platform::TBitmap& a, const platform::TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0) return false;
  }
  return true;
}

// Every byte different from its neighbours, the same for the same seed on
// every machine: a picture in which a pixel off by one shows.
inline platform::TBitmap Noise(int w, int h, unsigned seed) {
  platform::TBitmap b(w, h);
  uint32_t state = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < 3 * w; ++x) {
      state = state * 1664525u + 1013904223u;
      b.ScanLine(y)[x] = static_cast<uint8_t>(state >> 24);
    }
  }
  return b;
}

#ifdef GLISKO_TEST_TMP
// A scratch folder of this test process. ctest runs the tests of one suite as
// separate processes at the same time, so a folder shared between them would
// let one test overwrite or delete another's files.
inline std::string ScratchDir(const std::string& name) {
  const auto dir = std::filesystem::path(GLISKO_TEST_TMP) / (name + "." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The path of file in a folder of the running test alone (suite/test name).
inline std::string ScratchFile(const std::string& suite, const std::string& file) {
  const auto dir = std::filesystem::path(GLISKO_TEST_TMP) / suite /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(dir);
  return (dir / file).string();
}

// The same path with nothing there yet: whatever an earlier run left is gone.
inline std::string FreshScratchFile(const std::string& suite, const std::string& file) {
  const std::string path = ScratchFile(suite, file);
  std::filesystem::remove_all(path);
  return path;
}
#endif

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testhelpers
