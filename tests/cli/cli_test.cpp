// The command line's pieces that need no library: argument reading, the progress line, the
// playlist file and the JSON it prints.

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/arguments.h"
#include "cli/output.h"
#include "cli/progress_bar.h"
#include "json/json.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::cli {
namespace {

// Literal inputs go to the argument reader, the number parsers and the text writers, and the exact
// result is compared, so spacing, rounding and the wording of refusals are all fixed here. The
// argument tests share this option list; --json and --data-dir are understood without being in it
// and land in fields of their own. An entry gives the long name, the short name or "", whether a
// value follows, and optionally the noun for a missing value: --m3u8 "needs a file", while -j,
// without a noun, "needs a value".
const std::vector<OptionSpec> kOwn{
    {"--jobs", "-j", true}, {"--half-time", "", false}, {"--m3u8", "", true, "a file"}};

// A value may be the next argument, follow a short name directly (-j4) or come after "=". "--"
// ends the options and is itself dropped: in {"--data-dir=/e", "--", "--json", "-j"} the last two
// become operands, json stays false and no value is asked for -j.
TEST(Arguments, OptionsOperandsAndTheirForms) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> operands;
    std::string jobs;  // empty: not given
    bool halfTime;
    bool json;
    std::string dataDir;
  };
  const Case cases[] = {
      {{"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"}, "", false, false, ""},
      {{"-j", "4", "a.mp3"}, {"a.mp3"}, "4", false, false, ""},
      {{"-j4", "a.mp3"}, {"a.mp3"}, "4", false, false, ""},
      {{"--jobs=3", "a.mp3", "--json"}, {"a.mp3"}, "3", false, true, ""},
      {{"--data-dir", "/d", "--half-time", "x"}, {"x"}, "", true, false, "/d"},
      {{"--data-dir=/e", "--", "--json", "-j"}, {"--json", "-j"}, "", false, false, "/e"},
      {{"-", "a"}, {"-", "a"}, "", false, false, ""},  // "-" is an operand, as in most tools
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    const Arguments parsed = parseArguments(c.given, kOwn);
    EXPECT_EQ(parsed.operands, c.operands);
    // Values are stored under the long name even when -j was typed. The count comes first because
    // at() throws for an option that was not given.
    EXPECT_EQ(parsed.values.count("--jobs") ? parsed.values.at("--jobs") : "", c.jobs);
    EXPECT_EQ(parsed.has("--half-time"), c.halfTime);
    EXPECT_EQ(parsed.json, c.json);
    EXPECT_EQ(parsed.session.dataDir, c.dataDir);
  }
}

// The reason quotes the option as it was typed, so a bare -j is reported as -j and not as --jobs.
TEST(Arguments, BadCommandLinesAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> given;
    const char* reason;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-j"}, "-j needs a value"},
      {{"--half-time=1"}, "--half-time takes no value"},
      {{"--json=yes"}, "--json takes no value"},
      // The value forgotten: the next option is not taken for it, and the reason says what is due.
      {{"170", "--m3u8"}, "--m3u8 needs a file"},
      {{"--m3u8", "--json"}, "--m3u8 needs a file"},
      {{"--data-dir", "-j", "2"}, "--data-dir needs a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      parseArguments(c.given, kOwn);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.reason);
    }
  }
}

TEST(Arguments, NumbersAreReadWholeOrRefused) {
  EXPECT_DOUBLE_EQ(parseNumber("87.5", "BPM"), 87.5);
  EXPECT_EQ(parseCount("8", "-j", 64), 8);
  // strtod alone would accept "nan", "inf" and the leading space of " 3", and would stop quietly
  // at the x of "12x"; all of them must be refused.
  for (const char* bad : {"", "12x", "x", "nan", "inf", " 3"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseNumber(bad, "BPM"), UsageError);
  }
  // 65 is one above the limit passed in, and 0 shows that a count must be positive.
  for (const char* bad : {"0", "-2", "65", "2.5", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseCount(bad, "-j", 64), UsageError);
  }
}

TEST(ProgressBar, TheLineShowsTheShareDoneAndFitsTheTerminal) {
  // The bar has 40 cells, so 5 of 10 fills 20. The whole line takes 69 columns and fits into 80
  // uncut.
  EXPECT_EQ(progressLine("Measuring", 5, 10, "0:30 left", 80),
            "Measuring [" + std::string(20, '#') + std::string(20, '-') + "]  5/10  0:30 left");
  // A total of zero must not be divided by: the bar stays empty, and without a remaining time no
  // spaces trail.
  EXPECT_EQ(progressLine("Measuring", 0, 0, "", 80),
            "Measuring [" + std::string(40, '-') + "]  0/0");
  EXPECT_EQ(progressLine("Measuring", 12, 10, "", 80).find('-'), std::string::npos)
      << "never above full";
  // In full this line would take 72 columns. It must come out shorter than the width, not equal to
  // it, which leaves the last column free.
  EXPECT_LT(progressLine("Measuring", 3, 10, "1:00:00 left", 30).size(), 30u);
  EXPECT_EQ(clockText(65), "1:05");
  // 3723 = 3600 + 2 * 60 + 3; minutes are padded to two digits only when hours stand before them.
  EXPECT_EQ(clockText(3723), "1:02:03");
  EXPECT_EQ(clockText(-1), "");
}

