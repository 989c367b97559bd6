// The formats beyond MP3 and WMA, from one folder of short tagged files made at test time
// (tests/support/make_format_folder.sh): the table, decoding and its refusals, tags, tempo tags
// read and written, the folder scan with and without the ScanFormats limit, and tempo requests.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/audio_formats.h"
#include "core/c_format.h"
#include "core/field_record.h"
#include "core/registry_text.h"
#include "core/track_identity.h"
#include "scan/audio_decode.h"
#include "scan/audio_payload.h"
#include "scan/tag_tempo.h"
#include "scan/track_tags.h"
#include "scan/verified_tag_edit.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::PageCall;
using test::ScanHost;
using test::TempDir;

// The tagged files of the folder, with the label their tags carry.
const std::map<std::string, std::string> kTagged = {
    {"aac.m4a", "M4A"},    {"alac.m4a", "ALAC"}, {"song.flac", "FLAC"}, {"vorbis.ogg", "Vorbis"},
    {"song.opus", "Opus"}, {"song.wav", "WAV"},  {"song.aiff", "AIFF"}};

// The folder of sample files is made once and shared by the cases, so a case that changes a file
// first takes a copy into dir_ with copyAs. GoogleTest builds a new fixture object for each case,
// which gives each one its own dir_, while folder_ is static and outlives them.
class FormatsTest : public ::testing::Test {
 protected:
  // The script's last three arguments return in the expectations further down: drums at 120 beats
  // a minute, 8 seconds long, with 118 in the tempo tag. Changing one here means changing those
  // too; readTagTempo, for example, must give exactly 118.0.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    ASSERT_EQ(test::runShell(std::string(PULSEWRIGHT_SOURCE_DIR) +
                             "/tests/support/make_format_folder.sh " +
                             test::shellQuote(folder_->str()) + " 120 8 118"),
              0);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string file(const std::string& name) { return (*folder_ / name).string(); }

  // A copy of a file of the folder under another name, in the case's own folder.
  std::string copyAs(const std::string& name, const std::string& as) {
    const fs::path target = dir_ / as;
    fs::copy_file(file(name), target, fs::copy_options::overwrite_existing);
    return target.string();
  }

  static std::unique_ptr<TempDir> folder_;
  TempDir dir_;
  TagLibReader tags_;
};
std::unique_ptr<TempDir> FormatsTest::folder_;

// Never asks for a stop and counts the progress reports. The count separates a file refused before
// decoding reported anything, with zero reports, from one that was really decoded, with at least
// one.
class CountingWatch final : public DecodeWatch {
 public:
  bool stopRequested() const override { return false; }
  void progress(double) override { ++reports; }
  int reports = 0;
};

TEST(AudioFormatTable, NamesFormatsByExtensionInAnyCase) {
  struct Case {
    const char* name;
    const char* label;  // nullptr: no format
  };
  // Only what follows the last dot counts, in upper or lower case: "a.flac.txt" is judged by txt
  // and has no format. Something must stand before the dot as well, so ".flac" has none, and
  // neither has "flac" without a dot.
  for (const Case& c : std::vector<Case>{{"a.mp3", "MP3"},
                                         {"B.WMA", "WMA"},
                                         {"x.M4a", "M4A"},
                                         {"book.m4b", "M4B"},
                                         {"clip.mp4", "MP4"},
                                         {"raw.aac", "AAC"},
                                         {"Song.FLAC", "FLAC"},
                                         {"a.ogg", "Ogg"},
                                         {"a.oga", "Ogg"},
                                         {"a.opus", "Opus"},
                                         {"a.wav", "WAV"},
                                         {"a.aif", "AIFF"},
                                         {"a.AIFF", "AIFF"},
                                         {".flac", nullptr},
                                         {"flac", nullptr},
                                         {"a.flac.txt", nullptr},
                                         {"a.mka", nullptr},
                                         {"", nullptr}}) {
    SCOPED_TRACE(c.name);
    const core::AudioFormat* format = core::audioFormatOf(c.name);
    if (c.label == nullptr) {
      EXPECT_EQ(format, nullptr);
    } else {
      ASSERT_NE(format, nullptr);
      EXPECT_EQ(format->label, c.label);
    }
  }
}

