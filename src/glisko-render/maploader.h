#pragma once
#include <functional>
#include <string>
#include <vector>

#include "calc/pyramid/mipmapmap.h"
#include "calc/view/viewpoint.h"

// What glisko-render's subcommands share: opening MAP (a JPEG, or a map file
// naming one) into a pyramid, reading their arguments, writing pictures.

struct TLoadedMap {
  std::string ImagePath;             // the image decoded, resolved against the map file's folder
  std::vector<std::string> Entries;  // the map file's city entries; none for a bare JPEG
  double DecodeMilliseconds = 0;     // wall time of decoding and building the levels
};

// Opens MAP into map: a tiled map (a .dzi, an info.json, a folder holding
// one, or an http or https address) is opened as its tiles; a .txt file is a map file; any other file is an image
// when a decoder reads it (DecoderFor), else a map file when it is text,
// else refused with a message saying so. The image is decoded within
// settings. A map file's first line is the image path or a tiled map, a
// relative one taken relative to the map file's folder.
// picture: the picture file the command writes afterwards, when it writes
// one. libvips is started on a thread of its own while the map decodes, so
// that its start does not follow the decode, unless picture names a format
// written without it (then a JPEG map never starts it at all).
TLoadedMap LoadMap(const std::string& path, TMipMapMap& map, const TBuildSettings& settings,
                   const std::string& picture = {});

// Runs render (which draws from map) once for an image decoded whole; for a
// tiled map, again until every tile it draws has arrived or failed, so the
// picture is the finished one.
void RenderSettled(const TMipMapMap& map, const std::function<void()>& render);

// The view of the first city entry named name; throws EGliskoError when there
// is none.
TViewPoint CityView(const TLoadedMap& loaded, const std::string& name);

// "X,Y,A" as a view; "WxH" as a size of positive integers. Throw EGliskoError
// naming the option on malformed text.
TViewPoint ParseViewOption(const std::string& option, const std::string& text);
void ParseSizeOption(const std::string& option, const std::string& text, int& width, int& height);
int ParseIntOption(const std::string& option, const std::string& text);

// Milliseconds on a monotonic clock, for --timing.
double NowMilliseconds();
