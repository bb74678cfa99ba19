/*
 * Turns the bytes of a Deep Zoom XML file or an IIIF info.json into a TTileDescription, or throws.
 * Both parsers bound the input size before parsing, pull out the raw fields, and pass the numbers
 * through WholeNumber, so that ranges hold before anything is narrowed to int. UsableLevels then
 * cuts the levels the source claims down to those that still have a pixel each way. The functions
 * share no mutable state, and the first problem found ends the parse.
 */
#include "calc/tiles/tiledescription.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "platform/errors.h"

using platform::EGliskoError;

namespace {

// Being noreturn, it lets a check stand as a single statement, with the code after it relying on
// the condition. The message reads like "Not a Deep Zoom description: no Size element".
[[noreturn]] void Refuse(const std::string& what, const std::string& why) {
  throw EGliskoError("Not " + what + ": " + why);
}

const char* const DeepZoomWhat = "a Deep Zoom description";
const char* const IiifWhat = "an IIIF image description";

// The tile formats a decoder here reads, by the suffix a description names.
std::string TileFormat(std::string format, const std::string& what) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  // "JPG" passes as "jpg", while "jpeg" stays "jpeg" since it is a file suffix.
  std::transform(format.begin(), format.end(), format.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (format == "jpg" || format == "jpeg" || format == "png" || format == "webp") return format;
  Refuse(what, "tiles of format '" + format + "' are not read");
}

// A whole number of a description within [low, high]; JSON numbers are
// doubles, so 2.5 or 1e300 are refused here and never reach an integer.
int64_t WholeNumber(double value, int64_t low, int64_t high, const std::string& name, const std::string& what) {
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // too. It must come before the cast below, since converting an out-of-range double to an integer
  // is undefined.
  if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high)) || value != std::floor(value)) {
    Refuse(what, name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int64_t>(value);
}

// For XML attributes, which are text. A missing attribute arrives as an empty string, does not
// convert and is refused. Going through double may round values above 2^53, but the bounds used
// here end at 2^30, so rounding cannot bring such a value into range.
int64_t WholeNumber(const QString& text, int64_t low, int64_t high, const std::string& name,
                    const std::string& what) {
  bool ok = false;
  const qlonglong value = text.trimmed().toLongLong(&ok);
  if (!ok) Refuse(what, name + " must be a whole number, not '" + text.toStdString() + "'");
  return WholeNumber(static_cast<double>(value), low, high, name, what);
}

// Levels with at least one pixel each way in Glisko's own halving (which
// truncates): coarser ones would draw nothing. Level k has floor(side / 2^k).
int UsableLevels(int64_t width, int64_t height, int claimed) {
  // For 1000 x 300 with 11 levels claimed the answer is 9: 300 >> 8 is 1, but 300 >> 9 is 0. The
  // bound of 62 keeps the shift below the width of int64_t.
  int levels = 0;
  while (levels < claimed && levels < 62 && (width >> levels) >= 1 && (height >> levels) >= 1) ++levels;
  return levels;
}

}  // namespace

