#include "platform/messagename.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(MessageFileName, EscapesWhatIsNotReadableText) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"/maps/coast.jpg", "/maps/coast.jpg"},
      {"/maps/Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC.jpg", "/maps/Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC.jpg"},
      {"back\\slash", "back\\slash"},
      {"lat\xE9in.jpg", "lat\\xe9in.jpg"},               // Latin-1, not UTF-8
      {"\x9F\x9F\xFF", "\\x9f\\x9f\\xff"},                 // random bytes
      {"line\nbreak\r\ttab\x7F", "line\\x0abreak\\x0d\\x09tab\\x7f"},
      {"nul\0here"s, "nul\\x00here"},
      {"c1 \xC2\x85 control", "c1 \\xc2\\x85 control"},    // NEL: valid UTF-8, still a control
      {"over\xC0\xAFlong", "over\\xc0\\xaflong"},          // an over-long "/"
      {"cut \xE6\x9D", "cut \\xe6\\x9d"},                  // a character cut short
      {"sur\xED\xA0\x80", "sur\\xed\\xa0\\x80"},           // a surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::MessageFileName(c.name), c.shown) << c.shown;
}

// Counted in characters as shown, an escape as its four; the start and the
// end stay, around one ellipsis, and no escape or character is split.
TEST(MessageFileName, LongNamesKeepTheirEnds) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string fits(200, 'a');
  EXPECT_EQ(platform::MessageFileName(fits), fits);

  const std::string huge = "/start" + std::string(10'000'000, 'x') + "end.jpg";
  const std::string shown = platform::MessageFileName(huge);
  EXPECT_EQ(shown.size(), 199 + ellipsis.size());
  EXPECT_EQ(shown.substr(0, 6), "/start");
  EXPECT_EQ(shown.substr(100, ellipsis.size()), ellipsis);
  EXPECT_EQ(shown.substr(shown.size() - 7), "end.jpg");

  const std::string controls(300, '\x01');
  const std::string escaped = platform::MessageFileName(controls);
  EXPECT_EQ(escaped.size(), 25 * 4 + ellipsis.size() + 24 * 4);
  EXPECT_EQ(escaped.find(ellipsis), 100u);

  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xC3\xBC\xE6\x9D\xB1";  // 300 characters of 2 and 3 bytes
  const std::string cut = platform::MessageFileName(wide);
  EXPECT_EQ(cut.substr(0, 250), wide.substr(0, 250));          // 100 characters
  EXPECT_EQ(cut.substr(250, ellipsis.size()), ellipsis);
  EXPECT_EQ(cut.substr(253), wide.substr(wide.size() - 248));  // 99 characters
}

}  // namespace
