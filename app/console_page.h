#pragma once
// The console page: drives the host from the command line. Every command's reply and every page
// function call is printed as one line, "reply" or the function's name, a tab, and the text with
// backslash, tab, carriage return and line feed written as \\ \t \r \n. Page functions return
// empty text.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dialogs.h"
#include "platform/folder_chooser.h"
#include "platform/page_connection.h"

namespace pulsewright::app {

std::string escapeConsoleText(std::string_view text);

class ConsolePage : public platform::PageConnection,
                    public platform::FolderChooser,
                    public platform::Dialogs {
 public:
  // chosenPath: what the chooser returns; nothing makes it cancel.
  ConsolePage(std::FILE* out, std::optional<std::string> chosenPath);

  platform::PageCallResult callFunction(const std::string& name,
                                        const std::vector<std::string>& args) override;
  std::optional<std::string> choose(const std::string& startFolder) override;
  void messageBox(const std::string& text, const std::string& title) override;
  bool endActiveDialog() override { return false; }

  void printLine(std::string_view name, std::string_view text);

 private:
  std::FILE* out_;
  std::optional<std::string> chosenPath_;
  std::mutex mutex_;
};

}  // namespace pulsewright::app
