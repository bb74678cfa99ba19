#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calc/decode/rowsource.h"
#include "calc/pyramid/mipmapmap.h"
#include "calc/pyramid/pyramidloader.h"
#include "calc/tiles/tilefetcher.h"

class TTileCache;

// The map the window is opening, from the open command to the swap: the
// pyramid built off the user-interface thread (TPyramidLoader), what the
// open asked for once it is built, and a finished pyramid held back while a
// flight or zoom still draws from the one shown (they never see the pyramid
// change under them: calc/flight/navigationhost.h). The window decides when
// to swap and shows the progress, the pictures and the messages; every call
// comes from the user-interface thread.
class TMapLoad {
 public:
  // What a load opens, for the steps after it succeeds.
  struct TOpening {
    std::string ImageFileName;         // becomes the window's image path: the accepted file or the map file's first line
    bool MapFile = false;              // the map-file branch: its entries replace the city list
    std::vector<std::string> Entries;  // the map file's well-formed city entries
    bool HadMap = false;               // a map was open when the load started: the map box keeps showing it
  };

  // post runs the outcome's call later on the user-interface thread.
  explicit TMapLoad(TPyramidLoader::TPost post) : FLoader(std::move(post)) {}

  // The memory limit and the pyramid cache of the loads from now on.
  void SetSettings(TBuildSettings settings) { FLoader.SetSettings(std::move(settings)); }

  // From the start until the pyramid is swapped in, fails or is cancelled.
  bool Loading() const { return FLoader.Loading() || FLoaded != nullptr; }
  // The loaded pyramid waits for a running flight or zoom to return.
  bool SwapPending() const { return FLoaded != nullptr; }
  // What the running load opens; empty when none runs.
  const TOpening& Opening() const { return FOpening; }
  // The pyramid being built, once its size is known, and the share of its
  // rows decoded (TPyramidLoader).
  const TMipMapMap* Partial() const { return FLoader.Partial(); }
  double Progress() const { return FLoader.Progress(); }

  // Starts opening opening.ImageFileName: a tiled map's description read on
  // the loading thread, its tiles kept in tiles; an image decoded from
  // source. A load still running, or a pyramid still held, is dropped
  // first. done runs on the
  // user-interface thread when the load ends, unless it is cancelled.
  void StartTiled(TOpening opening, std::shared_ptr<TTileCache> tiles, TTileFetcherOptions options,
                  TPyramidLoader::TDone done);
  void StartImage(TOpening opening, std::unique_ptr<TRowSource> source, TPyramidLoader::TDone done);
  // Ends the running load and drops a loaded pyramid still waiting; false
  // when there was neither.
  bool Cancel();
  // The load ended without a pyramid to show: what it opened is forgotten.
  void Forget() { FOpening = TOpening{}; }
  // A complete pyramid, and what the person should be told once it shows,
  // held until SwapInto.
  void Hold(std::shared_ptr<TMipMapMap> loaded, std::string warning);
  // Swaps the pyramid held into map (the old one goes now, its memory kept
  // for the next map) and returns what the load opened. Only while
  // SwapPending().
  TOpening SwapInto(TMipMapMap& map);
  // What the person is to be told about the map swapped in last, once;
  // empty when nothing.
  std::string TakeWarning() { return std::exchange(FLoadedWarning, std::string()); }

 private:
  void Begin(TOpening opening);

  TPyramidLoader FLoader;               // builds pyramids off the user-interface thread
  TOpening FOpening;                    // of the running load
  std::shared_ptr<TMipMapMap> FLoaded;  // a complete pyramid waiting for the running flight or zoom to return
  std::string FLoadedWarning;           // what to tell the person once FLoaded is shown (a damaged image)
};
