// Windows only: the page opens in Edge's app mode on the opener file, whose URL is all that goes
// on Edge's command line, and in the default browser when no Edge is found.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/browser_launch.h"
#include "platform/edge_launch.h"
#include "platform/utf16.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Uses the native wide string, not path::string(), whose narrow encoding is up to the
// implementation and need not be UTF-8.
std::string utf8(const fs::path& path) { return narrow(path.native()); }

// Another process writes the file, so this polls: 400 tries 50 ms apart, about 20 seconds, before
// giving up. The error_code overload turns a failed check into "not there yet" instead of an
// exception.
bool appears(const fs::path& file) {
  for (int i = 0; i < 400; ++i) {
    std::error_code error;
    if (fs::exists(file, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(FileUrl, DrivePathsAndSharesBecomeFileUrls) {
  // A drive path has an empty host, hence three slashes, while a share's server becomes the host.
  // Non-ASCII text is escaped byte by byte, so the two bytes C3 AB give %C3%AB. A bare '#' would
  // start a fragment and a bare '%' an escape. The drive's colon stays, but a later one becomes
  // %3A.
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"C:\\Users\\Zo\xC3\xAB Park\\AppData\\Local\\Pulsewright\\pulsewright-open-42.html",
       "file:///C:/Users/Zo%C3%AB%20Park/AppData/Local/Pulsewright/pulsewright-open-42.html"},
      {"\\\\server\\share\\a#b%c.html", "file://server/share/a%23b%25c.html"},
      {"D:\\x:y", "file:///D:/x%3Ay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileUrl(c.path), c.url);
  }
}

TEST(EdgeLaunch, TheCommandLineIsEdgeAndTheOpenerFilesUrlAsOneArgument) {
  const std::string edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string opener = "C:\\Users\\Zo\xC3\xAB Park\\Pulsewright\\pulsewright-open-7.html";
  const PageLaunch launch = planPageLaunch(opener, edge);
  ASSERT_EQ(launch.kind, PageLaunch::Kind::appWindow);
  EXPECT_EQ(launch.program, edge);
  // Split as Edge itself will split it.
  int count = 0;
  // Edge's path holds two spaces: unquoted, it would fall into three pieces and the count would be
  // 4, not 2. The opener's own space is %20 inside the URL and splits nothing.
  LPWSTR* arguments = CommandLineToArgvW(widen(launch.commandLine).c_str(), &count);
  ASSERT_NE(arguments, nullptr);
  ASSERT_EQ(count, 2) << launch.commandLine;
  EXPECT_EQ(narrow(arguments[0]), edge);
  EXPECT_EQ(narrow(arguments[1]), "--app=" + fileUrl(opener));
  // The array and its strings are one allocation, so a single LocalFree ends both.
  LocalFree(arguments);
}

TEST(EdgeLaunch, WithoutEdgeTheDefaultBrowserIsHandedTheFile) {
  const PageLaunch launch = planPageLaunch("C:\\data\\pulsewright-open-7.html", std::nullopt);
  EXPECT_EQ(launch.kind, PageLaunch::Kind::defaultBrowser);
  // The fallback carries the plain path, not a file URL.
  EXPECT_EQ(launch.file, "C:\\data\\pulsewright-open-7.html");
  EXPECT_TRUE(launch.commandLine.empty());
}

class EdgeSearchTest : public ::testing::Test {
 protected:
  // The process id keeps two test runs at the same time out of each other's key.
  const std::string key_ =
      "Software\\Kestrelune\\PulsewrightTest-edge-" + std::to_string(GetCurrentProcessId());
  TempDir dir_;

  // The result is ignored because a test that never calls setDefault has no key to delete.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, widen(key_).c_str()); }

  // A null value name writes the key's default value, and the call creates the key if it is
  // missing. The size is in bytes and includes the terminating null: two characters take (2 + 1) *
  // 2 = 6.
  void setDefault(const std::string& value) {
    const std::wstring wide = widen(value);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, widen(key_).c_str(), nullptr, REG_SZ, wide.c_str(),
                              static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
};

TEST_F(EdgeSearchTest, AppPathsComeFirstThenTheFoldersAndAMissingFileCountsForNothing) {
  const fs::path registered = dir_ / "registered" / "msedge.exe";
  const fs::path installed = dir_ / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  writeFile(registered, "stand-in");
  writeFile(installed, "stand-in");
  EdgeSearch search;
  search.userKeys = {key_};
  // The first folder does not exist, so the search has to go on to the second.
  search.folders = {utf8(dir_ / "nowhere"), utf8(installed.parent_path())};

  // Both files exist at this point, so the result shows that the key outranks the folders.
  setDefault("\"" + utf8(registered) + "\"");
  EXPECT_EQ(findEdge(search), utf8(registered)) << "the App Paths value, quotes dropped";

  setDefault(utf8(dir_ / "gone" / "msedge.exe"));
  EXPECT_EQ(findEdge(search), utf8(installed)) << "a registered file that is gone is passed over";

  // The registered file is still on disk, but the key now names another path, so nothing leads the
  // search to it.
  fs::remove(installed);
  EXPECT_EQ(findEdge(search), std::nullopt);
  EXPECT_EQ(planPageLaunch("C:\\x.html", findEdge(search)).kind, PageLaunch::Kind::defaultBrowser);
}

// The whole way, with a stand-in msedge.exe that records what it was started with: the page's
// address and its secret are in the opener file, never on the command line.
TEST_F(EdgeSearchTest, EdgeIsStartedOnTheOpenerFileAndNeverSeesTheSecret) {
  const fs::path edge = dir_ / "Edge" / "msedge.exe";
  fs::create_directories(edge.parent_path());
  // The copy gives the recording program the file name the search looks for.
  fs::copy_file(fs::path(widen(PULSEWRIGHT_RECORD_COMMAND_LINE)), edge);
  const std::string secret = "0123456789abcdef0123456789abcdef";
  const std::string address = "http://127.0.0.1:8123/App.html?token=" + secret;
  const fs::path opener = dir_ / "pulsewright-open-99.html";
  ASSERT_TRUE(writePrivateFile(utf8(opener),
                               "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\">"));
  EdgeSearch search;
  search.folders = {utf8(edge.parent_path())};

  ASSERT_TRUE(launchPageFile(utf8(opener), search));
  // The started process runs on its own, so a successful launch does not mean its record has been
  // written yet.
  ASSERT_TRUE(appears(edge.parent_path() / "command-line.txt"));
  const std::string line = readFile(edge.parent_path() / "command-line.txt");
  EXPECT_EQ(line.find(secret), std::string::npos) << line;
  // Checked apart from the secret, so that an address with its token cut off would fail as well.
  EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
  // The leading space makes sure the option begins an argument of its own.
  EXPECT_NE(line.find(" --app=" + fileUrl(utf8(opener))), std::string::npos) << line;
  EXPECT_NE(readFile(opener).find(address), std::string::npos);
}

std::string sidText(void* sid) {
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text) == FALSE) return {};
  std::string result = narrow(text);
  LocalFree(text);
  return result;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256];
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) != FALSE;
  CloseHandle(token);
  // User.Sid points into buffer itself, so the text must be made before this function returns.
  return ok ? sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : std::string();
}

TEST(PrivateFile, ReplacesAnOldFileAndGrantsOnlyThisUser) {
  TempDir dir;
  const fs::path file = dir / "pulsewright-open-5.html";
  // Overwriting without truncating would leave "newolder, longer opener file" behind.
  writeFile(file, "an older, longer opener file");
  ASSERT_TRUE(writePrivateFile(utf8(file), "new"));
  EXPECT_EQ(readFile(file), "new");

  // Every entry that grants access names this user or the system itself: no group, no one else.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  // A null DACL grants everyone full access, so it must fail here and not pass as a list without
  // entries.
  ASSERT_NE(dacl, nullptr);
  const std::string self = currentUserSid();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    // Deny entries only take access away, and the cast below fits the layout of this allow type.
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // The SID is stored inline in the entry, starting at SidStart, so that field's address is the
    // SID pointer.
    const std::string sid = sidText(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    EXPECT_TRUE(sid == self || sid == "S-1-5-18") << sid;
  }
  // dacl points into descriptor, so this one call frees both and has to wait until the loop is
  // done.
  LocalFree(descriptor);

  EXPECT_FALSE(writePrivateFile(utf8(dir / "missing folder" / "x.html"), "new"));
}

}  // namespace
}  // namespace pulsewright::platform