TEST(ProgressBar, NothingIsDrawnWhenTheStreamIsNotATerminal) {
  test::TempDir dir;
  const std::string file = (dir / "err").string();
  std::FILE* stream = std::fopen(file.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  {
    // The inner scope ends the bar before its stream is closed, so anything its destructor wrote
    // would also show up in the file.
    ProgressBar bar(stream);
    EXPECT_FALSE(bar.enabled());
    bar.show("Measuring", 1, 2);
    bar.showCount("Scanning:", 3, "files");
    // print has to write its line even though the bar is disabled; show and showCount must leave
    // nothing.
    bar.print(stream, "line\n");
  }
  std::fclose(stream);
  EXPECT_EQ(test::readFile(file), "line\n");
}

TEST(Output, PlaylistFileListsEachTrackWithLengthAndName) {
  // The format is line based, so the line break in "Two\nlines" becomes a space. The " - " appears
  // only when artist and title are both there, and the path keeps its \xff byte unchanged.
  const std::string text = m3u8Text({{"/m/a.mp3", "Artist", "Title", 215},
                                     {"/m/b\xff.mp3", "", "Only title", -1},
                                     {"/m/c.mp3", "Two\nlines", "", 10}});
  EXPECT_EQ(text,
            "#EXTM3U\n"
            "#EXTINF:215,Artist - Title\n/m/a.mp3\n"
            "#EXTINF:-1,Only title\n/m/b\xff.mp3\n"
            "#EXTINF:10,Two lines\n/m/c.mp3\n");
}

TEST(Output, APlaylistIsWrittenWholeOrNotAtAll) {
  test::TempDir dir;
  const std::string target = (dir / "run.m3u8").string();
  // An empty string means success; otherwise the result is the error text.
  EXPECT_EQ(writeFileAtomically(target, "#EXTM3U\n"), "");
  EXPECT_EQ(test::readFile(target), "#EXTM3U\n");
  const std::string missing = (dir / "no/such/folder/run.m3u8").string();
  EXPECT_NE(writeFileAtomically(missing, "#EXTM3U\n"), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The one entry is run.m3u8 itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file left";
}

TEST(Output, JsonCarriesAnyFileNameAndParses) {
  // The quotes and the tab need escaping, and a lone \xff is not valid UTF-8, yet the path must
  // come back byte for byte.
  const std::string object = JsonObject()
                                 .text("path", "/m/\"odd\"\t\xff.mp3")
                                 .number("bpm", 120.5)
                                 .null("error")
                                 .whole("id", 7)
                                 .str();
  // The object is given twice so that the separator between array items is parsed too.
  const auto parsed = json::parseJson(jsonArray({object, object}));
  ASSERT_TRUE(parsed.value) << parsed.error;
  ASSERT_EQ(parsed.value->items.size(), 2u);
  const json::JsonValue& first = parsed.value->items[0];
  EXPECT_EQ(first.stringMember("path"), std::optional<std::string>("/m/\"odd\"\t\xff.mp3"));
  EXPECT_EQ(first.find("bpm")->text, "120.5");
  EXPECT_EQ(first.find("error")->kind, json::JsonValue::Kind::null);
  EXPECT_EQ(first.integerMember("id"), 7);
  EXPECT_TRUE(json::parseJson(jsonArray({})).value);
}

TEST(Output, TempoNumbersCarryTheStoredPrecision) {
  // The float nearest 168.9 widens to about 168.899994. Rounded to two decimals it is 168.90, and
  // the final zero is dropped; one decimal always stays in these cases, so 99.999 becomes 100.0.
  const struct {
    double bpm;
    const char* json;
  } cases[] = {
      {static_cast<float>(168.9), "168.9"},  // a detector's float, not "168.899994"
      {120.0, "120.0"},
      {87.25, "87.25"},
      {99.999, "100.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonObject().tempo("bpm", c.bpm).str(), std::string("{\"bpm\": ") + c.json + "}");
  }
}

// In the aligned form the second column is 18 wide plus a gap of 2, so "Zoë", 3 columns wide, is
// followed by 17 spaces; counting bytes would give 16. The last column gets no padding.
TEST(Output, TablesAreTabSeparatedForScriptsAndAlignedForPeople) {
  Table table;
  table.add({"120.00", "Zoë", "Run"});
  table.add({"9.50", "A much longer name", "Go"});
  EXPECT_EQ(table.render(false), "120.00\tZoë\tRun\n9.50\tA much longer name\tGo\n");
  // Columns padded by what shows on a terminal ("ë" is one column though two bytes).
  EXPECT_EQ(table.render(true),
            "120.00  Zoë                 Run\n"
            "9.50    A much longer name  Go\n");
  EXPECT_EQ(durationText(65), "1:05");
  EXPECT_EQ(durationText(3725), "1:02:05");
}

}  // namespace
}  // namespace pulsewright::cli
