#pragma once
#include <string>

#include "calc/tiles/tiledescription.h"

// Where a tiled map's description lies, from what the user named: a .dzi
// (its path or URL), an IIIF image's info.json (its path or URL), the URL of
// an IIIF image's base, or a folder holding info.json.
struct TTileLocation {
  std::string Description;  // URL or path of the .dzi or info.json
  std::string Base;         // what tiles are named under (TTileSource's base)
  bool DeepZoom = false;    // a .dzi, else an IIIF info.json
  bool Remote = false;      // http or https, else a file on disc
};

// True when name is an address (it has a scheme such as "https:") rather
// than a path on disc; file: addresses count as paths.
bool IsAddress(const std::string& name);

// True when name is a tiled map: an http or https address, a path ending in
// .dzi or info.json, or a folder holding info.json. Any other address (ftp:,
// data:, ...) is also true here, so that TiledLocation refuses it with its
// message rather than its being read as a file name.
bool IsTiledName(const std::string& name);

// The description of the tiled map that name names. Throws EGliskoError
// "Cannot open SCHEME addresses: Glisko opens http, https and files on disc"
// for any other scheme, and "... is not a tiled map" for a file that is
// neither a .dzi nor an info.json.
TTileLocation TiledLocation(const std::string& name);
