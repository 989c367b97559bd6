// Playlist files and device copies: FAT-safe names, M3U8 text and files read back by ffmpeg,
// device copies (into a folder, and onto a FAT32 image when the machine lets the test mount
// one), replacing an earlier copy, and updating a saved playlist.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "core/field_record.h"
#include "library/device_copy.h"
#include "library/device_names.h"
#include "library/library_commands.h"
#include "library/m3u8_writer.h"
#include "library/playlists.h"
#include "library/schema.h"
#include "tests/library/library_test_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/sized_file_system.h"

namespace pulsewright::library {
namespace {

namespace fs = std::filesystem;
using test::namesIn;
using test::rowsOf;
using test::runCapturing;
using test::shellQuote;
using test::TempDir;
using test::writeFile;
using Rows = std::vector<std::vector<std::string>>;

// ASSERT_EQ works only in a function returning void, and a failure leaves this helper but not the
// calling test, which goes on without the file.
void makeMp3(const fs::path& file, double seconds) {
  fs::create_directories(file.parent_path());
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=" + std::to_string(seconds) +
      " -c:a libmp3lame -b:a 32k";
  ASSERT_EQ(test::runCachedGenerator(command, file), 0) << command << " " << file;
}

// The files ffmpeg's playlist reader opened for an M3U8 file, and whether any entry failed.
struct PlaylistRead {
  // Each path is listed once, in the order of first opening, and the playlist itself is not among
  // them.
  std::vector<std::string> opened;
  bool failed = false;
};

// The command runs in the playlist's own folder so that relative entries resolve there. ffmpeg
// names the files it opens only in its verbose log, which goes to stderr, hence 2>&1. The option
// -allowed_extensions ALL lifts the HLS reader's limit on file extensions, and the null output
// throws the decoded sound away.
PlaylistRead readWithFfmpeg(const fs::path& playlist) {
  const std::string output =
      runCapturing("cd " + shellQuote(playlist.parent_path().string()) +
                   " && ffmpeg -nostdin -v verbose -f hls -allowed_extensions ALL -i " +
                   shellQuote(playlist.filename().string()) + " -f null - 2>&1")
          .text;
  PlaylistRead read;
  const std::regex opening("Opening '([^']*)' for reading");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), opening);
       it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1];
    if (path != playlist.filename().string() &&
        std::find(read.opened.begin(), read.opened.end(), path) == read.opened.end()) {
      read.opened.push_back(path);
    }
  }
  // The reader can pass over a segment it cannot open and carry on, so failure is read from the
  // log text and not from the exit code.
  read.failed = output.find("Failed to open segment") != std::string::npos ||
                output.find("No such file") != std::string::npos;
  return read;
}

