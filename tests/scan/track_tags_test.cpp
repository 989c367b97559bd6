/*
 * Writes known tags into small audio files, reads them back through reader_ and compares the whole
 * record as one string. A record is a run of fields, each opened by "|" and a letter: a, t, y, g,
 * and A for the album only when the second argument is true. A value that is missing leaves its
 * letter standing alone, except the artist, which is then made from the file name. What is not
 * taken for audio gives an empty string, so it cannot be confused with a track without tags.
 */
#include "scan/track_tags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "scan/mpeg_content.h"
#include "scan/tag_tempo.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

// One short MP3 without tags, copied for each case that writes its own tags with TagLib.
class TagReaderTest : public test::PlainTrackTest {
 protected:
  TagLibReader reader_;
};

TEST_F(TagReaderTest, Id3v2TagsWithAndWithoutAlbum) {
  const auto path = dir_ / "tagged.mp3";
  test::makeDrumMp3(path, 120, 2,
                    {{"artist", "Daft Punk"},
                     {"title", "AC|DC"},
                     {"album", "Discovery"},
                     {"date", "2001"},
                     {"genre", "House"}});
  // With false the album field is left out whole, not written empty. The "|" in "AC|DC" becomes
  // ":" because a bare one would start a new field.
  EXPECT_EQ(reader_.readTrackTags(path.string(), false), "|aDaft Punk|tAC:DC|y2001|gHouse");
  EXPECT_EQ(reader_.readTrackTags(path.string(), true),
            "|aDaft Punk|tAC:DC|y2001|gHouse|ADiscovery");
}

// The tags are merged field by field: the title is set in both and the ID3v2 one wins, while the
// values set only on the ID3v1 tag still reach the record.
TEST_F(TagReaderTest, Id3v1FillsWhatId3v2Lacks) {
  const std::string path = copyOf("plain.mp3", "both.mp3");
  {
    // The block closes TagLib's file before the reader opens the same path.
    TagLib::MPEG::File file(path.c_str());
    // Passing true creates the tag; without it TagLib may return null for a file that has none.
    file.ID3v2Tag(true)->setTitle("Only In V2");
    TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(true);
    v1->setTitle("V1 Title");
    v1->setArtist("V1 Artist");
    v1->setYear(1987);
    v1->setGenre("Rock");
    v1->setAlbum("V1 Album");
    ASSERT_TRUE(file.save(TagLib::MPEG::File::AllTags));
  }
  EXPECT_EQ(reader_.readTrackTags(path, true), "|aV1 Artist|tOnly In V2|y1987|gRock|AV1 Album");
}

TEST_F(TagReaderTest, Id3v1Only) {
  const std::string path = copyOf("plain.mp3", "v1.mp3");
  {
    TagLib::MPEG::File file(path.c_str());
    TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(true);
    v1->setArtist("Old School");
    v1->setTitle("Tape");
    v1->setYear(1979);
    // Blues is number 0 in the ID3v1 genre list, so this also shows that a zero genre byte is a
    // genre and not a missing one.
    v1->setGenre("Blues");
    v1->setAlbum("Cassette");
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v1));
  }
  EXPECT_EQ(reader_.readTrackTags(path, true), "|aOld School|tTape|y1979|gBlues|ACassette");
}

TEST_F(TagReaderTest, NumericGenresReadAsNames) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  // The numbers index the ID3v1 genre list: 17 is Rock and 8 is Jazz. "(17)(8)" therefore gives
  // two names joined by a space, and text that is no number passes unchanged.
  const std::vector<Case> cases = {
      {"(17)", "Rock"}, {"17", "Rock"}, {"(17)(8)", "Rock Jazz"}, {"Trance", "Trance"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string path = copyOf("plain.mp3", "genre.mp3");
    {
      TagLib::MPEG::File file(path.c_str());
      TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
      // An artist is needed here, or the record would start with "|agenre", taken from genre.mp3.
      tag->setArtist("A");
      auto frame = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::Latin1);
      frame->setText(c.stored);
      tag->addFrame(frame);  // the tag owns the frame
      // The bracketed form belongs to ID3v2.3, while TagLib saves 2.4 by default. Stripping the
      // other tags leaves no ID3v1 genre to fall back on.
      ASSERT_TRUE(
          file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3));
    }
    EXPECT_EQ(reader_.readTrackTags(path, false), std::string("|aA|t|y|g") + c.expected);
  }
}

TEST_F(TagReaderTest, UnicodeValuesComeOutAsUtf8) {
  const auto path = dir_ / "unicode.mp3";
  test::makeDrumMp3(path, 120, 2,
                    {{"artist", "Björk"}, {"title", "Jóga"}, {"album", "Homogenic 日本"}});
  EXPECT_EQ(reader_.readTrackTags(path.string(), true), "|aBjörk|tJóga|y|g|AHomogenic 日本");
}