TEST(AudioFormatTable, TheClassicScopeListsOnlyMp3AndWma) {
  EXPECT_EQ(core::formatScopeOf("mp3wma"), core::FormatScope::classic);
  EXPECT_EQ(core::formatScopeOf(""), core::FormatScope::all);
  EXPECT_EQ(core::formatScopeOf("all"), core::FormatScope::all);
  for (const char* name : {"a.mp3", "a.wma"}) {
    EXPECT_TRUE(core::isScannedAudioName(name, core::FormatScope::classic)) << name;
    EXPECT_TRUE(core::isScannedAudioName(name, core::FormatScope::all)) << name;
  }
  for (const char* name : {"a.flac", "a.m4a", "a.wav", "a.opus"}) {
    EXPECT_FALSE(core::isScannedAudioName(name, core::FormatScope::classic)) << name;
    EXPECT_TRUE(core::isScannedAudioName(name, core::FormatScope::all)) << name;
  }
}

TEST(AudioFormatTable, EachContainerTakesOnlyItsOwnCodecs) {
  const auto allows = [](const char* name, const char* codec) {
    return core::formatAllowsCodec(*core::audioFormatOf(name), codec);
  };
  EXPECT_TRUE(allows("a.m4a", "aac"));
  EXPECT_TRUE(allows("a.m4a", "alac"));
  EXPECT_FALSE(allows("a.m4a", "mp3"));
  EXPECT_FALSE(allows("a.m4a", "opus"));
  // Two extensions can share a container and still differ in what they accept: .ogg takes Vorbis
  // and .opus refuses it. The WAV lines below draw a similar border, with 24-bit PCM accepted and
  // ADPCM refused.
  EXPECT_TRUE(allows("a.ogg", "vorbis"));
  EXPECT_TRUE(allows("a.ogg", "flac"));
  EXPECT_FALSE(allows("a.opus", "vorbis"));
  EXPECT_TRUE(allows("a.wav", "pcm_s24le"));
  EXPECT_FALSE(allows("a.wav", "adpcm_ms"));
  EXPECT_FALSE(allows("a.flac", "pcm_s16le"));
}

TEST_F(FormatsTest, EveryFormatDecodesWithProgress) {
  for (const char* name : {"aac.m4a", "alac.m4a", "song.aac", "song.flac", "vorbis.ogg",
                           "song.opus", "song.wav", "song.aiff", "film.mp4"}) {
    SCOPED_TRACE(name);
    CountingWatch watch;
    const std::string out = (dir_ / "out.wav").string();
    // Each round writes to the same path, so the file of the round before has to go; otherwise a
    // decode that wrote nothing could pass the size check on old data.
    fs::remove(out);
    EXPECT_EQ(decodeToWorkFile(file(name), out, watch), DecodeOutcome::finished);
    EXPECT_GE(watch.reports, 1);
    // 8 s of mono 16-bit audio at the work rate, give or take a codec's padding.
    EXPECT_GT(fs::file_size(out), 44u + 7u * 2u * 22050u);
  }
}

