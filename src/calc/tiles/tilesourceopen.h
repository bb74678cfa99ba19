#pragma once
#include <memory>
#include <string>

#include "calc/tiles/tilefetcher.h"
#include "calc/tiles/tilesource.h"

// Opens the tiled map that name names (see TiledLocation): reads its
// description from disc or over http or https, blocking the calling thread
// (a loading thread, never the user-interface thread), and checks it.
// Throws EGliskoError "Cannot open %s" with the address, the reason as
// detail (an unreachable server, an HTTP error, a description that is not
// one), or TiledLocation's message for a refused scheme.
// cancel: see FetchSmallFile.
std::shared_ptr<TTileSource> OpenTileSource(const std::string& name, const TTileFetcherOptions& options = {},
                                            const std::atomic<bool>* cancel = nullptr);
