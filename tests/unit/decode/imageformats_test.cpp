// Which decoder reads a map image, and which files the open command takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "calc/decode/imageformats.h"
#include "calc/decode/rowsource.h"
#include "jpeg_fixture.h"
#include "platform/errors.h"
#include "testhelpers.h"
#include "vips_fixture.h"

namespace {

// The names need not exist on disk, as the kind comes from the text after the last dot of the file
// name. A dot in a folder name does not count, "map.txt.bak" goes by "bak", and "map." has nothing
// to go by.
TEST(ImageFormatsTest, OpenKindByExtensionInAnyCase) {
  const struct {
    const char* name;
    TOpenKind kind;
  } cases[] = {
      {"/maps/map.txt", TOpenKind::MapFile},  {"/maps/MAP.TXT", TOpenKind::MapFile},
      {"CITY.JPG", TOpenKind::Image},         {"a.jpeg", TOpenKind::Image},
      {"a.JpEg", TOpenKind::Image},           {"scan.png", TOpenKind::Image},
      {"scan.TIF", TOpenKind::Image},         {"scan.tiff", TOpenKind::Image},
      {"scan.webp", TOpenKind::Image},        {"scan.jp2", TOpenKind::Image},
      {"scan.J2K", TOpenKind::Image},         {"anim.gif", TOpenKind::Image},
      {"photo.JPE", TOpenKind::Image},        {"scan.jpg2", TOpenKind::Image},
      {"scan.j2c", TOpenKind::Image},         {"scan.JPC", TOpenKind::Image},
      {"notes.doc", TOpenKind::Unsupported},  {"noextension", TOpenKind::Unsupported},
      {"dir.png/file", TOpenKind::Unsupported}, {"map.txt.bak", TOpenKind::Unsupported},
      {"map.", TOpenKind::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenKindFor(c.name), c.kind) << c.name;
}

// A JPEG extension settles the decoder without a look at the content; for other names the first
// bytes decide between the JPEG decoder and libvips.
TEST(ImageFormatsTest, DecoderByJpegExtensionThenByMarker) {
  const std::string dir = testhelpers::ScratchDir("imageformats");
  // Returns the path it wrote, so the table below can create its files while it is being built.
  // The temporary stream closes before the return.
  const auto write = [&dir](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  // A hex escape takes in as many hex digits as follow it, so the space after \xE0 is needed to
  // end it; "rest" alone would start with r, but a letter such as e would be swallowed.
  const std::string jpegBytes = "\xFF\xD8\xFF\xE0 rest of a JPEG";
  const std::string pngBytes = "\x89PNG\r\n\x1A\n rest of a PNG";
  const struct {
    std::string path;
    TImageDecoder decoder;
  } cases[] = {
      {write("photo.JPG", pngBytes), TImageDecoder::Jpeg},    // the name decides
      {write("photo.jpeg", ""), TImageDecoder::Jpeg},
      {write("photo.Jpe", pngBytes), TImageDecoder::Jpeg},
      {write("photo.png", jpegBytes), TImageDecoder::Jpeg},   // the marker decides
      {write("photo", jpegBytes), TImageDecoder::Jpeg},
      {write("scan.png", pngBytes), TImageDecoder::Vips},
      {write("short.tif", "\xFF\xD8"), TImageDecoder::Vips},
      {write("empty.gif", ""), TImageDecoder::Vips},
      {dir + "/missing.jpg", TImageDecoder::Jpeg},            // fails later, as a JPEG
  };
  // Two bytes of the marker, as in "short.tif", are not enough to count as a JPEG and leave the
  // file to libvips, as does an empty file.
  for (const auto& c : cases) EXPECT_EQ(DecoderFor(c.path), c.decoder) << c.path;
  // With no JPEG extension the content has to be read, so a missing file fails here already,
  // unlike "missing.jpg" in the table.
  EXPECT_THROW(DecoderFor(dir + "/missing.png"), platform::EGliskoError);
}

TEST(ImageFormatsTest, ImageFilesAreThoseADecoderReads) {
  const std::string dir = testhelpers::ScratchDir("imageformats");
  vipsfixture::Save(vipsfixture::Pattern(5, 4, 3, VIPS_INTERPRETATION_sRGB), dir + "/map.gif");
  vipsfixture::Save(vipsfixture::Pattern(5, 4, 3, VIPS_INTERPRETATION_sRGB), dir + "/map.csv");
  std::ofstream(dir + "/map.txt") << "coast.jpg\nHarbour; 1; 2; 3;\n";
  // Accepted below on its name alone, though its content is no JPEG.
  std::ofstream(dir + "/photo.jpg") << "not really";
  EXPECT_TRUE(IsImageFile(dir + "/map.gif"));
  EXPECT_TRUE(IsImageFile(dir + "/photo.jpg"));
  EXPECT_FALSE(IsImageFile(dir + "/map.txt"));
  // libvips reads CSV, but only as an untrusted loader, which stays blocked.
  EXPECT_FALSE(IsImageFile(dir + "/map.csv"));
  // A missing file is an error and not a plain "no", so a caller can tell the two apart.
  EXPECT_THROW(IsImageFile(dir + "/missing.png"), platform::EGliskoError);
}

// glisko-render's decision agrees with the window's wherever the window
// opens a file, and reads the content only where the name says nothing.
TEST(ImageFormatsTest, OpenKindByContentKeepsTheNameRuleAndReadsOtherNames) {
  // Checks two functions side by side: OpenKindFor sees just the name, OpenKindByContent may also
  // read the file. They may differ where the content contradicts an image name, or where the
  // extension is unknown.
  const std::string dir = testhelpers::ScratchDir("imageformats");
  const auto write = [&dir](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  vipsfixture::Save(vipsfixture::Pattern(5, 4, 3, VIPS_INTERPRETATION_sRGB), dir + "/scan.png");
  vipsfixture::Save(vipsfixture::Pattern(5, 4, 3, VIPS_INTERPRETATION_sRGB), dir + "/scan.bin.png");
  // Gives a real PNG a name that says nothing about it, so that only its content can identify it.
  std::rename((dir + "/scan.bin.png").c_str(), (dir + "/scan.bin").c_str());
  const std::string jpegBytes = "\xFF\xD8\xFF\xE0 rest of a JPEG";
  const std::string mapText = "coast.jpg\nHarbour; 1; 2; 3;\n";
  // The explicit length keeps the zero byte, where a string built from the literal alone would
  // stop. The 12 bytes are three control bytes, " binary", the written zero and the literal's own
  // final zero.
  const std::string noise = std::string("\x01\x02\x03 binary\x00", 12);
  const struct {
    std::string path;
    TOpenKind byName;     // the window's
    TOpenKind byContent;  // glisko-render's
  } cases[] = {
      {write("map.txt", jpegBytes), TOpenKind::MapFile, TOpenKind::MapFile},  // the name decides
      {write("MAP.TXT", noise), TOpenKind::MapFile, TOpenKind::MapFile},
      {dir + "/missing.txt", TOpenKind::MapFile, TOpenKind::MapFile},
      {write("photo.JPG", "not really"), TOpenKind::Image, TOpenKind::Image},
      {dir + "/scan.png", TOpenKind::Image, TOpenKind::Image},
      {write("map.png", mapText), TOpenKind::Image, TOpenKind::Unsupported},  // text named as an image
      {write("empty.gif", ""), TOpenKind::Image, TOpenKind::Unsupported},
      {write("map.dat", mapText), TOpenKind::Unsupported, TOpenKind::MapFile},  // the content decides
      {write("photo", jpegBytes), TOpenKind::Unsupported, TOpenKind::Image},
      {dir + "/scan.bin", TOpenKind::Unsupported, TOpenKind::Image},
      {write("noise.bin", noise), TOpenKind::Unsupported, TOpenKind::Unsupported},
      {write("empty", ""), TOpenKind::Unsupported, TOpenKind::Unsupported},
  };
  // Both answers are checked for each path, so a change to one rule that breaks its agreement with
  // the other shows up here.
  for (const auto& c : cases) {
    EXPECT_EQ(OpenKindFor(c.path), c.byName) << c.path;
    EXPECT_EQ(OpenKindByContent(c.path), c.byContent) << c.path;
  }
  // Names ending in .txt are settled without opening the file, as "missing.txt" above shows. An
  // image name or an unknown one needs the content, so a missing file throws.
  EXPECT_THROW(OpenKindByContent(dir + "/missing.png"), platform::EGliskoError);
  EXPECT_THROW(OpenKindByContent(dir + "/missing"), platform::EGliskoError);
}

// A JPEG opened ahead of its header is decoded from that opening: another
// file renamed onto its name meanwhile is not the one read.
TEST(ImageFormatsTest, AJpegOpenedAheadIsTheOneDecoded) {
  // The two pictures differ in width, 24 against 40, so the width in the header tells which file
  // was read.
  const std::string dir = testhelpers::ScratchDir("imageformats");
  jpegfixture::TJpegSpec first, second;
  first.Width = 24;
  second.Width = 40;
  jpegfixture::WriteFile(dir + "/map.jpg", jpegfixture::EncodeJpeg(first));
  jpegfixture::WriteFile(dir + "/other.jpg", jpegfixture::EncodeJpeg(second));
  const auto source = ImageRowSource(dir + "/map.jpg");
  // Zero or more is an open file descriptor. It has to be taken before the rename below, or the
  // test would prove nothing.
  ASSERT_GE(source->OpenFile(), 0);
  // The rename puts the other file under the name, while the descriptor already open still refers
  // to the first file.
  ASSERT_EQ(std::rename((dir + "/other.jpg").c_str(), (dir + "/map.jpg").c_str()), 0);
  // The first header read uses up the opening made ahead and sees 24. The second finds none left,
  // opens the path again and sees the renamed file's 40.
  EXPECT_EQ(source->ReadHeader().Width, 24);
  // A header read again opens the name afresh.
  EXPECT_EQ(source->ReadHeader().Width, 40);
  // libvips opens by name: nothing is opened ahead.
  std::ofstream(dir + "/map.png", std::ios::binary) << "\x89PNG\r\n\x1A\n";
  // A result of -1 means that no descriptor is held. The signature alone is enough content here,
  // as it just has to steer the choice to libvips.
  EXPECT_EQ(ImageRowSource(dir + "/map.png")->OpenFile(), -1);
}

}  // namespace
