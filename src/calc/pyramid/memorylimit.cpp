#include "calc/pyramid/memorylimit.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

uint64_t MemInfoKilobytes(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t value = 0;
  std::string unit;
  while (in >> name >> value >> unit) {
    if (name == key) return value;
  }
  return 0;
}

}  // namespace

// The default keeps a pyramid within what the machine can hold in memory now,
// and to half of all of it: a header may claim 65500 x 65500 pixels (17 GB of
// levels) on a file of a few bytes, and decoding that into swap would stall
// the whole desktop for minutes before showing a grey picture.
uint64_t DefaultMemoryLimit() {
  uint64_t available = MemInfoKilobytes("MemAvailable:") * 1024;
  uint64_t total = MemInfoKilobytes("MemTotal:") * 1024;
  if (total == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) total = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }
  if (available == 0) available = total;
  if (total == 0) return uint64_t{1} << 32;
  return std::min(available, total / 2);
}

std::string TooLargeMessage(uint64_t width, uint64_t height) {
  return "Not enough memory to open an image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels";
}

std::string NoDiscSpaceMessage(uint64_t width, uint64_t height) {
  return "Not enough memory or disc space to open an image of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels";
}
