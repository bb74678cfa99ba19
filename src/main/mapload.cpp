#include "main/mapload.h"

#include <utility>

#include "calc/tiles/tilesourceopen.h"

void TMapLoad::StartTiled(TOpening opening, std::shared_ptr<TTileCache> tiles, TTileFetcherOptions options,
                          TPyramidLoader::TDone done) {
  Begin(std::move(opening));
  // The description is read on the loading thread: a server may be slow.
  FLoader.Start(
      [path = FOpening.ImageFileName, tiles = std::move(tiles), options = std::move(options)](
          TMipMapMap& map, const std::atomic<bool>* cancel) {
        map.OpenTiled(std::make_shared<TTiledPyramid>(OpenTileSource(path, options, cancel), tiles, options));
      },
      std::move(done));
}

void TMapLoad::StartImage(TOpening opening, std::unique_ptr<TRowSource> source, TPyramidLoader::TDone done) {
  Begin(std::move(opening));
  FLoader.Start(std::move(source), std::move(done));
}

void TMapLoad::Begin(TOpening opening) {
  // A pyramid still waiting for a flight belongs to the choice this open
  // replaces: it must never be swapped in under the new one's name.
  Cancel();
  FOpening = std::move(opening);
}

bool TMapLoad::Cancel() {
  const bool running = FLoader.Cancel();
  const bool waiting = FLoaded != nullptr;
  FLoaded.reset();
  FLoadedWarning.clear();
  return running || waiting;
}

void TMapLoad::Hold(std::shared_ptr<TMipMapMap> loaded, std::string warning) {
  FLoaded = std::move(loaded);
  FLoadedWarning = std::move(warning);
}

TMapLoad::TOpening TMapLoad::SwapInto(TMipMapMap& map) {
  map.Swap(*FLoaded);
  FLoaded.reset();
  return std::exchange(FOpening, TOpening{});
}
