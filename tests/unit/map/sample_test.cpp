// The bundled sample map file: it must open in the viewer with every place
// listed, each on the generated picture and shown at a sensible altitude.
// (That the picture really carries a symbol at each place is checked by the
// ctest check sample.places, which decodes the generated picture.)
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "calc/map/city.h"
#include "calc/map/mapfile.h"

namespace {

// The generator's default picture size.
constexpr int kSampleWidth = 8192;
constexpr int kSampleHeight = 4096;

std::string SampleMapFile() {
  return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "resources" / "sample" / "sample.txt")
      .lexically_normal()
      .string();
}

TEST(SampleMap, NamesItsPictureRelativeToItsOwnFolder) {
  const TMapFile map = ReadMapFile(SampleMapFile());
  // The viewer resolves the path against the current folder, which the open
  // dialog leaves at the map file's folder: only a bare name works wherever
  // the sample is installed.
  EXPECT_EQ(map.ImagePath, "sample.jpg");
}

TEST(SampleMap, EveryLineAfterTheFirstIsAPlaceOnThePicture) {
  const std::vector<std::string> lines = ReadMapFileLines(SampleMapFile());
  ASSERT_GE(lines.size(), 13u);
  std::set<std::string> names;
  std::vector<TCity> cities;
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_TRUE(IsCityLine(lines[i])) << CityLineProblem(lines[i]);
    const TCity city = ParseCityLine(lines[i]);
    EXPECT_FALSE(city.Name.empty());
    EXPECT_TRUE(names.insert(city.Name).second) << "duplicate name";
    EXPECT_LT(city.X, kSampleWidth);
    EXPECT_LT(city.Y, kSampleHeight);
    EXPECT_GE(city.Altitude, 300);
    EXPECT_LE(city.Altitude, 4000);
    cities.push_back(city);
  }
  EXPECT_GE(cities.size(), 12u);
  // Places far enough apart that their symbols and labels do not overlap.
  for (size_t i = 0; i < cities.size(); ++i)
    for (size_t j = i + 1; j < cities.size(); ++j)
      EXPECT_GT(std::hypot(cities[i].X - cities[j].X, cities[i].Y - cities[j].Y), 300.0)
          << cities[i].Name << " and " << cities[j].Name;
}

}  // namespace