// Every forbidden character or invalid byte becomes one underscore, so "\xFF\xFE" gives two, while
// a valid two-byte "é" stays. Dots and spaces at the end are dropped, and a name with nothing left
// becomes "_". A reserved device name is caught with or without an extension, but "Console" only
// starts like one and is kept.
TEST(DeviceNamesTest, SafeNamesForFatFileSystems) {
  const struct {
    std::string name;
    std::string safe;
  } cases[] = {
      {"Run.mp3", "Run.mp3"},
      {"AC/DC: Back?.mp3", "AC_DC_ Back_.mp3"},
      {"a<b>c\"d\\e|f*g.mp3", "a_b_c_d_e_f_g.mp3"},
      {std::string("tab\there\x01.mp3"), "tab_here_.mp3"},
      {"Ends with dot. ", "Ends with dot"},
      {"...", "_"},
      {"", "_"},
      {"CON.mp3", "_CON.mp3"},
      {"com1", "_com1"},
      {"Console.mp3", "Console.mp3"},
      {"Caf\xC3\xA9.mp3", "Caf\xC3\xA9.mp3"},
      {"bad\xFF\xFEname.mp3", "bad__name.mp3"},
      {"half\xC3.mp3", "half_.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deviceSafeName(c.name), c.safe);
  }
}

TEST(DeviceNamesTest, LongNamesKeepTheirExtensionWithin255Utf16Units) {
  // 304 units have to shrink to the limit, and the cut must fall in the stem so that the extension
  // survives.
  const std::string ascii = std::string(300, 'x') + ".mp3";
  const std::string safe = deviceSafeName(ascii);
  EXPECT_EQ(utf16Units(safe), kMaxDeviceNameUnits);
  EXPECT_EQ(safe.substr(safe.size() - 4), ".mp3");
  // A character outside the basic plane takes two UTF-16 units and is never cut in half.
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x8E\xB5";
  const std::string safeEmoji = deviceSafeName(emoji + ".mp3");
  // This is an upper bound and not an equality: characters of two units may leave one unit unused,
  // since half a pair cannot be added.
  EXPECT_LE(utf16Units(safeEmoji), kMaxDeviceNameUnits);
  EXPECT_TRUE(isValidUtf8(safeEmoji));
  EXPECT_EQ(safeEmoji.substr(safeEmoji.size() - 4), ".mp3");
  EXPECT_EQ(utf16Units("\xF0\x9F\x8E\xB5"), 2u);
  // The number and its underscore count towards the limit, so the track name gives up more
  // characters than it would alone.
  const std::string copy = deviceCopyName(1000, std::string(300, 'y') + ".mp3");
  EXPECT_EQ(utf16Units(copy), kMaxDeviceNameUnits);
  EXPECT_EQ(copy.substr(0, 5), "1000_");
}

// A leading number goes only when it looks like a track number: two digits before a space, or
// digits followed by a dot, a dash or an underscore. "2 Unlimited" keeps its single digit before a
// space, and a stem that is nothing but a number stays whole. One number at most is taken off, so
// "001_03 Run.mp3" loses 001 and keeps 03.
TEST(DeviceNamesTest, ThePlayOrderNumberIsNotDoubled) {
  const struct {
    int number;
    const char* source;
    const char* copy;
  } cases[] = {
      {1, "03 Run.mp3", "001_Run.mp3"},
      {2, "1. Run.mp3", "002_Run.mp3"},
      {3, "07-Run.mp3", "003_Run.mp3"},
      {4, "12 - Run.mp3", "004_Run.mp3"},
      {5, "001_03 Run.mp3", "005_03 Run.mp3"},
      {6, "2 Unlimited - No Limit.mp3", "006_2 Unlimited - No Limit.mp3"},
      {7, "1999.mp3", "007_1999.mp3"},
      {8, "01.mp3", "008_01.mp3"},
      {9, "Run: 2.mp3", "009_Run_ 2.mp3"},
      {1000, "Song.mp3", "1000_Song.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(deviceCopyName(c.number, c.source), c.copy);
  }
  EXPECT_EQ(playlistFolderName("Morning Run / 170"), "Morning Run _ 170");
  // A blank name falls back to "Playlist", so the folder always has a usable name.
  EXPECT_EQ(playlistFolderName("  "), "Playlist");
}

TEST(M3u8Test, ExtendedEntriesWithRelativeAndAbsolutePaths) {
  // The entries cover the choices for each line. A length of 0 or -1 is written as -1, the mark
  // for unknown. Without an artist the title stands alone, and without either the file's stem is
  // used. "/music/listing" shares its first letters with "/music/list" but is not below it, so
  // that path stays absolute.
  const std::vector<PlaylistEntry> entries = {
      {"/music/list/Run.mp3", 200, "Artist", "Title"},
      {"/music/list/sub/Walk.wma", 61, "", "Only Title"},
      {"/elsewhere/Jog.mp3", 0, "Line\nBreak", "T"},
      {"/music/listing/Not Below.mp3", -1, "", ""},
      {"/music/list/bad\xFF.mp3", 5, "A", "B"},
  };
  const M3u8Text playlist = buildM3u8(entries, "/music/list/");
  EXPECT_EQ(playlist.text,
            "#EXTM3U\n"
            "#EXTINF:200,Artist - Title\nRun.mp3\n"
            "#EXTINF:61,Only Title\nsub/Walk.wma\n"
            "#EXTINF:-1,Line Break - T\n/elsewhere/Jog.mp3\n"
            "#EXTINF:-1,Not Below\n/music/listing/Not Below.mp3\n"
            "#EXTINF:5,A - B\nbad\xFF.mp3\n");
  // An entry that is not UTF-8 is still written with its own bytes, and is also reported here.
  EXPECT_EQ(playlist.notUtf8, std::vector<std::string>{"/music/list/bad\xFF.mp3"});
  // Reading gives back the full paths: relative lines are joined to the folder and absolute ones
  // are kept. The folder works with or without a closing slash.
  EXPECT_EQ(readM3u8Paths(playlist.text, "/music/list"),
            (std::vector<std::string>{"/music/list/Run.mp3", "/music/list/sub/Walk.wma",
                                      "/elsewhere/Jog.mp3", "/music/listing/Not Below.mp3",
                                      "/music/list/bad\xFF.mp3"}));
}

// Names a line cannot hold as they are: a leading "#" reads as a comment, a line break splits the
// entry. The first is written so that players find it; the second is left out and reported.
TEST(M3u8Test, NamesThatALineCannotHoldAsTheyAre) {
  struct Case {
    std::string path;
    std::string line;  // empty: left out
  };
  // Only a "#" at the start of the line matters, so "sub/#2.mp3" and "Hit #3.mp3" need no "./" in
  // front. A line break in a folder's name rules the entry out just as one in the file's name
  // does.
  const Case cases[] = {
      {"/music/list/#1 Hit.mp3", "./#1 Hit.mp3"}, {"/music/list/##.mp3", "./##.mp3"},
      {"/music/list/sub/#2.mp3", "sub/#2.mp3"},   {"/music/list/Hit #3.mp3", "Hit #3.mp3"},
      {"/music/list/Two\nLines.mp3", ""},         {"/music/list/Carriage\rReturn.mp3", ""},
      {"/elsewhere/Line\nBreak/x.mp3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const M3u8Text playlist = buildM3u8({{c.path, 10, "A", "T"}}, "/music/list");
    if (c.line.empty()) {
      // Leaving an entry out drops its #EXTINF line too. Otherwise that line would describe
      // whichever entry came next.
      EXPECT_EQ(playlist.text, "#EXTM3U\n");
      EXPECT_EQ(playlist.written, 0u);
      EXPECT_EQ(playlist.leftOut, std::vector<std::string>{c.path});
    } else {
      EXPECT_EQ(playlist.text, "#EXTM3U\n#EXTINF:10,A - T\n" + c.line + "\n");
      EXPECT_EQ(playlist.written, 1u);
      EXPECT_TRUE(playlist.leftOut.empty());
      EXPECT_EQ(readM3u8Paths(playlist.text, "/music/list"), std::vector<std::string>{c.path});
    }
  }
}

// Runs the library commands through a host with a library of its own. Tests add rows with addRow,
// call commands with host.invoke and check the reply text, the files and the tables.
class PlaylistFilesTest : public ::testing::Test {
 protected:
  // The order matters: the tables must exist before the commands are installed on the library, and
  // the commands must be in place before the host starts.
  void SetUp() override {
    library = std::make_unique<TrackLibrary>();
    library->open(libraryPath(host.dataDir()));
    ensureSchema(*library);
    library::install(host.host(), *library);
    host.start();
  }
  // Work the host still has in hand may use the library, so it is finished before the members are
  // destroyed.
  void TearDown() override { host.waitIdle(); }

  // Adds a track row; returns its id as text.
  std::string addRow(const std::string& path, double bpm, int seconds, const std::string& artist,
                     const std::string& title) {
    // The tempo is a parameter of its own, and tests pass 0 for a track without one. Values are
    // bound and not pasted in, so quotes and line breaks in names and paths need no escaping.
    library->execute(
        "INSERT INTO tracks (Artist,Title,Detection,BPM,Submitted,LastPath,PlayLen) VALUES (?1,?2,1,?3,0,?4,?5)",
        {artist, title, bpm, path, std::int64_t{seconds}});
    return std::to_string(library->queryInt("SELECT max(id) FROM tracks"));
  }

  // This is declared before the host and so destroyed after it, which keeps the library in place
  // for as long as the host has commands that use it.
  std::unique_ptr<TrackLibrary> library;
  test::HostFixture host;
  TempDir music;
};

TEST_F(PlaylistFilesTest, ExportedPlaylistIsReadBackByFfmpegEntryForEntry) {
  makeMp3(music / "Run.mp3", 1);
  makeMp3(music / "sub" / "Walk it.mp3", 1);
  TempDir elsewhere;
  makeMp3(elsewhere / "Jog.mp3", 1);
  // C++ does not fix which addRow call runs first here, so the ids need not rise. The play order
  // rests on where each id stands in the text. Id 999 has no row and appears in the reply as m1.
  const std::string order = addRow((music / "Run.mp3").string(), 120, 1, "A", "Run") + "," +
                            addRow((music / "sub" / "Walk it.mp3").string(), 0, 1, "", "Walk") +
                            ",999," + addRow((elsewhere / "Jog.mp3").string(), 130, 1, "C", "Jog");
  const std::string file = (music / "list.m3u8").string();
  EXPECT_EQ(host.invoke("exportPlaylist |o" + order + "|f" + file), "|k3|m1|u0|U");
  const std::string text = test::readFile(file);
  // rfind with position 0 looks only at the start, so this is a test for a prefix. The rest is not
  // compared because Jog.mp3 lies outside the playlist's folder and its line holds a temporary
  // path.
  EXPECT_EQ(text.rfind("#EXTM3U\n#EXTINF:1,A - Run\nRun.mp3\n#EXTINF:1,Walk\nsub/Walk it.mp3\n", 0),
            0u)
      << text;
  const PlaylistRead read = readWithFfmpeg(file);
  EXPECT_FALSE(read.failed);
  // Three files opened means that the two relative lines and the absolute one all led to real
  // files.
  EXPECT_EQ(read.opened.size(), 3u);
}

TEST_F(PlaylistFilesTest, ExportFailuresAreErrorsAndLeaveNoFile) {
  // A relative path is refused whatever the current folder is. The second call has a full path,
  // but its folder is missing and must not be made.
  EXPECT_EQ(host.invoke("exportPlaylist |o1|frelative.m3u8").rfind("Error: exportPlaylist: ", 0),
            0u);
  const std::string reply =
      host.invoke("exportPlaylist |o1|f" + (music / "no-folder" / "x.m3u8").string());
  EXPECT_EQ(reply.rfind("Error: exportPlaylist: cannot create a file in ", 0), 0u) << reply;
  EXPECT_TRUE(namesIn(music.path()).empty());
}

// Only a playlist file is ever written, and one that is there only once the user agreed.
TEST_F(PlaylistFilesTest, ExportWritesOnlyPlaylistFilesAndReplacesOnlyWhenAsked) {
  makeMp3(music / "Run.mp3", 1);
  const std::string id = addRow((music / "Run.mp3").string(), 120, 1, "A", "Run");
  const std::string audio = test::readFile(music / "Run.mp3");
  writeFile(music / "bpm.db", "the library");
  writeFile(music / "old.m3u8", "#EXTM3U\nold\n");
  fs::create_directories(music / "folder.m3u8");
  struct Case {
    // A file name inside the music folder. The flags are added to the end of the command as they
    // stand, and "|r1" is the user's consent to replace.
    std::string file;
    std::string flags;
    std::string error;  // the reply's start; empty: written
  };
  const std::string refusedName = "Error: exportPlaylist: a playlist file's name ends in .m3u8";
  // The cases share one folder and depend on their order: old.m3u8 must be refused without consent
  // before a later case replaces it. Consent does not lift the check of the name, so bpm.db and
  // Run.mp3 are refused with it too. Only the last extension counts, in either case, and .m3u is
  // accepted as well.
  const Case cases[] = {
      {"bpm.db", "", refusedName},
      {"bpm.db", "|r1", refusedName},
      {"Run.mp3", "|r1", refusedName},
      {"list.m3u8.tmp", "", refusedName},
      {".pulsewright-partial-1-x.m3u8", "|r1",
       "Error: exportPlaylist: that name is kept for the program's work files"},
      {"old.m3u8", "", "Error: exportPlaylist: the playlist file already exists: "},
      {"folder.m3u8", "|r1", "Error: exportPlaylist: "},
      {"old.m3u8", "|r1", ""},
      {"new.M3U", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + c.flags);
    // The content is taken before the command, so a refused one can be shown to have left the file
    // as it was. A folder or a missing file has none and gives an empty string.
    const std::string before =
        fs::is_regular_file(music / c.file) ? test::readFile(music / c.file) : "";
    const std::string reply =
        host.invoke("exportPlaylist |o" + id + "|f" + (music / c.file).string() + c.flags);
    if (c.error.empty()) {
      EXPECT_EQ(reply, "|k1|m0|u0|U");
      EXPECT_EQ(test::readFile(music / c.file).rfind("#EXTM3U\n#EXTINF:1,A - Run\nRun.mp3\n", 0),
                0u);
    } else {
      EXPECT_EQ(reply.rfind(c.error, 0), 0u) << reply;
      if (fs::is_regular_file(music / c.file)) {
        EXPECT_EQ(test::readFile(music / c.file), before);
      }
    }
  }
  // These checks after the loop cover all the cases together: no refused command changed the
  // library file or the music file.
  EXPECT_EQ(test::readFile(music / "bpm.db"), "the library");
  EXPECT_EQ(test::readFile(music / "Run.mp3"), audio);
  EXPECT_TRUE(fs::is_directory(music / "folder.m3u8"));
}

TEST_F(PlaylistFilesTest, ExportCountsOnlyTheEntriesItWroteAndNamesTheOthers) {
  writeFile(music / "#1 Hit.mp3", "x");
  writeFile(music / "Two\nLines.mp3", "x");
  const std::string order = addRow((music / "#1 Hit.mp3").string(), 120, 1, "A", "Hit") + "," +
                            addRow((music / "Two\nLines.mp3").string(), 120, 1, "B", "Two");
  const std::string file = (music / "list.m3u8").string();
  // The line break in the path is written as a backslash and an n, because a raw one would break
  // the one-line reply. The count k1 covers only the entry written, x1 counts the one left out,
  // and X names it.
  EXPECT_EQ(host.invoke("exportPlaylist |o" + order + "|f" + file),
            "|k1|m0|u0|U|x1|X" + music.str() + "/Two\\nLines.mp3");
  EXPECT_EQ(test::readFile(file), "#EXTM3U\n#EXTINF:1,A - Hit\n./#1 Hit.mp3\n");
}

TEST_F(PlaylistFilesTest, UpdatePlaylistChangesTheLoadedOneAndSaveStillAdds) {
  EXPECT_EQ(host.invoke("savePlaylist |nMorning|gPop|dfirst|t100|o1,2"), "");
  // Saving under a name already in use adds a second row, so a name does not identify a playlist.
  // Updating goes by the number in i.
  EXPECT_EQ(host.invoke("savePlaylist |nMorning|gPop|dsecond|t50|o3"), "");
  // Both rows are marked as submitted first. The update must set only its own row back to 0, which
  // the last column below shows.
  library->execute("UPDATE playlists SET Submitted = 1");
  EXPECT_EQ(host.invoke("updatePlaylist |i1|nMorning|gRock|dfirst, edited|t300|o2,1,4"), "");
  EXPECT_EQ(
      rowsOf(*library,
             "SELECT id, Name, Genre, Description, PlayLen, TracksOrder, Submitted FROM playlists"),
      (Rows{{"1", "Morning", "Rock", "first, edited", "300", "2,1,4", "0"},
            {"2", "Morning", "Pop", "second", "50", "3", "1"}}));
  EXPECT_EQ(host.invoke("updatePlaylist |i7|nX"),
            "Error: updatePlaylist: no saved playlist has the number 7");
  // A command without i is read as number 0, which no row has, so it fails instead of changing
  // some other playlist.
  EXPECT_EQ(host.invoke("updatePlaylist |nX"),
            "Error: updatePlaylist: no saved playlist has the number 0");
  // The failed updates must not have added rows in place of the ones they did not find.
  EXPECT_EQ(library->queryInt("SELECT count(*) FROM playlists"), 2);
}

// What a device copy run did, with the tags the fake writer was asked for.
struct DeviceRun {
  DeviceCopyReport report;
  // Tempo by file name without its folder. A file tagged twice would keep only the later value.
  std::map<std::string, double> tags;
  std::vector<std::pair<CopyStage, int>> progress;
};

// Adds device copy runs to the playlist fixture, calling runDeviceCopy directly with a writer that
// only notes what it was asked to tag. This checks names, folders, reports and progress without
// depending on real tag editing.
class DeviceCopyTest : public PlaylistFilesTest {
 protected:
  DeviceRun copy(const std::string& arguments) {
    DeviceRun run;
    std::atomic<bool> cancel{false};
    // An empty string tells the run that the tag was written. Any text would be taken as the
    // reason for a failure, which NoTagsWhenAskedAndFailuresAreCounted makes use of.
    const TempoTagWriter writer = [&run](const std::string& path, double bpm) {
      run.tags[fs::path(path).filename().string()] = bpm;
      return std::string();
    };
    run.report = runDeviceCopy(
        *library, arguments, cancel,
        [&run](CopyStage stage, int percent) { run.progress.emplace_back(stage, percent); },
        writer);
    EXPECT_FALSE(run.progress.empty());
    // EXPECT lets the function go on after a failure, so back() needs this guard. ASSERT is no
    // choice here because the function returns a value.
    if (!run.progress.empty()) {
      EXPECT_EQ(run.progress.back(), std::make_pair(CopyStage::ended, 100));
      // The ended record must come exactly once, as the last one, since a listener takes it as the
      // end of the run. The form i + 1 < size() avoids subtracting from an unsigned size.
      for (std::size_t i = 0; i + 1 < run.progress.size(); ++i)
        EXPECT_NE(run.progress[i].first, CopyStage::ended);
    }
    return run;
  }

  // Three tracks with awkward names; returns their ids in order.
  std::vector<std::string> threeTracks() {
    // The names cover different changes: a track number and a colon in the first, a question mark
    // in the second, and a dot and a space before the extension in the third. The last stays as it
    // is, because dots and spaces are dropped only at the end of the whole name.
    makeMp3(music / "03 Run: fast.mp3", 1);
    makeMp3(music / "Walk?.mp3", 1);
    makeMp3(music / "Cool down. .mp3", 1);
    // Values in braces are evaluated from left to right, so the rows are added in this order and
    // the ids rise.
    return {addRow((music / "03 Run: fast.mp3").string(), 171.6, 1, "A", "Run"),
            addRow((music / "Walk?.mp3").string(), 0, 1, "B", "Walk"),
            addRow((music / "Cool down. .mp3").string(), 90, 1, "C", "Cool")};
  }

  // Copies into destination and checks the folder, the names, the playlist file and the tags.
  void copyAndCheck(const fs::path& destination) {
    const auto ids = threeTracks();
    // 424242 has no row. It is counted as missing (m1) and takes no number, so the copies run from
    // 001 to 003 without a gap.
    const DeviceRun run = copy("|o" + ids[0] + ",424242," + ids[1] + "," + ids[2] + "|p" +
                               destination.string() + "|nMorning Run: 170");
    // Only the start is compared because the l field goes on with the playlist file's path. It
    // says t2 for three copies, since the track with tempo 0 gets no tag.
    EXPECT_EQ(reportRecord(run.report).rfind("|k3|m1|f0|t2|u0|r0|s0|c0|l", 0), 0u)
        << reportRecord(run.report);
    const fs::path folder = destination / "Morning Run_ 170";
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"001_Run_ fast.mp3", "002_Walk_.mp3", "003_Cool down. .mp3",
                                        "Morning Run_ 170.m3u8"}));
    // The writer is asked about the copies under their new names and never about the source files.
    EXPECT_EQ(run.tags, (std::map<std::string, double>{{"001_Run_ fast.mp3", 171.6},
                                                       {"003_Cool down. .mp3", 90}}));
    EXPECT_EQ(test::readFile(folder / "Morning Run_ 170.m3u8"),
              "#EXTM3U\n#EXTINF:1,A - Run\n001_Run_ fast.mp3\n#EXTINF:1,B - Walk\n002_Walk_.mp3\n"
              "#EXTINF:1,C - Cool\n003_Cool down. .mp3\n");
    // Reading with ffmpeg shows that a player can find every copy by the relative name in its
    // line.
    const PlaylistRead read = readWithFfmpeg(folder / "Morning Run_ 170.m3u8");
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(read.opened.size(), 3u);
  }
};

