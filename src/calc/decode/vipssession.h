#pragma once
#include <string>

namespace platform {

// libvips as Glisko uses it, set up once per process before the first call
// into it, from any thread: loaders that libvips marks as unsafe on
// untrusted files are blocked (JPEG 2000 excepted, which maps are kept in),
// the operation cache is small and bounded, and warnings about damaged files
// stay off the terminal (the image is taken as far as it reads, as for JPEG).
void StartVips();

// What went wrong in the last failed libvips call on this thread, as one
// line of plain text for a message ("" when libvips said nothing); clears
// libvips' error buffer. libvips' own prefixes and quoted file names are
// dropped, since the caller's message names the file itself.
std::string TakeVipsError();

}  // namespace platform