TEST_F(FormatsTest, AFileWhoseContentIsNotWhatItsNameSaysIsRefusedWithoutProgress) {
  test::makeDrumMp3(dir_ / "real.mp3", 120, 2);
  test::writeRandomBytes(dir_ / "random", 64 * 1024);
  test::writeFile(dir_ / "text", "This is a text file, not audio.\n");
  struct Case {
    std::string source;
    std::string as;
  };
  const std::string mp3 = (dir_ / "real.mp3").string();
  // Some pairs need more than one check to be caught. Vorbis named .opus is in the right container
  // with the wrong codec, while AAC in MP4 named .aac has the right codec in the wrong container.
  // Random bytes and plain text have neither.
  const std::vector<Case> cases = {
      {mp3, "mp3.flac"},
      {mp3, "mp3.m4a"},
      {file("song.flac"), "flac.m4a"},
      {file("song.flac"), "flac.wav"},
      {file("vorbis.ogg"), "vorbis.opus"},
      {file("song.opus"), "opus.m4a"},
      {file("song.wav"), "wav.aiff"},
      {file("song.aiff"), "aiff.wav"},
      {file("aac.m4a"), "m4a.aac"},
      {file("song.aac"), "aac.m4a"},
      {mp3, "mp3.ogg"},
      {(dir_ / "random").string(), "random.aac"},
      {(dir_ / "random").string(), "random.flac"},
      {(dir_ / "text").string(), "text.ogg"},
      {(dir_ / "text").string(), "text.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.as);
    const fs::path source = dir_ / c.as;
    fs::copy_file(c.source, source, fs::copy_options::overwrite_existing);
    CountingWatch watch;
    const std::string out = (dir_ / "out.wav").string();
    fs::remove(out);
    EXPECT_EQ(decodeToWorkFile(source.string(), out, watch), DecodeOutcome::failed);
    EXPECT_EQ(watch.reports, 0);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(FormatsTest, AVideoWithoutSoundUnderAnAudioNameIsRefused) {
  const fs::path video = dir_ / "silent film.m4a";
  // The lavfi source gives a plain red picture for two seconds and no audio stream at all. MP4 is
  // the right container for an .m4a name, so the missing audio is what has to cause the refusal.
  ASSERT_EQ(test::runShell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=64x48:d=2:r=5 "
                           "-c:v mpeg4 -f mp4 " +
                           test::shellQuote(video.string())),
            0);
  CountingWatch watch;
  EXPECT_EQ(decodeToWorkFile(video.string(), (dir_ / "out.wav").string(), watch),
            DecodeOutcome::failed);
  EXPECT_EQ(watch.reports, 0);
}

TEST_F(FormatsTest, ProtectedAudioIsRefusedAsSuchWithoutProgress) {
  // FairPlay keeps its AAC under the sample entry "drms"; common encryption marks the packets.
  const std::string fairPlay = copyAs("aac.m4a", "fairplay.m4a");
  std::string bytes = test::readFile(fairPlay);
  const std::size_t entry = bytes.find("mp4a");
  ASSERT_NE(entry, std::string::npos);
  // Four bytes replace four, so the sizes and offsets stored in the MP4 boxes stay right and only
  // the name of the sample entry differs. Another length here would damage the container instead.
  bytes.replace(entry, 4, "drms");
  test::writeFile(fairPlay, bytes);
  const fs::path encrypted = dir_ / "encrypted.m4a";
  ASSERT_EQ(test::runShell("ffmpeg -nostdin -v error -y -i " + test::shellQuote(file("aac.m4a")) +
                           " -c copy -encryption_scheme cenc-aes-ctr -encryption_key "
                           "76a6c65c5ea762046bd749a2e632ccbb -encryption_kid "
                           "a7e61c373e219033c21091fa607bf3b8 " +
                           test::shellQuote(encrypted.string())),
            0);
  for (const std::string& path : {fairPlay, encrypted.string()}) {
    SCOPED_TRACE(path);
    CountingWatch watch;
    EXPECT_EQ(decodeToWorkFile(path, (dir_ / "out.wav").string(), watch),
              DecodeOutcome::protectedAudio);
    EXPECT_EQ(watch.reports, 0);
  }
}

TEST_F(FormatsTest, TagsAndTagTemposAreReadInEachFormatsLayout) {
  for (const auto& [name, label] : kTagged) {
    SCOPED_TRACE(name);
    // The record puts a letter before each value: a artist, t title, y year, g genre, A album. For
    // aac.m4a it reads "|aArtist M4A|tTitle M4A|y2021|gElectronic|AFormats". The true asks for the
    // album too; the film below is read with false and its record ends at the genre.
    EXPECT_EQ(tags_.readTrackTags(file(name), true),
              "|aArtist " + label + "|tTitle " + label + "|y2021|gElectronic|AFormats");
    EXPECT_EQ(readTagTempo(file(name)), 118.0);
  }
  // A film's tags are read all the same; ADTS carries none that TagLib reads.
  EXPECT_EQ(tags_.readTrackTags(file("film.mp4"), false), "|afilm|t|y|g");
  // Without a readable tag the result is an empty text, not a record of empty fields: the film,
  // which has only an artist, still keeps the letters of its empty title, year and genre.
  EXPECT_EQ(tags_.readTrackTags(file("song.aac"), false), "");
  EXPECT_EQ(readTagTempo(file("song.aac")), std::nullopt);
}

TEST_F(FormatsTest, TheSameTagsGiveTheSameIdentityInEveryFormat) {
  const test::Metadata same = {{"artist", "Same Artist"},
                               {"title", "Same Title"},
                               {"album", "Same Album"},
                               {"date", "1999"}};
  test::makeDrumMp3(dir_ / "same.mp3", 120, 2, same);
  const std::string expected =
      core::trackIdentity(tags_.readTrackTags((dir_ / "same.mp3").string(), true));
  for (const auto& [name, label] : kTagged) {
    SCOPED_TRACE(name);
    // The copy keeps its source's extension, so that name and content still agree. aac.m4a and
    // alac.m4a both become same.m4a, the second replacing the first, which works because each copy
    // is tagged and read before the next is made.
    const std::string copy = copyAs(name, "same" + fs::path(name).extension().string());
    test::tagTool("set " + test::shellQuote(copy) +
                  " 'artist=Same Artist' 'title=Same Title' 'album=Same Album' year=1999");
    EXPECT_EQ(core::trackIdentity(tags_.readTrackTags(copy, true)), expected);
  }
}

TEST_F(FormatsTest, AWavFileWithOnlyRiffInfoIsReadFromIt) {
  const fs::path info = dir_ / "info.wav";
  // -map_metadata -1 drops the tags that came with the source, so ffmpeg writes the values given
  // here as a RIFF INFO list. Without it, tags of the source could be carried along into the new
  // file.
  ASSERT_EQ(test::runShell("ffmpeg -nostdin -v error -y -i " + test::shellQuote(file("song.wav")) +
                           " -map_metadata -1 -c copy -metadata artist=Infoartist -metadata "
                           "title=Infotitle -metadata date=2002 -metadata genre=Jazz -metadata "
                           "album=Infoalbum " +
                           test::shellQuote(info.string())),
            0);
  EXPECT_EQ(tags_.readTrackTags(info.string(), true),
            "|aInfoartist|tInfotitle|y2002|gJazz|AInfoalbum");
}

TEST_F(FormatsTest, AFileWithoutAnArtistIsNamedAfterItsFileWithoutItsExtension) {
  // The folders and the last extension are dropped and underscores become spaces. Where nothing
  // would be left, as for ".flac", the whole file name stays.
  EXPECT_EQ(artistFromFileName("/music/My_Run.flac"), "My Run");
  EXPECT_EQ(artistFromFileName("/music/Go.opus"), "Go");
  EXPECT_EQ(artistFromFileName("/music/Go.m4a"), "Go");
  EXPECT_EQ(artistFromFileName("/music/.flac"), ".flac");
  EXPECT_EQ(artistFromFileName("/music/My_Song.mp3"), "My Song");  // as always
}

// The audio packets of a file as ffmpeg copies them, hashed, and its audio stream as ffprobe
// describes it: equal when the payload is untouched.
std::string audioPayload(const std::string& path) {
  // Copying the packets to the md5 muxer hashes the encoded bytes of the first audio stream, so
  // the tags do not enter into it. The ffprobe part adds what the packets alone would not show,
  // such as a duration or sample rate changed in the headers.
  return test::outputOf("ffmpeg -nostdin -v error -i " + test::shellQuote(path) +
                        " -map 0:a:0 -c copy -f md5 -") +
         test::outputOf(
             "ffprobe -v error -select_streams a:0 -show_entries "
             "stream=codec_name,sample_rate,channels,duration_ts:format=duration -of "
             "compact " +
             test::shellQuote(path));
}

// Every tag line mutagen reads but the tempo's own.
std::vector<std::string> otherTags(const std::string& path) {
  std::vector<std::string> lines;
  core::TextSplitter split(test::tagTool("dump " + test::shellQuote(path)), "\n");
  std::string line;
  while (split.nextToken(line)) {
    // The key ends at the first equals sign, so "TBPM=TBPM=131" has the key TBPM. A line without
    // one is taken whole, since find then gives npos.
    const std::string key = line.substr(0, line.find('='));
    // The field goes by a different name in each tag system: tmpo in MP4, bpm or tempo in Vorbis
    // comments, TBPM in ID3. A format with yet another name would need it here, or its new tempo
    // would count as a foreign change.
    if (key != "tmpo" && key != "bpm" && key != "tempo" && key != "TBPM") lines.push_back(line);
  }
  return lines;
}

TEST_F(FormatsTest, TheTempoIsWrittenIntoEachFormatsOwnFieldAndNothingElseChanges) {
  const std::map<std::string, std::string> field = {
      {"aac.m4a", "tmpo=131"},       {"alac.m4a", "tmpo=131"}, {"song.flac", "bpm=131"},
      {"vorbis.ogg", "bpm=131"},     {"song.opus", "bpm=131"}, {"song.wav", "TBPM=TBPM=131"},
      {"song.aiff", "TBPM=TBPM=131"}};
  for (const auto& [name, label] : kTagged) {
    SCOPED_TRACE(name);
    const std::string copy = copyAs(name, "write-" + name);
    const std::string payload = audioPayload(copy);
    const std::vector<std::string> others = otherTags(copy);
    // A fraction goes in and a whole number comes out: 130.6 is stored as 131, which is what the
    // field texts above expect.
    const TagWriteResult result = writeTagTempo(copy, 130.6);
    ASSERT_EQ(result.outcome, TagWriteOutcome::written) << result.error;
    EXPECT_EQ(readTagTempo(copy), 131.0);
    const std::string dump = test::tagTool("dump " + test::shellQuote(copy));
    EXPECT_NE(dump.find(field.at(name)), std::string::npos) << dump;
    EXPECT_EQ(otherTags(copy), others);
    EXPECT_EQ(audioPayload(copy), payload);
    // If the tools gave no output, the texts before and after would both be empty and compare as
    // equal.
    EXPECT_FALSE(payload.empty());
  }
}

TEST_F(FormatsTest, AVorbisCommentTempoFieldIsReadAndRewrittenToo) {
  const std::string copy = copyAs("song.flac", "tempo.flac");
  test::tagTool("set " + test::shellQuote(copy) + " bpm=x tempo=97");
  EXPECT_EQ(readTagTempo(copy), 97.0);  // BPM is no number, TEMPO is
  // Both fields are set to 101, also the one that held no number. If only one were written, two
  // readers that prefer different fields would see different tempos.
  ASSERT_EQ(writeTagTempo(copy, 101).outcome, TagWriteOutcome::written);
  const std::string dump = test::tagTool("dump " + test::shellQuote(copy));
  EXPECT_NE(dump.find("bpm=101"), std::string::npos) << dump;
  EXPECT_NE(dump.find("tempo=101"), std::string::npos) << dump;
}

TEST_F(FormatsTest, AnAdtsFileHasNoTagToWrite) {
  const std::string copy = copyAs("song.aac", "raw.aac");
  const std::string before = test::readFile(copy);
  EXPECT_EQ(writeTagTempo(copy, 120).outcome, TagWriteOutcome::unsupported);
  EXPECT_EQ(test::readFile(copy), before);
}

// Runs one scan to its end and gathers the F field, the file name, of the onFileScanData events. A
// set leaves the order of the events out of the comparison, so callers need not know how the
// folder is walked.
std::set<std::string> scannedNames(ScanHost& host, const std::string& folder) {
  EXPECT_EQ(host.invoke("scanFiles " + core::FieldWriter().add('p', folder).add('s', "1").text()),
            "");
  host.waitIdle();
  std::set<std::string> names;
  for (const PageCall& call : host.callsTo("onFileScanData"))
    names.insert(core::parseFieldRecord(call.text)['F']);
  return names;
}

TEST_F(FormatsTest, TheScanListsEveryAudioOnlyFileUnlessLimitedToMp3AndWma) {
  const fs::path music = dir_ / "music";
  fs::create_directories(music);
  for (const auto& entry : fs::directory_iterator(folder_->str()))
    fs::copy_file(entry.path(), music / entry.path().filename());
  test::makeDrumMp3(music / "classic.mp3", 120, 1);
  test::makeDrumWma(music / "classic.wma", 120, 1);
  test::writeFile(music / "notes.txt", "x");
  {
    ScanHost host(&tags_);
    EXPECT_EQ(scannedNames(host, music.string()),
              (std::set<std::string>{"aac.m4a", "alac.m4a", "song.aac", "song.flac", "vorbis.ogg",
                                     "song.opus", "song.wav", "song.aiff", "classic.mp3",
                                     "classic.wma"}));  // the film is not a track
    // The record carries the tags and the tag tempo as for MP3.
    for (const PageCall& call : host.callsTo("onFileScanData")) {
      const core::FieldRecord record = core::parseFieldRecord(call.text);
      if (record['F'] != "song.flac") continue;
      EXPECT_EQ(call.text,
                "|D" + music.string() +
                    "|Fsong.flac|aArtist FLAC|tTitle FLAC|y2021|gElectronic|T118.000000|B");
    }
  }
  ScanHost limited(&tags_);
  // The setting is written after the host is made and before its scan starts, so the limit takes
  // effect only if it is looked up after construction.
  core::RegistryText(limited.host().settings(), core::kScanFormatsSetting) = "mp3wma";
  EXPECT_EQ(scannedNames(limited, music.string()),
            (std::set<std::string>{"classic.mp3", "classic.wma"}));
}

TEST_F(FormatsTest, EveryFormatIsMeasuredToItsTempo) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  int n = 0;
  for (const char* name : {"aac.m4a", "alac.m4a", "song.aac", "song.flac", "vorbis.ogg",
                           "song.opus", "song.wav", "song.aiff", "film.mp4"}) {
    SCOPED_TRACE(name);
    host.fixture().clearCalls();
    const std::string id = "f" + std::to_string(++n);
    EXPECT_EQ(host.invoke("getBPM " + file(name) + "|" + id + "|fresh"), "");
    host.waitIdle();
    const std::vector<PageCall> calls = host.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().function, "onDetectBPM") << calls.back().text;
    const core::FieldRecord end = core::parseFieldRecord(calls.back().text);
    // Four per cent of 120 is 4.8, so 115.2 to 124.8 passes. The tagged 118 lies inside that
    // range, which is why the progress events checked below matter: they show that the audio was
    // processed.
    EXPECT_NEAR(core::readDecimal(end['b']), 120.0, 120.0 * 0.04);
    EXPECT_EQ(end['i'], id);
    EXPECT_FALSE(host.callsTo("onPercentDone").empty());
  }
}