TEST_F(DeviceCopyTest, CopiesIntoAPlaylistFolderWithSafeNamesAndAPlaylistFile) {
  TempDir destination;
  copyAndCheck(destination.path());
}

// The chosen destination must be there and take files; only the playlist's own folder is made.
TEST_F(DeviceCopyTest, ADestinationThatCannotTakeFilesIsRefusedAndNothingIsMade) {
  const auto ids = threeTracks();
  TempDir work;
  test::writeFile(work / "a file", "not a folder");
  for (const fs::path& destination : {work / "not yet there", work / "a file"}) {
    SCOPED_TRACE(destination.string());
    const DeviceRun run = copy("|o" + ids[0] + "|p" + destination.string() + "|nMix");
    // Refused is a result of its own, apart from a copy that started and failed. The closing
    // report must keep that state and give a reason for the user.
    EXPECT_TRUE(run.report.refused);
    EXPECT_EQ(run.report.copied, 0);
    const CopyReport closing = closingCopyReport(run.report);
    EXPECT_EQ(closing.state, CopyReport::State::refused);
    EXPECT_FALSE(closing.firstProblem.empty());
  }
  EXPECT_FALSE(fs::exists(work / "not yet there"));
  EXPECT_EQ(test::readFile(work / "a file"), "not a folder");
}

