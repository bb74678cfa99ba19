#include "calc/decode/vipssession.h"


#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "calc/decode/vipslibrary.h"
#include "platform/errors.h"

namespace platform {

namespace {

std::atomic<uint64_t> GWarnings{0};
std::mutex GFirstWarningMutex;
std::string GFirstWarning;  // the first warning since the count was last asked for, under the mutex

// libvips warns, rather than fails, when a file's data runs out or is
// corrupt (its loaders then fill the rest with what they have); the decoder
// counts the warnings to tell the person, and the terminal stays quiet.
extern "C" void CountLogMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard<std::mutex> lock(GFirstWarningMutex);
  GWarnings.fetch_add(1);
  if (GFirstWarning.empty() && message) GFirstWarning = message;
}

// The loaders' class names as libvips registers them.
constexpr const char* TrustedAnyway[] = {"VipsForeignLoadJp2k"};

}  // namespace

void StartVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VipsLibrary().vips_init("glisko") != 0) {
      const std::string reason = TakeVipsError();
      throw EGliskoError("Cannot start the image library" + (reason.empty() ? std::string() : ": " + reason));
    }
    VipsLibrary().vips_block_untrusted_set(TRUE);
    for (const char* loader : TrustedAnyway) VipsLibrary().vips_operation_block_set(loader, FALSE);
    // No operation is cached: a map is opened once, so the cache saves
    // nothing, and it handed a load whose decode had failed back to the
    // next open of the file as if it were sound.
    VipsLibrary().vips_cache_set_max(0);
    VipsLibrary().vips_cache_set_max_mem(0);
    VipsLibrary().vips_cache_set_max_files(0);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      CountLogMessage, nullptr);
  });
}

uint64_t VipsWarnings() { return GWarnings.load(); }

std::string TakeFirstVipsWarning() {
  std::lock_guard<std::mutex> lock(GFirstWarningMutex);
  return std::exchange(GFirstWarning, std::string());
}

std::string TakeVipsError() {
  const std::string buffer = VipsLibrary().vips_error_buffer();
  VipsLibrary().vips_error_clear();
  // The buffer holds one line a failure, innermost first; the first line
  // says what the library hit, the later ones how it got there.
  std::string line = buffer.substr(0, buffer.find('\n'));
  // "domain: text": the domain names a libvips class, not something a
  // person looking at a map knows.
  const auto colon = line.find(": ");
  if (colon != std::string::npos && line.find(' ') > colon) line.erase(0, colon + 2);
  // A quoted file name (libvips quotes the whole path) is said by the caller.
  const auto open = line.find('"');
  const auto close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
  if (close != std::string::npos) {
    line.erase(open, close - open + 1);
    while (line.find("  ") != std::string::npos) line.erase(line.find("  "), 1);
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  }
  // Plain printable ASCII only: a library message can carry bytes of the file.
  std::string text;
  for (const char c : line) text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace platform
