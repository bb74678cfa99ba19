#pragma once
#include <cstdint>
#include <string>

namespace platform {

// libvips as Glisko uses it, set up once per process before the first call
// into it, from any thread: loaders that libvips marks as unsafe on
// untrusted files are blocked (JPEG 2000 excepted, which maps are kept in),
// nothing is kept in the operation cache, and warnings about damaged files
// stay off the terminal and are counted instead (the image is taken as far
// as it reads, as for JPEG, and the person told).
void StartVips();

// Warnings libvips gave since the process started, from any of its threads.
// A decode that sees the count move has met damaged data (libvips cannot
// tell whose the warning is: Glisko decodes one image at a time).
uint64_t VipsWarnings();
// The first warning's text since the last call, as libvips wrote it.
std::string TakeFirstVipsWarning();

// What went wrong in the last failed libvips call on this thread, as one
// line of plain text for a message ("" when libvips said nothing); clears
// libvips' error buffer. libvips' own prefixes and quoted file names are
// dropped, since the caller's message names the file itself.
std::string TakeVipsError();

}  // namespace platform