TTileDescription ParseDeepZoom(std::string_view bytes) {
  if (bytes.size() > MaxDescriptionBytes) Refuse(DeepZoomWhat, "larger than 1 MiB");
  QXmlStreamReader xml(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  TTileDescription d;
  d.Protocol = TTileProtocol::DeepZoom;
  bool image = false, size = false;
  QString tileSize, overlap, format, width, height;
  // Runs to the end of the document even when both elements are known, so that damage after them
  // is still noticed by the hasError check below.
  while (!xml.atEnd()) {
    xml.readNext();
    // A document type declaration can define entities that expand to much more text than the size
    // limit admits, so it is refused as soon as its token appears.
    if (xml.tokenType() == QXmlStreamReader::DTD) Refuse(DeepZoomWhat, "a document type declaration is not allowed");
    if (!xml.isStartElement()) continue;
    const auto attributes = xml.attributes();
    // The first start element has to be Image. After it only the first Size counts, and a later
    // one is ignored.
    if (!image) {
      if (xml.name() != QLatin1String("Image")) Refuse(DeepZoomWhat, "its root element is not Image");
      image = true;
      tileSize = attributes.value("TileSize").toString();
      overlap = attributes.value("Overlap").toString();
      format = attributes.value("Format").toString();
    } else if (xml.name() == QLatin1String("Size") && !size) {
      size = true;
      width = attributes.value("Width").toString();
      height = attributes.value("Height").toString();
    }
  }
  // Tested before the missing elements, so that a file cut short is reported as malformed and not
  // as lacking a Size.
  if (xml.hasError()) Refuse(DeepZoomWhat, "malformed XML (" + xml.errorString().toStdString() + ")");
  if (!image) Refuse(DeepZoomWhat, "no Image element");
  if (!size) Refuse(DeepZoomWhat, "no Size element");
  d.Width = WholeNumber(width, 1, MaxTiledSide, "Width", DeepZoomWhat);
  d.Height = WholeNumber(height, 1, MaxTiledSide, "Height", DeepZoomWhat);
  d.TileWidth = d.TileHeight = static_cast<int>(WholeNumber(tileSize, 1, MaxTileSide, "TileSize", DeepZoomWhat));
  // An absent Overlap means 0. It must stay below the tile side, so 254-pixel tiles allow up to
  // 253, and 4096-pixel tiles stop at 1024.
  d.Overlap = static_cast<int>(WholeNumber(overlap.isEmpty() ? QString("0") : overlap, 0,
                                           std::min(d.TileWidth - 1, 1024), "Overlap", DeepZoomWhat));
  d.Format = TileFormat(format.toStdString(), DeepZoomWhat);
  // Deep Zoom levels run from 1 x 1 up to full size: ceil(log2(longer side)) + 1.
  int claimed = 1;
  while ((int64_t{1} << (claimed - 1)) < std::max(d.Width, d.Height)) ++claimed;
  // For a longer side of 1000, 2^10 is the first power to reach it, so 11 levels are claimed
  // before the cut.
  d.LevelCount = UsableLevels(d.Width, d.Height, claimed);
  return d;
}

TTileDescription ParseIiifInfo(std::string_view bytes) {
  if (bytes.size() > MaxDescriptionBytes) Refuse(IiifWhat, "larger than 1 MiB");
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
  if (error.error != QJsonParseError::NoError) {
    Refuse(IiifWhat, "malformed JSON (" + error.errorString().toStdString() + ")");
  }
  if (!document.isObject()) Refuse(IiifWhat, "not a JSON object");
  const QJsonObject info = document.object();
  TTileDescription d;
  // The version by its context, else by the name of its identifier.
  const QString context = info.value("@context").isArray() ? info.value("@context").toArray().last().toString()
                                                           : info.value("@context").toString();
  // The context is looked at before the identifier, so a version 3 context wins even when an "@id"
  // is present. In a context array the last entry decides.
  if (context.contains("/image/3/") || info.value("type").toString() == "ImageService3") {
    d.Protocol = TTileProtocol::Iiif3;
  } else if (context.contains("/image/2/") || info.contains("@id")) {
    d.Protocol = TTileProtocol::Iiif2;
  } else if (info.contains("id")) {
    d.Protocol = TTileProtocol::Iiif3;
  } else {
    Refuse(IiifWhat, "no IIIF Image API context");
  }
  if (!info.value("width").isDouble() || !info.value("height").isDouble()) Refuse(IiifWhat, "no width and height");
  d.Width = WholeNumber(info.value("width").toDouble(), 1, MaxTiledSide, "width", IiifWhat);
  d.Height = WholeNumber(info.value("height").toDouble(), 1, MaxTiledSide, "height", IiifWhat);

  // The first tile set that has the full size; its scale factors name the
  // levels, which must run 1, 2, 4, ... without a gap to be levels here.
  const QJsonArray tiles = info.value("tiles").toArray();
  if (tiles.isEmpty()) Refuse(IiifWhat, "no tiles");
  bool found = false;
  // Sets are checked in order until one is taken, and those after it are not looked at. An entry
  // that is not an object converts to an empty one and is refused for its missing width.
  for (const QJsonValue& value : tiles) {
    const QJsonObject set = value.toObject();
    if (!set.value("width").isDouble()) Refuse(IiifWhat, "a tile set without a width");
    const int64_t tileWidth = WholeNumber(set.value("width").toDouble(), 1, MaxTileSide, "tile width", IiifWhat);
    const int64_t tileHeight =
        set.contains("height") ? WholeNumber(set.value("height").toDouble(), 1, MaxTileSide, "tile height", IiifWhat)
                               : tileWidth;
    // A set, so the order of the factors and duplicates among them do not matter.
    std::set<int64_t> factors;
    for (const QJsonValue& factor : set.value("scaleFactors").toArray()) {
      if (!factor.isDouble()) Refuse(IiifWhat, "a scale factor that is not a number");
      factors.insert(WholeNumber(factor.toDouble(), 1, MaxTiledSide, "a scale factor", IiifWhat));
    }
    if (!factors.count(1)) continue;
    // Factors 1, 2, 4, 16 give 3 levels: 8 is absent, so 16 is left out. Factors end at 2^30,
    // hence at most 31 levels.
    int claimed = 0;
    while (claimed < 31 && factors.count(int64_t{1} << claimed)) ++claimed;
    d.TileWidth = static_cast<int>(tileWidth);
    d.TileHeight = static_cast<int>(tileHeight);
    d.LevelCount = UsableLevels(d.Width, d.Height, claimed);
    found = true;
    break;
  }
  if (!found) Refuse(IiifWhat, "no tiles at full size (scale factor 1)");

  // jpg unless the service prefers another format it has; every IIIF
  // service serves jpg, so a list without it names formats of its own.
  std::vector<QString> offered;
  for (const QJsonValue& f : info.value("preferredFormats").toArray()) offered.push_back(f.toString());
  std::vector<QString> listed;
  for (const QJsonValue& f : info.value("extraFormats").toArray()) listed.push_back(f.toString());
  // In version 2 the profile is an array that may mix strings with objects; a string converts to
  // an empty object and adds nothing. A profile that is a plain string gives an empty array.
  for (const QJsonValue& p : info.value("profile").toArray()) {
    for (const QJsonValue& f : p.toObject().value("formats").toArray()) listed.push_back(f.toString());
  }
  d.Format = "jpg";
  const auto readable = [](const QString& f) { return f == "jpg" || f == "png" || f == "webp"; };
  const auto preferred = std::find_if(offered.begin(), offered.end(), readable);
  // The first readable entry wins, in the service's own order of preference. Without one, jpg
  // stands unless formats are listed and jpg is not among them: png and webp listed alone give
  // png.
  if (preferred != offered.end()) {
    d.Format = preferred->toStdString();
  } else if (!listed.empty() && std::find(listed.begin(), listed.end(), "jpg") == listed.end()) {
    const auto other = std::find_if(listed.begin(), listed.end(), readable);
    if (other == listed.end()) Refuse(IiifWhat, "no tile format that Glisko reads");
    d.Format = other->toStdString();
  }
  return d;
}