TEST_F(TagReaderTest, ArtistFromTheFileNameWhenEmpty) {
  struct Case {
    const char* name;
    const char* artist;
  };
  // The folder and the extension go, whatever the extension's case, and underscores become spaces.
  // ".mp3" stays whole, since cutting it would leave no name.
  const std::vector<Case> cases = {{"My_Song.mp3", "My Song"},
                                   {"a.mp3", "a"},
                                   {".mp3", ".mp3"},
                                   {"Some_Track.WMA", "Some Track"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(artistFromFileName(std::string("/music/") + c.name), c.artist);
  }
  // Read from a real file without tags.
  const std::string path = copyOf("plain.mp3", "No_Tags_Here.mp3");
  EXPECT_EQ(reader_.readTrackTags(path, true), "|aNo Tags Here|t|y|g|A");
  const std::string dotOnly = copyOf("plain.mp3", ".mp3");
  EXPECT_EQ(reader_.readTrackTags(dotOnly, false), "|a.mp3|t|y|g");
}

TEST_F(TagReaderTest, WmaAttributes) {
  const auto path = dir_ / "tagged.wma";
  test::makeDrumWma(
      path, 120, 2,
      {{"artist", "WMA|Artist"}, {"title", "Wma Title"}, {"album", "Wma Album"}, {"genre", "Jazz"}});
  {
    TagLib::ASF::File file(path.c_str());
    file.tag()->setAttribute("WM/Year", TagLib::ASF::Attribute(TagLib::String("1999")));
    ASSERT_TRUE(file.save());
  }
  // Without WM/GenreID the genre comes from WM/Genre.
  EXPECT_EQ(reader_.readTrackTags(path.string(), true),
            "|aWMA:Artist|tWma Title|y1999|gJazz|AWma Album");

  {
    // The "Jazz" genre is still in the file, so this shows that WM/GenreID wins over it. The
    // numeric year replaces "1999" and leaves the field empty.
    TagLib::ASF::File file(path.c_str());
    file.tag()->setAttribute("WM/GenreID", TagLib::ASF::Attribute(TagLib::String("Blues")));
    file.tag()->setAttribute("WM/Year", TagLib::ASF::Attribute(2004u));  // a number, not text
    ASSERT_TRUE(file.save());
  }
  EXPECT_EQ(reader_.readTrackTags(path.string(), true),
            "|aWMA:Artist|tWma Title|y|gBlues|AWma Album");
}

TEST_F(TagReaderTest, WmaWithoutAuthorTakesTheFileName) {
  const std::string path = copyOf("plain.wma", "Quiet_Song.wma");
  EXPECT_EQ(reader_.readTrackTags(path, false), "|aQuiet Song|t|y|g");
}

TEST_F(TagReaderTest, WhatIsNotAudioGivesEmptyText) {
  // A frame sync is eleven set bits, which random bytes match about once in 2048 positions, or
  // near 98 times in 200000. A lone match therefore must not count as audio.
  test::writeRandomBytes(dir_ / "random.mp3", 200000);
  test::writeRandomBytes(dir_ / "random.wma", 200000);
  test::writeFile(dir_ / "text.mp3", std::string(5000, 'x') + "\nnot audio\n");
  test::writeFile(dir_ / "text.wma", "this is a text file pretending to be a WMA\n");
  test::writeFile(dir_ / "empty.mp3", "");
  std::filesystem::create_directories(dir_ / "folder.mp3");
  // Opening a pipe for a plain blocking read waits for a writer, and none comes here, so a reader
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mp3").c_str(), 0600), 0);
  // An ID3v2 tag in front of bytes that are not audio is still not audio.
  test::writeRandomBytes(dir_ / "tagged-random.mp3", 100000);
  {
    TagLib::MPEG::File file((dir_ / "tagged-random.mp3").c_str());
    file.ID3v2Tag(true)->setTitle("Not Audio");
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
  }
  for (const char* name : {"random.mp3", "random.wma", "text.mp3", "text.wma", "empty.mp3",
                           "folder.mp3", "pipe.mp3", "missing.mp3", "tagged-random.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reader_.readTrackTags((dir_ / name).string(), true), "");
  }
}

// Zeros or nothing after a tag still give a record, unlike the random bytes after a tag in the
// case above.
TEST_F(TagReaderTest, AFileOfTagsWithoutAudioFramesIsReadForItsTags) {
  const auto tagged = dir_ / "tagged.mp3";
  test::makeDrumMp3(tagged, 120, 2,
                    {{"artist", "Cut"}, {"title", "Short"}, {"album", "Gone"}, {"date", "2001"}});
  const std::string whole = test::readFile(tagged);
  ASSERT_EQ(whole.substr(0, 3), "ID3");
  // The tag's size: four 7-bit bytes after the ten-byte header's first six.
  std::size_t size = 10;
  // The size leaves out the ten header bytes, hence the start at 10. The shifts are 21, 14, 7 and
  // 0: bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the tag ends at 267.
  for (int i = 6; i < 10; ++i) size += static_cast<std::size_t>(whole[i] & 0x7f) << (7 * (9 - i));
  test::writeFile(dir_ / "tag only.mp3", whole.substr(0, size));
  test::writeFile(dir_ / "tag and padding.mp3", whole.substr(0, size) + std::string(4096, '\0'));
  test::writeFile(dir_ / "tag and 100 KiB of padding.mp3",
                  whole.substr(0, size) + std::string(100 * 1024, '\0'));
  test::writeFile(dir_ / "tag and a hole.mp3", whole.substr(0, size));
  std::filesystem::resize_file(dir_ / "tag and a hole.mp3", std::uintmax_t{1} << 30);
  // An ID3v1 tag is exactly 128 bytes: 3 + 30 + 30 + 30 + 4 + 30 + 1. The last byte, 0xff, means
  // no genre, so the record ends in an empty g and an empty A.
  std::string v1 = "TAG" + std::string(30, '\0') + std::string(30, '\0') + std::string(30, '\0') +
                   "1999" + std::string(30, '\0') + std::string(1, '\xff');
  // Each replacement puts in as many bytes as it takes out, which keeps the length at 128. The
  // artist starts at 3 + 30 = 33.
  v1.replace(3, 5, "Title");
  v1.replace(33, 6, "Artist");
  test::writeFile(dir_ / "v1 only.mp3", v1);
  const struct {
    const char* name;
    const char* record;
  } cases[] = {
      {"tag only.mp3", "|aCut|tShort|y2001|g|AGone"},
      {"tag and padding.mp3", "|aCut|tShort|y2001|g|AGone"},
      {"tag and 100 KiB of padding.mp3", "|aCut|tShort|y2001|g|AGone"},
      {"tag and a hole.mp3", "|aCut|tShort|y2001|g|AGone"},
      {"v1 only.mp3", "|aArtist|tTitle|y1999|g|A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader_.readTrackTags((dir_ / c.name).string(), true), c.record);
  }
}

// A preallocated partial download is zeros: TagLib alone would look for a frame through all of it
// (minutes per gigabyte, on the window thread for addTrack and takeTagTempo). Its first megabytes
// decide: no frame there, no audio, whatever follows.
TEST_F(TagReaderTest, AFileWithoutFramesInItsFirstMegabytesIsNotAudio) {
  const auto tagged = dir_ / "tagged.mp3";
  test::makeDrumMp3(tagged, 120, 2, {{"artist", "Late"}, {"title", "Frames"}, {"TBPM", "128"}});
  const std::string track = test::readFile(tagged);
  const auto sparse = [&](const char* name, std::uintmax_t zeros, const std::string& after) {
    auto path = dir_ / name;
    test::writeFile(path, "");
    std::filesystem::resize_file(path, zeros);  // a hole: no disk space, reads as zeros
    if (!after.empty()) {
      // Append mode keeps the hole and writes behind it; a plain output stream would truncate the
      // file first.
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << after;
    }
    return path;
  };
  // The second file's track starts 4096 bytes past kMpegSyncWindow, so its tags and tempo are
  // ignored although they are complete. The third starts at byte 4096 and yields both.
  const struct {
    std::filesystem::path path;
    const char* record;
    bool tempo;
  } cases[] = {
      {sparse("zeros.mp3", std::uintmax_t{1} << 30, ""), "", false},
      {sparse("zeros then a track.mp3", kMpegSyncWindow + 4096, track), "", false},
      // Junk before the first frame, within the first megabytes: still a track.
      {sparse("a little junk then a track.mp3", 4096, track), "|aLate|tFrames|y|g|A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(reader_.readTrackTags(c.path.string(), true), c.record);
    EXPECT_EQ(readTagTempo(c.path.string()).has_value(), c.tempo);
  }
}

TEST_F(TagReaderTest, NamesThatAreNotUtf8AreRead) {
  // 0xE9 opens a three-byte UTF-8 sequence, but "_" cannot continue one, so the name is invalid
  // UTF-8. The byte must come out unchanged, not replaced or dropped.
  const std::string name = std::string("caf\xE9_au_lait.mp3");  // Latin-1 bytes
  const std::string path = copyOf("plain.mp3", name);
  EXPECT_EQ(reader_.readTrackTags(path, false), std::string("|acaf\xE9 au lait|t|y|g"));
}

TEST_F(TagReaderTest, ReadsFromSeveralThreadsAgree) {
  const auto path = dir_ / "shared.mp3";
  test::makeDrumMp3(path, 120, 2, {{"artist", "Parallel"}, {"title", "Reads"}});
  const std::string expected = reader_.readTrackTags(path.string(), true);
  ASSERT_EQ(expected, "|aParallel|tReads|y|g|A");
  std::vector<std::future<bool>> readers;
  for (int t = 0; t < 8; ++t) {
    // The async policy forces real threads; the default one may defer the work until get() and run
    // it in turn. That makes 8 * 25 = 200 reads through one reader_. The lambda holds path and
    // expected by reference, and the futures, declared later, wait for their threads before those
    // go.
    readers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 25; ++i) {
        if (reader_.readTrackTags(path.string(), true) != expected) return false;
      }
      return true;
    }));
  }
  for (auto& r : readers) EXPECT_TRUE(r.get());
}

}  // namespace
}  // namespace pulsewright::scan