// A real FAT32 file system: mounted when this machine lets the test do that; otherwise the copy
// goes into a folder and is then put onto a FAT32 image with mtools, which refuses names that
// FAT cannot hold, and the image must list every name unchanged.
TEST_F(DeviceCopyTest, CopiesOntoAFat32Image) {
  TempDir work;
  const fs::path image = work / "player.img";
  const fs::path mountPoint = work / "player";
  fs::create_directories(mountPoint);
  // 40 MiB holds 81,920 sectors of 512 bytes. With clusters of one sector that is above the 65,525
  // clusters at which a FAT file system counts as FAT32.
  if (test::runShell("truncate -s 40M " + shellQuote(image.string()) + " && mkfs.vfat -F 32 " +
                     shellQuote(image.string()) + " >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mkfs.vfat is not available";
  }
  if (test::runShell("mount -o loop,utf8=1 " + shellQuote(image.string()) + " " +
                     shellQuote(mountPoint.string()) + " 2>/dev/null") == 0) {
    // The destructor unmounts on every way out of this block, also after a failed check. It must
    // run before the temporary folder is removed, because the mounted image lies inside it, and it
    // does, since work belongs to the outer scope.
    struct Unmount {
      fs::path point;
      ~Unmount() { test::runShell("umount " + shellQuote(point.string())); }
    } unmount{mountPoint};
    copyAndCheck(mountPoint);
    return;
  }
  if (test::runShell("command -v mcopy >/dev/null") != 0)
    GTEST_SKIP() << "no mount and no mtools here";
  fs::create_directories(work / "staging");
  copyAndCheck(work / "staging");
  const fs::path folder = work / "staging" / "Morning Run_ 170";
  // MTOOLS_SKIP_CHECK turns off the checks on the image's geometry, which a plain image file may
  // not pass. In the target, "::" stands for the image given with -i.
  const std::string tools = "MTOOLS_SKIP_CHECK=1 ";
  const std::string target = "::/" + folder.filename().string();
  // Without the folder on the image every mcopy below would fail as well, so the test stops here.
  ASSERT_EQ(
      test::runShell(tools + "mmd -i " + shellQuote(image.string()) + " " + shellQuote(target)), 0);
  for (const std::string& name : namesIn(folder)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::runShell(tools + "mcopy -n -i " + shellQuote(image.string()) + " " +
                             shellQuote((folder / name).string()) + " " + shellQuote(target + "/")),
              0);
  }
  std::string expected;
  for (const std::string& name : namesIn(folder)) expected += target + "/" + name + "\n";
  // With -b, mdir prints one full path on each line, in the same "::/folder/name" form as the
  // expected text.
  std::string listed =
      runCapturing(tools + "mdir -b -i " + shellQuote(image.string()) + " " + shellQuote(target))
          .text;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < listed.size();) {
    // Where no line break is left, find gives npos and min turns it into the end of the text, so a
    // last line without a break is still taken. Empty lines are skipped.
    const std::size_t end = std::min(listed.find('\n', start), listed.size());
    if (end > start) lines.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  // A FAT folder lists its entries in the order they were stored, so the lines are sorted to match
  // the order of namesIn.
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const auto& line : lines) sorted += line + "\n";
  EXPECT_EQ(sorted, expected);
}

