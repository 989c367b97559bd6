/*
 * Starts one page host for the whole process and hands out the values a client needs to reach it.
 * The first call to pageServer() or withServerValues() constructs Running, which writes the page
 * folder, starts the window thread and then the host, and derives the port, token and cookie from
 * the live host. Later calls return the same stored values.
 */
#include "fuzz/page_server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "pagehost/page_host.h"
#include "platform/window_thread.h"

namespace pulsewright::fuzz {
namespace {

class FuzzScript final : public platform::ScriptObject {
 public:
  bool lookupNames(const std::vector<std::string>& names, std::vector<int>& ids) override {
    ids.clear();
    bool all = true;
    for (const std::string& name : names) {
      // Ids count as found when positive, so an unknown name gets -1 but still takes its slot:
      // {"Echo", "X"} gives ids {1, -1} and false.
      const int id = name == "Echo" ? 1 : name == "Flag" ? 2 : -1;
      ids.push_back(id);
      all = all && id > 0;
    }
    return all;
  }
  void invoke(int member, unsigned, const std::vector<platform::ScriptValue>& arguments,
              platform::ScriptValue* result) override {
    if (result == nullptr) return;
    if (member == 1) *result = arguments.empty() ? platform::ScriptValue{} : arguments.front();
    if (member == 2) *result = platform::ScriptValue::ofBool(true);
  }
};

// Members are destroyed in reverse order, so the host goes before the script and the window it was
// built with.
struct Running {
  platform::WindowThread window;
  FuzzScript script;
  std::unique_ptr<pagehost::PageHost> host;
  PageServer values;

  Running() {
    silenceLog();
    const std::string pageDir = scratchDir() + "/page";
    std::filesystem::create_directories(pageDir);
    std::ofstream(pageDir + "/App.html") << "<!doctype html><title>Pulsewright</title>";
    std::ofstream(pageDir + "/bridge.js") << "window.external = {};";
    window.start([](const platform::Message&) {});
    pagehost::PageHostOptions options;
    options.pageDir = pageDir;
    options.maxMessageBytes = 64 * 1024;
    host = std::make_unique<pagehost::PageHost>(window, script, options);
    host->start();
    // Read only after start(), as the port is part of the cookie and the host text below.
    values.port = host->port();
    const std::string url = host->pageUrl();
    values.secret = url.substr(url.find("token=") + 6);
    values.cookie = "pulsewright_" + std::to_string(values.port) + "=" + values.secret;
    values.hostPort = "127.0.0.1:" + std::to_string(values.port);
  }
  ~Running() {
    host->stop();
    window.stop();
  }
};

Running& running() {
  // Made after the scratch folder, so stopped at exit before that folder goes.
  static Running server;
  return server;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the marker cannot
  // loop forever.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

const PageServer& pageServer() { return running().values; }

std::string withServerValues(std::string text) {
  const PageServer& server = pageServer();
  replaceAll(text, "@HOST@", server.hostPort);
  replaceAll(text, "@TOKEN@", server.secret);
  replaceAll(text, "@COOKIE@", server.cookie);
  return text;
}

}  // namespace pulsewright::fuzz
