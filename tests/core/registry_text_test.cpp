/*
 * Checks a setting that is addressed by a backslash path and kept as a file in a settings store.
 * The path is split into key and value name, the key becomes folders, and the object reads and
 * writes the text through the store. Each test uses its own temporary folder, so no value carries
 * over.
 */
#include "core/registry_text.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace pulsewright::core {
namespace {

TEST(RegistryText, SplitsTheFullPath) {
  struct Case {
    const char* path;
    const char* key;
    const char* value;
  };
  // The last backslash separates the value name. Leading backslashes and doubled ones before the
  // name are dropped, and a path without any has an empty key.
  const Case cases[] = {
      {"Software\\Kestrelune\\Pulsewright\\LastDir", "Software\\Kestrelune\\Pulsewright",
       "LastDir"},
      {"\\\\Software\\A\\\\B", "Software\\A", "B"},
      {"Name", "", "Name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string key;
    std::string value;
    splitSettingPath(c.path, key, value);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

TEST(RegistryText, ReadsWritesAndKeepsAnyBytes) {
  test::TempDir dir;
  platform::SettingsStore store(dir.str());
  {
    // This object ends with the block, so the text read by the second one must come from the
    // store.
    RegistryText lastDir(store, kLastDirSetting);
    EXPECT_EQ(lastDir.value(), "");
    lastDir = "/music/\xFF\xFE/r\xC3\xA9sum\xC3\xA9|x\ny";
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Software/Kestrelune/Pulsewright/LastDir"));
  RegistryText again(store, kLastDirSetting);
  EXPECT_EQ(again.value(), "/music/\xFF\xFE/r\xC3\xA9sum\xC3\xA9|x\ny");
}

TEST(RegistryText, AValueIsTextUpToItsFirstZeroByte) {
  test::TempDir dir;
  platform::SettingsStore store(dir.str());
  // The explicit length of 7 carries the zero byte and "junk" into the store; a plain literal
  // would end after "42".
  ASSERT_TRUE(store.write("Software\\Kestrelune\\Pulsewright", "ID", std::string("42\0junk", 7)));
  EXPECT_EQ(RegistryText(store, kIdSetting).value(), "42");
}

TEST(RegistryText, WritesOnlyWhenTheTextChanges) {
  test::TempDir dir;
  platform::SettingsStore store(dir.str());
  RegistryText id(store, kIdSetting);
  id = "7";
  const auto file = dir.path() / "Software/Kestrelune/Pulsewright/ID";
  // With the file gone, a repeated write would show up as a new file.
  std::filesystem::remove(file);
  id = "7";  // unchanged: nothing is written
  EXPECT_FALSE(std::filesystem::exists(file));
  id = "8";
  EXPECT_EQ(test::readFile(file), "8");
}

TEST(RegistryText, AnUnreadableStoreGivesTheDefaultAndAFailedWriteIsSilent) {
  test::TempDir dir;
  // A plain file in the folder's place blocks both reading and creating the key, whatever the
  // user's permissions.
  test::writeFile(dir.path() / "Software", "a file where the key folder should be");
  platform::SettingsStore store(dir.str());
  RegistryText id(store, kIdSetting, "fallback");
  EXPECT_EQ(id.value(), "fallback");
  id = "new";  // the key folder cannot be made: nothing is reported
  EXPECT_FALSE(store.read("Software\\Kestrelune\\Pulsewright", "ID").has_value());
}

}  // namespace
}  // namespace pulsewright::core