// A player's FAT file system has no permissions: chmod fails there (ENOSYS through fusefat, EPERM
// from the kernel's FAT), and the playlist files must be written all the same.
TEST_F(DeviceCopyTest, PlaylistFilesAreWrittenOnAFileSystemWithoutPermissions) {
  test::SizedFileSystem player(16 << 20, test::SizedFileSystem::Kind::fat);
  // Such a file system cannot be mounted on every machine, so the test is skipped with the reason
  // instead of failing.
  if (!player.mounted()) GTEST_SKIP() << player.why();
  copyAndCheck(player.path());
  const std::string file = (player / "list.m3u8").string();
  // copyAndCheck has added the tracks to a new library, so id 1 is its first track. The export
  // runs through a different command from the copy and has to cope with the same file system.
  EXPECT_EQ(host.invoke("exportPlaylist |o1|f" + file), "|k1|m0|u0|U");
  EXPECT_EQ(test::readFile(file).rfind("#EXTM3U\n#EXTINF:1,A - Run\n", 0), 0u);
}

// Every file a device copy makes must fit a file name's 255 bytes (ext4) and 255 UTF-16 units
// (FAT): the folder, "<folder>.m3u8" in it and the copies.
TEST_F(DeviceCopyTest, LongPlaylistAndTrackNamesAreCutSoThatEveryFileFits) {
  // 120 characters make 360 bytes but only 120 units, so here the limit in bytes decides. A check
  // of the units alone would let the name through.
  std::string cjk;  // three bytes, one UTF-16 unit each
  for (int i = 0; i < 120; ++i) cjk += "\xE6\xAD\x8C";
  std::string emoji;  // four bytes, two UTF-16 units each
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x8E\xB5";
  // 249 bytes are exactly 83 whole characters. With ".mp3" the source has 253 bytes and fits, but
  // the copy's "001_" would bring it to 257, so the copy's name has to be cut.
  makeMp3(music / (cjk.substr(0, 249) + ".mp3"), 1);
  const std::string id = addRow((music / (cjk.substr(0, 249) + ".mp3")).string(), 120, 1, "A", "T");
  // A folder of 251 bytes fits by itself, but its playlist file would have 256 with ".m3u8", so
  // the folder's name must leave room for that. The last name puts its first three-byte character
  // at the limit, where a cut by bytes could split it.
  const std::string names[] = {
      std::string(251, 'n'),      std::string(255, 'n'), std::string(400, 'n'), cjk, emoji,
      std::string(249, 'n') + cjk};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    TempDir destination;
    const DeviceRun run = copy("|o" + id + "|p" + destination.str() + "|n" + name);
    EXPECT_EQ(run.report.copied, 1);
    EXPECT_TRUE(run.report.playlistWritten) << reportRecord(run.report);
    EXPECT_EQ(closingCopyReport(run.report).state, CopyReport::State::done);
    const std::vector<std::string> folders = namesIn(destination.path());
    // The counts are asserted because front() and the comparison below rely on them.
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::string> files = namesIn(destination / folders.front());
    ASSERT_EQ(files.size(), 2u);
    // The copy starts with "001_", and digits sort before the letters and multi-byte characters of
    // these names, so the playlist file comes last.
    EXPECT_EQ(files.back(), folders.front() + ".m3u8");
    files.push_back(folders.front());
    for (const std::string& file : files) {
      EXPECT_LE(file.size(), 255u) << file;
      EXPECT_LE(utf16Units(file), 255u) << file;
      EXPECT_TRUE(isValidUtf8(file)) << file;
    }
  }
}

