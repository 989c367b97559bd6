/*
 * Checks the identity computed from a track's tags: the values are trimmed, their apostrophes
 * doubled, then artist, title, album and year are joined and digested with MD5. A second function
 * tells whether anything is left to digest.
 */
#include "core/track_identity.h"

#include <gtest/gtest.h>

namespace pulsewright::core {
namespace {

TEST(Md5Hex, MatchesKnownDigests) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex(std::string("\0\x01", 2)), "441077cc9e57554dd476bdfb8b8b8102");
}

TEST(TrackIdentity, PreparesValuesBeforeDigesting) {
  struct Case {
    const char* name;
    std::string record;
    std::string digestInput;
  };
  // The digest order is fixed and differs from the record's order, where the year comes before the
  // album. Trimming also removes line ends, vertical tabs and form feeds: "|t\nT\r" contributes
  // just "T".
  const Case cases[] = {
      {"joins artist, title, album, year", "|aArt|tTitle|y1999|gRock|AAlbum", "ArtTitleAlbum1999"},
      {"one apostrophe enters twice", "|aDon't|tX|y|g|A", "Don''tX"},
      {"two apostrophes enter four times", "|a|tA''B|y|g|A", "A''''B"},
      {"blanks at the ends are trimmed", "|a  Art \t|t\nT\r|y 2000 |g|A\vAl\f", "ArtTAl2000"},
      {"genre takes no part", "|aA|tT|y|gJazz|A", "AT"},
      {"empty tags", "|a|t|y|g|A", ""},
      {"a file without tags", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trackIdentity(c.record), md5Hex(c.digestInput));
  }
  EXPECT_EQ(trackIdentity("|a Art|tT|y|g|A"), trackIdentity("|aArt|tT|y|g|A"));
}

TEST(TrackIdentity, OnlyRecordsWithSomePreparedValueHaveOne) {
  // Values made of blanks count as empty, and a genre alone gives no identity because it is not
  // digested.
  const struct {
    const char* record;
    bool has;
  } cases[] = {
      {"", false},
      {"|a|t|y|g|A", false},
      {"|a  |t\t|y\n|gRock|A\v", false},
      {"|gJazz", false},
      {"|aA", true},
      {"|a|tT", true},
      {"|a|t|y1999", true},
      {"|a|t|y|g|AAlbum", true},
      {"|a'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(hasTagIdentity(c.record), c.has);
  }
}

}  // namespace
}  // namespace pulsewright::core
