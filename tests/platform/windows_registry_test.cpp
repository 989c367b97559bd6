// Windows only: the settings in the registry (HKEY_CURRENT_USER) when the settings folder is the
// default one, and the UTF-8 / UTF-16 conversions every system call goes through.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "platform/settings_store.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

// Values go in and out through SettingsStore, while their registry type is asked of Windows
// directly, so the tests see how a value is stored as well as what is read back. A store on the
// default folder uses the registry; one on another folder must leave it untouched. The tests for
// the text conversions and the data folder need no store and stand alone.
class RegistrySettings : public ::testing::Test {
 protected:
  // A key of this test run's own, removed afterwards: the program's real key is left alone.
  const std::string keyPath_ =
      "Software\\Kestrelune\\PulsewrightTest-" + std::to_string(GetCurrentProcessId());
  SettingsStore store_{defaultConfigDir()};

  // This deletes the key with all its values. The result is ignored, since a test may have left no
  // key behind.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, widen(keyPath_).c_str()); }

  // Only the type is asked for, so the data pointers are null and any type is accepted. For an
  // absent value the result stays REG_NONE, which the test with another folder relies on.
  DWORD typeOf(const std::string& valueName) const {
    DWORD type = REG_NONE;
    RegGetValueW(HKEY_CURRENT_USER, widen(keyPath_).c_str(), widen(valueName).c_str(), RRF_RT_ANY,
                 &type, nullptr, nullptr);
    return type;
  }
};

TEST_F(RegistrySettings, ValuesRoundTripAsTextOrBytes) {
  struct Case {
    const char* name;
    std::string value;
    DWORD type;
  };
  // Valid UTF-8 is kept as text. Bytes that are not UTF-8, or that hold a zero, must be kept as
  // binary to come back unchanged. The length 7 in the last case keeps the zero and the letters
  // after it; the bare literal would end at "42".
  const Case cases[] = {
      {"Plain", "C:\\Music", REG_SZ},
      {"Unicode", "D:\\M\xC3\xBAsica\\\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5", REG_SZ},
      {"Empty", "", REG_SZ},
      {"NotUtf8", "/music/\xFF\xFE/r\xC3\xA9sum\xC3\xA9", REG_BINARY},
      {"WithZero", std::string("42\0junk", 7), REG_BINARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_.write(keyPath_, c.name, c.value));
    EXPECT_EQ(typeOf(c.name), c.type);
    EXPECT_EQ(store_.read(keyPath_, c.name), c.value);
  }
}

TEST_F(RegistrySettings, AbsentAndRemovedValuesReadAsNothing) {
  EXPECT_FALSE(store_.read(keyPath_, "Missing").has_value());
  EXPECT_TRUE(store_.remove(keyPath_, "Missing"));  // nothing there: nothing to fail
  ASSERT_TRUE(store_.write(keyPath_, "LastDir", "C:\\x"));
  EXPECT_TRUE(store_.remove(keyPath_, "LastDir"));
  EXPECT_FALSE(store_.read(keyPath_, "LastDir").has_value());
}

TEST_F(RegistrySettings, AnotherSettingsFolderKeepsFilesNotRegistryValues) {
  const std::string folder =
      defaultDataDir() + "\\settings-test-" + std::to_string(GetCurrentProcessId());
  SettingsStore files(folder);
  ASSERT_TRUE(files.write(keyPath_, "ID", "7"));
  // No type means that the registry has no such value, so the write above went to the folder
  // alone.
  EXPECT_EQ(typeOf("ID"), static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(files.read(keyPath_, "ID"), "7");
  EXPECT_FALSE(store_.read(keyPath_, "ID").has_value());
  RemoveDirectoryW(widen(folder).c_str());
}

TEST(Utf16, NamesOutsideTheAnsiCodePageSurviveTheRoundTrip) {
  const std::string names[] = {"",
                               "plain.mp3",
                               "caf\xC3\xA9.wma",
                               "\xE6\x97\xA5\xE6\x9C\xAC.mp3",
                               "\xF0\x9F\x8E\xB5 beat.mp3",
                               "\xD0\x91\xD0\xB5\xD0\xB3.mp3"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(narrow(widen(name)), name);
  }
  // U+1F3B5 less 0x10000 is 0xF3B5: its upper bits, 0x3C, give D83C and its lower ten, 0x3B5, give
  // DFB5.
  EXPECT_EQ(widen("\xF0\x9F\x8E\xB5"), std::wstring(L"\xD83C\xDFB5"));  // a surrogate pair
}

TEST(Paths, TheDataFolderIsUnderLocalAppData) {
  wchar_t expected[MAX_PATH];
  // The call returns 0 when the variable is not set, and the test then stops before it reads the
  // unfilled buffer.
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", expected, MAX_PATH), 0u);
  EXPECT_EQ(defaultDataDir(), narrow(expected) + "\\Pulsewright");
}

}  // namespace
}  // namespace pulsewright::platform