// A copy whose playlist file cannot be written is not done, and says why.
TEST_F(DeviceCopyTest, ACopyWithoutItsPlaylistFileIsNotDone) {
  TempDir destination;
  const auto ids = threeTracks();
  // A folder that is not empty takes the playlist file's place. It cannot be replaced by a file,
  // so that step fails although the track itself is copied.
  fs::create_directories(destination / "Loop" / "Loop.m3u8" / "in the way");
  const DeviceRun run = copy("|o" + ids[0] + "|p" + destination.str() + "|nLoop");
  EXPECT_EQ(run.report.copied, 1);
  EXPECT_FALSE(run.report.playlistWritten);
  const CopyReport closing = closingCopyReport(run.report);
  EXPECT_EQ(closing.state, CopyReport::State::failed);
  EXPECT_EQ(closing.firstProblem.rfind("the playlist file was not written: ", 0), 0u)
      << closing.firstProblem;
  // Both searches land on the same spot only when the first "|l" is followed at once by another
  // field. The report then carries an empty playlist path and not the path of a file that was
  // never finished.
  EXPECT_EQ(reportRecord(run.report).find("|l|"), reportRecord(run.report).find("|l"));
}

// Folders whose names collide (the same safe name, the same name, names that differ only in case
// as FAT sees them) stay apart: each copy knows its own by the playlist's number, and a copy
// that removes its earlier files never removes another playlist's.
TEST_F(DeviceCopyTest, CollidingFolderNamesStayApartAndEachCopyKeepsToItsOwn) {
  const auto ids = threeTracks();
  struct Case {
    const char* first;
    const char* second;
  };
  // The pairs collide in different ways: two characters that both become "_", equal names, names
  // that differ in case, and a second name that already has "(2)" in it.
  const Case cases[] = {{"a:b", "a?b"}, {"Run", "Run"}, {"Run", "run"}, {"Mix", "MIX (2)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    TempDir destination;
    const std::string to = "|p" + destination.str();
    const DeviceRun first = copy("|o" + ids[0] + "," + ids[1] + to + "|n" + c.first + "|i11");
    ASSERT_TRUE(first.report.playlistWritten);
    // The second copy is allowed to remove earlier files, so a mix-up of the folders would cost
    // the first playlist its copies. The check of the first folder below would show that.
    const DeviceRun second = copy("|o" + ids[2] + to + "|n" + c.second + "|i12|r1");
    ASSERT_TRUE(second.report.playlistWritten);
    EXPECT_EQ(second.report.failed, 0) << reportRecord(second.report);
    const fs::path firstFolder = fs::path(first.report.playlistFile).parent_path();
    const fs::path secondFolder = fs::path(second.report.playlistFile).parent_path();
    std::string a = firstFolder.filename().string();
    std::string b = secondFolder.filename().string();
    // Both names are put in lower case before the comparison, because "Run" and "run" are one
    // folder on FAT even where this machine's file system keeps them apart.
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    std::transform(b.begin(), b.end(), b.begin(), ::tolower);
    EXPECT_NE(a, b);
    EXPECT_EQ(namesIn(firstFolder),
              (std::vector<std::string>{"001_Run_ fast.mp3", "002_Walk_.mp3",
                                        firstFolder.filename().string() + ".m3u8"}));

    // Copied again, each finds its own folder and removes only its own earlier copy.
    const DeviceRun again = copy("|o" + ids[0] + to + "|n" + c.first + "|i11|r1");
    EXPECT_EQ(again.report.playlistFile, first.report.playlistFile);
    EXPECT_EQ(again.report.removed, 1);
    // The second playlist held only "001_Cool down. .mp3". With another track in first place the
    // new copy is "001_Walk_.mp3", so the number stays, the name changes and one old file goes.
    const DeviceRun secondAgain = copy("|o" + ids[1] + to + "|n" + c.second + "|i12|r1");
    EXPECT_EQ(secondAgain.report.playlistFile, second.report.playlistFile);
    EXPECT_EQ(secondAgain.report.removed, 1);
    EXPECT_EQ(secondAgain.report.failed, 0);
    EXPECT_EQ(
        namesIn(firstFolder),
        (std::vector<std::string>{"001_Run_ fast.mp3", firstFolder.filename().string() + ".m3u8"}));
    // The playlist's number is kept in a comment line, which players skip. This is how a later
    // copy can tell its own folder from another with the same name.
    EXPECT_EQ(test::readFile(first.report.playlistFile),
              "#EXTM3U\n#PULSEWRIGHT-PLAYLIST:11\n#EXTINF:1,A - Run\n001_Run_ fast.mp3\n");
  }
}

// A run that ends before it writes its finished playlist file (killed, or the program ended)
// must not make the next copies refuse their own earlier files.
TEST_F(DeviceCopyTest, ACopyRecoversFromARunThatEndedBeforeItsPlaylistFile) {
  const auto ids = threeTracks();
  const std::string order = "|o" + ids[0] + "," + ids[1] + "," + ids[2];
  for (const bool playlistFileLeft : {true, false}) {
    SCOPED_TRACE(playlistFileLeft ? "ended during the copy" : "no playlist file at all");
    TempDir destination;
    const std::string args = order + "|p" + destination.str() + "|nLoop|i5";
    int files = 0;
    std::atomic<bool> cancel{false};
    // The run ends in the middle of its second file, as a kill would end it.
    const DeviceCopyReport ended = runDeviceCopy(
        *library, args, cancel,
        [&](CopyStage stage, int) {
          // With chunks of 1 MiB each of these short files gives two calls, one at its start and
          // one at its end, so the third call is the start of the second file. The exception ends
          // the run there, and runDeviceCopy turns it into a report marked as stopped.
          if (stage == CopyStage::copying && ++files == 3) throw std::runtime_error("killed");
        },
        nullptr, 1 << 20);
    ASSERT_TRUE(ended.stopped);
    ASSERT_EQ(ended.copied, 1);
    // The second pass also takes away the playlist file, so the next copy has nothing to tell it
    // which files are its own.
    if (!playlistFileLeft) fs::remove(destination / "Loop" / "Loop.m3u8");
    const DeviceRun next = copy(args + "|r1");
    // No failures means that 001_Run_ fast.mp3, left by the broken run, was taken as the
    // playlist's own and written again. A foreign file of that name would have been refused.
    EXPECT_EQ(next.report.failed, 0) << reportRecord(next.report);
    EXPECT_EQ(next.report.copied, 3);
    EXPECT_EQ(namesIn(destination / "Loop"),
              (std::vector<std::string>{"001_Run_ fast.mp3", "002_Walk_.mp3", "003_Cool down. .mp3",
                                        "Loop.m3u8"}));
  }
}

TEST_F(DeviceCopyTest, CopyingAgainReplacesTheEarlierCopyAndNothingElse) {
  TempDir destination;
  const auto ids = threeTracks();
  const std::string target = "|p" + destination.str() + "|nLoop";
  ASSERT_EQ(copy("|o" + ids[0] + "," + ids[1] + "," + ids[2] + target).report.copied, 3);
  const fs::path folder = destination / "Loop";
  // This has a music extension and lies in the playlist's folder, but no playlist file names it.
  // It must therefore never count as an earlier copy.
  writeFile(folder / "mine.mp3", "the user's own file");
  writeFile(destination / "beside.mp3", "outside the folder");

  // The plan says what would go, and nothing is removed without r.
  const std::string shorter = "|o" + ids[0] + "," + ids[1] + target;
  // The plan uses the same arguments as the copy but changes nothing. The third track is no longer
  // in the order, so its copy is listed as stale, while the two others will simply be written
  // again.
  const DeviceCopyPlan plan = planDeviceCopy(*library, shorter);
  EXPECT_EQ(plan.stale, std::vector<std::string>{"003_Cool down. .mp3"});
  EXPECT_EQ(plan.items.size(), 2u);
  EXPECT_TRUE(plan.bytesFree.has_value());
  const DeviceRun kept = copy(shorter);
  EXPECT_EQ(kept.report.staleKept, 1);
  EXPECT_EQ(kept.report.removed, 0);
  EXPECT_TRUE(fs::exists(folder / "003_Cool down. .mp3"));
  // The kept copy is still the playlist's: the next copy offers it again and can remove it.
  EXPECT_EQ(test::readFile(folder / "Loop.m3u8"),
            "#EXTM3U\n#EXTINF:1,A - Run\n001_Run_ fast.mp3\n#EXTINF:1,B - Walk\n002_Walk_.mp3\n"
            "#PULSEWRIGHT-KEPT:003_Cool down. .mp3\n");
  EXPECT_EQ(planDeviceCopy(*library, shorter).stale,
            std::vector<std::string>{"003_Cool down. .mp3"});
  // Copying all three again brings back the starting state, so the run with r below begins from a
  // full copy.
  ASSERT_EQ(copy("|o" + ids[0] + "," + ids[1] + "," + ids[2] + target).report.copied, 3);
  const DeviceRun removed = copy(shorter + "|r1");
  EXPECT_EQ(removed.report.removed, 1);
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"001_Run_ fast.mp3", "002_Walk_.mp3",
                                                       "Loop.m3u8", "mine.mp3"}));
  EXPECT_EQ(test::readFile(folder / "mine.mp3"), "the user's own file");
  EXPECT_EQ(test::readFile(destination / "beside.mp3"), "outside the folder");
}

