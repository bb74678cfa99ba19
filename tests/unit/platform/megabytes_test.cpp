#include "platform/megabytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Every *_MB setting goes through this parser: a value it cannot take is
// refused with a warning naming the setting and the text, never taken
// silently as the default.
TEST(Megabytes, WholeMebibytesOrAWarning) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  const struct {
    const char* Text;
    uint64_t Minimum;
    std::optional<uint64_t> Bytes;
    const char* Warning;  // empty: none
  } cases[] = {
      {nullptr, 0, std::nullopt, ""},
      {"", 0, std::nullopt, ""},
      {"0", 0, 0, ""},
      {"1024", 1, 1024 * MiB, ""},
      {"007", 1, 7 * MiB, ""},
      {"17592186044415", 0, 17592186044415 * MiB, ""},  // the largest that fits 64 bits in bytes
      {"0", 1, std::nullopt, "Ignoring X_MB=\"0\": must be at least 1"},
      {"abc", 0, std::nullopt, "Ignoring X_MB=\"abc\": not a whole number of mebibytes"},
      {"-1", 0, std::nullopt, "Ignoring X_MB=\"-1\": not a whole number of mebibytes"},
      {"12x", 0, std::nullopt, "Ignoring X_MB=\"12x\": not a whole number of mebibytes"},
      {" 12", 0, std::nullopt, "Ignoring X_MB=\" 12\": not a whole number of mebibytes"},
      {"1.5", 0, std::nullopt, "Ignoring X_MB=\"1.5\": not a whole number of mebibytes"},
      {"17592186044416", 0, std::nullopt, "Ignoring X_MB=\"17592186044416\": too large"},
      {"99999999999999999999999", 0, std::nullopt, "Ignoring X_MB=\"99999999999999999999999\": too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text ? c.Text : "(null)");
    const platform::TMegabytes got = platform::ParseMegabytes("X_MB", c.Text, c.Minimum);
    EXPECT_EQ(got.Bytes, c.Bytes);
    EXPECT_EQ(got.Warning, c.Warning);
  }
}

}  // namespace
