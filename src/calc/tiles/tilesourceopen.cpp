/*
 * Resolves a name to a description address, fetches and parses the description, and pairs it with
 * the base its tiles are named under; local IIIF folders are then probed for the tile format.
 */
#include "calc/tiles/tilesourceopen.h"

#include <unistd.h>

#include "calc/tiles/tiledescription.h"
#include "calc/tiles/tilelocation.h"
#include "platform/errors.h"
#include "platform/messagename.h"

std::shared_ptr<TTileSource> OpenTileSource(const std::string& name, const TTileFetcherOptions& options,
                                            const std::atomic<bool>* cancel) {
  const TTileLocation location = TiledLocation(name);
  const std::string bytes = FetchSmallFile(location.Description, location.Remote, options, cancel);
  TTileDescription description;
  try {
    description = location.DeepZoom ? ParseDeepZoom(bytes) : ParseIiifInfo(bytes);
  } catch (const platform::EGliskoError& e) {
    // Only parse errors gain the address here; whatever TiledLocation or FetchSmallFile throws
    // passes through unchanged.
    throw platform::EGliskoError(
        platform::FormatMessage("Cannot open %s", platform::MessageFileName(location.Description)), e.what());
  }
  auto source = std::make_shared<TTileSource>(description, location.Base);
  // libvips writes IIIF 3 folders of PNG tiles without naming the format in
  // info.json; on disc the first tile shows which it is.
  if (!location.Remote && description.Protocol != TTileProtocol::DeepZoom &&
      ::access(source->TileAddress(0, 0, 0).c_str(), F_OK) != 0) {
    for (const char* format : {"png", "webp", "jpg"}) {
      // The source above holds its own copy of the description, so changing Format here leaves it
      // intact as the fallback when no candidate exists.
      description.Format = format;
      auto other = std::make_shared<TTileSource>(description, location.Base);
      if (::access(other->TileAddress(0, 0, 0).c_str(), F_OK) == 0) return other;
    }
  }
  return source;
}