TEST_F(DeviceCopyTest, AFileThatIsNotThePlaylistsIsNeverOverwritten) {
  TempDir destination;
  const auto ids = threeTracks();
  // This is the very name the second track would get, and there is no playlist file to claim it.
  // The run has to tell this apart from a copy of its own.
  writeFile(destination / "Loop" / "002_Walk_.mp3", "the user's own file");
  const DeviceRun run = copy("|o" + ids[0] + "," + ids[1] + "|p" + destination.str() + "|nLoop");
  // The refusal counts as one failure and does not end the run, so the first track is still
  // copied.
  EXPECT_EQ(run.report.copied, 1);
  EXPECT_EQ(run.report.failed, 1);
  EXPECT_EQ(test::readFile(destination / "Loop" / "002_Walk_.mp3"), "the user's own file");
  EXPECT_NE(reportRecord(run.report)
                .find("002_Walk_.mp3 is not a copy of this playlist; it was left alone"),
            std::string::npos);
  // The playlist names only what this run copied. An entry for the user's file would make later
  // copies treat it as their own.
  EXPECT_EQ(test::readFile(destination / "Loop" / "Loop.m3u8"),
            "#EXTM3U\n#EXTINF:1,A - Run\n001_Run_ fast.mp3\n");
}

TEST_F(DeviceCopyTest, AForgedPlaylistFileCannotRemoveFilesOutsideTheFolder) {
  TempDir destination;
  const auto ids = threeTracks();
  const fs::path folder = destination / "Loop";
  writeFile(destination / "victim.mp3", "keep me");
  // One entry climbs out of the folder with "../" and the other is a full path, both to a file
  // that exists. With r1 the run may remove earlier copies, so it must accept as such only names
  // directly in its own folder.
  writeFile(folder / "Loop.m3u8",
            "#EXTM3U\n../victim.mp3\n" + (destination / "victim.mp3").string() + "\n");
  const DeviceRun run = copy("|o" + ids[0] + "|p" + destination.str() + "|nLoop|r1");
  EXPECT_EQ(run.report.removed, 0);
  EXPECT_EQ(test::readFile(destination / "victim.mp3"), "keep me");
}