TEST_F(FormatsTest, ARequestForAMislabelledOrProtectedFileEndsWithADecodeError) {
  const std::string mislabelled = copyAs("song.flac", "flac.opus");
  const std::string fairPlay = copyAs("aac.m4a", "fairplay.m4a");
  std::string bytes = test::readFile(fairPlay);
  bytes.replace(bytes.find("mp4a"), 4, "drms");
  test::writeFile(fairPlay, bytes);
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  EXPECT_EQ(host.invoke("getBPM " + mislabelled + "|m1"), "");
  host.waitIdle();
  // The reason here is DecodeAudio, where MP3 and WMA runs have their own DecodeMP3 and DecodeWMA.
  // The single event also shows that no progress was sent. The protected file below adds a field e
  // holding drm.
  EXPECT_EQ(host.calls(), (std::vector<PageCall>{{"onScanBPMError", "|im1|rDecodeAudio"}}));
  host.fixture().clearCalls();
  EXPECT_EQ(host.invoke("getBPM " + fairPlay + "|m2"), "");
  host.waitIdle();
  EXPECT_EQ(host.calls(), (std::vector<PageCall>{{"onScanBPMError", "|im2|rDecodeAudio|edrm"}}));
}

}  // namespace
}  // namespace pulsewright::scan

namespace pulsewright::scan {
namespace {

// The verified tag edit's audio check of each format: a copy with one audio byte changed, or cut
// short, is told apart from the file; an untouched copy is not.
TEST_F(FormatsTest, EachFormatsAudioCheckFindsAChangedOrShortCopy) {
  struct Case {
    const char* name;
    std::string (*same)(const std::string&, const std::string&);
  };
  const auto flacSame = [](const std::string& a, const std::string& b) {
    return unchangedAfter(flacMetadataEnd)(a, b);
  };
  // The table holds plain function pointers, and a lambda converts to one only when it captures
  // nothing. A static variable can be used without a capture, so the FLAC entry below can still
  // reach this comparison.
  static decltype(flacSame) flac = flacSame;
  const std::vector<Case> cases = {
      {"aac.m4a", sameMp4MediaData},
      {"alac.m4a", sameMp4MediaData},
      {"vorbis.ogg", sameOggAudioPages},
      {"song.opus", sameOggAudioPages},
      {"song.wav", sameWavSamples},
      {"song.aiff", sameAiffSamples},
      {"song.flac", [](const std::string& a, const std::string& b) { return flac(a, b); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = file(c.name);
    // The checks answer with a text: empty means the audio is the same, anything else reports a
    // difference. The untouched copy rules out a check that simply refuses every file.
    EXPECT_EQ(c.same(original, copyAs(c.name, std::string("same-") + c.name)), "");
    std::string bytes = test::readFile(original);
    const std::string changed = (dir_ / (std::string("changed-") + c.name)).string();
    std::string flipped = bytes;  // the middle of each file is audio (tags lead or trail it)
    // XOR with a value other than zero is sure to change the byte, whatever it held: 0x00 becomes
    // 0x5a. The length stays the same, so a check that compared sizes alone would miss it.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    test::writeFile(changed, flipped);
    EXPECT_NE(c.same(original, changed), "");
    const std::string shortCopy = (dir_ / (std::string("short-") + c.name)).string();
    // The files must be longer than 4096 bytes. For a shorter one the unsigned subtraction would
    // wrap to a huge count, and substr would return the whole file uncut.
    test::writeFile(shortCopy, bytes.substr(0, bytes.size() - 4096));
    EXPECT_NE(c.same(original, shortCopy), "");
  }
}

}  // namespace
}  // namespace pulsewright::scan
