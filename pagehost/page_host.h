#pragma once
// The page host: a local HTTP and WebSocket server that serves the page folder to the user's
// browser and carries the page protocol over one WebSocket.
//
// - Serves only on the loopback network; every request needs the secret of the page address (or
//   the cookie the first such request set), and names this server in exactly one Host header (a
//   request with two is answered 400); the WebSocket upgrade must also come from a page of this
//   server (Origin). See page_access.h. The exchange of the secret for the cookie redirects only
//   to a path on this server.
// - Slow or idle clients cannot lock the page out: see the connection limits of PageHostOptions.
// - Files are served only from inside the page folder.
// - One page at a time: a page that connects replaces the one before (whose socket is closed,
//   failing any call still waiting on it).
// - The page's window.external calls run on the window thread as page calls, in the order they
//   arrived; the page's calls of host functions run on the window thread too (callFunction).
// - The folder chooser and the message box are the page's own modal dialogs, opened by calling
//   the page functions pwChooseFolder(startFolder) and pwMessageBox(text, title).
//
// The page socket is ws://HOST/ws; every message is one JSON object with a type "t":
//   page -> host  {"t":"invoke","id":N,"member":"InvokeFunc","args":[...]}   window.external call
//   host -> page  {"t":"result","id":N,"value":V} or {"t":"result","id":N,"error":"..."}
//   host -> page  {"t":"call","id":N,"fn":"onDetectBPM","args":["..."]}       a page function
//   page -> host  {"t":"reply","id":N,"ok":true,"type":"string"|typeof,"value":"..."}
//                 or {"t":"reply","id":N,"ok":false,"error":"..."}
//   page -> host  {"t":"list","id":N,"path":"..."}  ->  {"t":"listing","id":N,"ok":..,"folder":..,
//                 "parent":..,"home":..,"truncated":..,"entries":[{"n":name,"d":1 folder|0 file}]}
//   host -> page  {"t":"endDialog"}  {"t":"replaced"} (then close code 4001)  {"t":"error",...}
// Strings carry bytes as json/json.h says (lone surrogates for bytes that are not UTF-8).
//
// Threads: one I/O thread runs the server; one more lists folders for the chooser. The window
// thread must outlive start()..stop(), and the script object must stay usable for as long as the
// window thread may still run page calls handed to it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pagehost/audio_route.h"
#include "platform/dialogs.h"
#include "platform/folder_chooser.h"
#include "platform/page_connection.h"
#include "platform/script_object.h"
#include "platform/window_thread.h"

namespace pulsewright::pagehost {

struct PageHostOptions {
  std::string address = "127.0.0.1";              // a loopback address; "localhost" means 127.0.0.1
  unsigned short port = 0;                        // 0: a free port chosen by the system
  std::string pageDir;                            // the folder holding App.html
  std::size_t maxMessageBytes = 4 * 1024 * 1024;  // larger page messages close the socket
  // A connection must deliver its whole request (head and body) this soon after it opened or
  // after its previous answer, or it is closed: a client that trickles a header in cannot hold
  // a connection for long.
  std::chrono::milliseconds requestDeadline{5000};
  // HTTP connections open at once, and of those from one peer address. The page's WebSocket is
  // not counted: it always has its place. When a new connection finds no room, the oldest one
  // that is still waiting for a request is closed for it; only when every connection is busy
  // answering is the new one refused.
  std::size_t maxConnections = 64;
  std::size_t maxConnectionsPerClient = 16;
};

class PageHost final : public platform::PageConnection,
                       public platform::FolderChooser,
                       public platform::Dialogs {
 public:
  PageHost(platform::WindowThread& window, platform::ScriptObject& script, PageHostOptions options);
  ~PageHost() override;
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Before start. Serves the library's tracks at /audio/<id> (audio_route.h); without it that
  // path is not found. tracks must outlive stop().
  void setTrackAudio(TrackAudio& tracks);

  // Before start. Runs on the window thread (as an ordinary item) each time a page has connected
  // and become the page that calls go to.
  void setPageAttached(std::function<void()> onAttached);

  // Binds, makes the secret and starts the threads. Throws std::runtime_error (or
  // std::system_error) when the address is not a loopback address or cannot be bound.
  void start();
  // Any thread. Closes the sockets, fails a call that waits for the page, joins the threads.
  // Idempotent.
  void stop();

  // After start.
  unsigned short port() const;
  // "http://127.0.0.1:PORT/App.html?token=SECRET": the address to open in the browser.
  std::string pageUrl() const;
  // Any thread. True while a page is connected.
  bool pageConnected() const;

  // Window thread only. Sends the call to the page and waits for its reply, handling the page's
  // own calls meanwhile. !ok at once without a page; !ok when the page goes away, is replaced,
  // or the host stops before replying; !ok when the function is missing or threw.
  platform::PageCallResult callFunction(const std::string& name,
                                        const std::vector<std::string>& args) override;

  // Window thread only. Shows the page's folder chooser; the page browses by listing requests
  // that the host answers (only while a chooser is open). Nothing on cancel or failure.
  std::optional<std::string> choose(const std::string& startFolder) override;
  // Window thread only. The page's save dialog for a playlist file (pwChooseSaveFile).
  std::optional<std::string> chooseSaveFile(const std::string& startFolder,
                                            const std::string& fileName) override;
  bool hasSaveDialog() const override { return true; }
  // Window thread only. The page's modal message box with an error icon and one OK button.
  void messageBox(const std::string& text, const std::string& title) override;
  // Window thread only. Asks the page to close its topmost host dialog with OK.
  bool endActiveDialog() override;

  struct Impl;  // the server's state; defined and used only inside page_host.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pulsewright::pagehost