TEST_F(DeviceCopyTest, NoTagsWhenAskedAndFailuresAreCounted) {
  TempDir destination;
  const auto ids = threeTracks();
  // The tempos of these two tracks are not 0, so they would be tagged. The empty map is therefore
  // the effect of w0 alone.
  const DeviceRun untagged =
      copy("|o" + ids[0] + "," + ids[2] + "|p" + destination.str() + "|nA|w0");
  EXPECT_TRUE(untagged.tags.empty());
  EXPECT_EQ(untagged.report.copied, 2);

  std::atomic<bool> cancel{false};
  const DeviceCopyReport failing = runDeviceCopy(
      *library, "|o" + ids[0] + "|p" + destination.str() + "|nB", cancel, [](CopyStage, int) {},
      [](const std::string&, double) { return std::string("the file is read-only"); });
  EXPECT_EQ(failing.tagsFailed, 1);
  EXPECT_NE(reportRecord(failing).find("|etempo tag of "), std::string::npos);

  // A destination that is not a full path ends the run with one error before anything is copied.
  const DeviceCopyReport relative = runDeviceCopy(
      *library, "|o" + ids[0] + "|pdevice|nC", cancel, [](CopyStage, int) {}, nullptr);
  EXPECT_EQ(relative.copied, 0);
  EXPECT_EQ(relative.errors.size(), 1u);
}

TEST_F(DeviceCopyTest, CancelStopsTheCopyAndThePlaylistFileNamesWhatWasCopied) {
  TempDir destination;
  const auto ids = threeTracks();
  std::atomic<bool> cancel{false};
  int files = 0;
  const DeviceCopyReport report = runDeviceCopy(
      *library, "|o" + ids[0] + "," + ids[1] + "," + ids[2] + "|p" + destination.str() + "|nStop",
      cancel,
      [&](CopyStage stage, int) {
        // The second file's first progress call: cancel it.
        if (stage == CopyStage::copying && ++files == 3) cancel = true;
      },
      nullptr, 1 << 20);
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(report.copied, 1);
  // A cancelled run still writes its playlist file, and no part of the second track is left beside
  // it.
  EXPECT_EQ(namesIn(destination / "Stop"),
            (std::vector<std::string>{"001_Run_ fast.mp3", "Stop.m3u8"}));
  EXPECT_EQ(test::readFile(destination / "Stop" / "Stop.m3u8"),
            "#EXTM3U\n#EXTINF:1,A - Run\n001_Run_ fast.mp3\n");
}

// A killed tag edit of a copy leaves its work file in the playlist folder: the next copy clears
// it, and a running program's work file stays.
TEST_F(DeviceCopyTest, ACopyRemovesTheTagWorkFilesOfEndedRunsOnly) {
  TempDir destination;
  const auto ids = threeTracks();
  const std::string ended =
      ".pulsewright-tag-" + std::to_string(test::endedProcessId()) + "-Ab12Cd";
  // The parent process is still running, so a file with its number may be in use and must stay.
  const std::string live = ".pulsewright-tag-" + std::to_string(::getppid()) + "-Ab12Cd";
  writeFile(destination / "Loop" / ended, std::string(4000, 'x'));
  writeFile(destination / "Loop" / live, "another run's");
  ASSERT_EQ(copy("|o" + ids[0] + "|p" + destination.str() + "|nLoop").report.copied, 1);
  // The work file comes first because a dot sorts before the digits.
  EXPECT_EQ(namesIn(destination / "Loop"),
            (std::vector<std::string>{live, "001_Run_ fast.mp3", "Loop.m3u8"}));
}

TEST_F(DeviceCopyTest, PlanReportsBytesNeededAndFree) {
  TempDir destination;
  const auto ids = threeTracks();
  // Id 77 has no row, so the plan counts one track to copy and one missing, and the bytes needed
  // are the size of the one file.
  const std::string reply =
      host.invoke("planDeviceCopy |o" + ids[0] + ",77|p" + destination.str() + "|nRun");
  const core::FieldRecord plan = core::parseFieldRecord(reply);
  EXPECT_EQ(plan['f'], destination.str() + "/Run");
  EXPECT_EQ(plan['n'], "1");
  EXPECT_EQ(plan['m'], "1");
  EXPECT_EQ(plan['b'], std::to_string(fs::file_size(music / "03 Run: fast.mp3")));
  // The free space differs from machine to machine, so the test only asks that the field is
  // filled.
  EXPECT_FALSE(plan['a'].empty());
  EXPECT_EQ(plan['s'], "0");
  // Planning must not make the playlist's folder, since the user may still decide against the
  // copy.
  EXPECT_FALSE(fs::exists(destination / "Run"));
  EXPECT_EQ(host.invoke("planDeviceCopy |o1|pdevice|nRun").rfind("Error: planDeviceCopy: ", 0), 0u);
}

}  // namespace
}  // namespace pulsewright::library
