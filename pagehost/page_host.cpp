// The page host's server. Everything that includes Boost.Beast stays in this one file: Beast is
// header-only and costs most of a minute to compile.

#include "pagehost/page_host.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "json/json.h"
#include "pagehost/audio_route.h"
#include "pagehost/page_access.h"
#include "pagehost/page_files.h"
#include "platform/log.h"

namespace pulsewright::pagehost {
namespace {

using json::JsonParseResult;
using json::JsonValue;
using json::JsonWriter;
using json::parseJson;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Page files are read whole into memory before they are sent, so this bounds the memory of one
// answer. The limit is inclusive: a file of exactly 16777216 bytes is served, one byte more is
// answered with 404.
constexpr std::size_t kMaxPageFileBytes = 16 * 1024 * 1024;
// An answer must be taken by the client this soon (page files are small; a client that reads
// nothing must not keep its connection).
constexpr auto kResponseDeadline = std::chrono::seconds(30);
// The code with which a replaced page's socket is closed; bridge.js does not reconnect on it.
constexpr std::uint16_t kReplacedCloseCode = 4001;

// A worker thread that runs tasks one after another (folder listings, which may be slow on some
// file systems and must not hold up the I/O thread or the window thread).
class TaskThread {
 public:
  // Kept apart from construction so that an owner can exist without a running thread. Tasks posted
  // before the start stay queued and run once the loop begins.
  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  // Callable from any thread. After stop() a task is dropped silently, so a caller must not wait
  // for its effect.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      tasks_.push_back(std::move(task));
    }
    wakeup_.notify_one();
  }
  // Drops the tasks that have not begun and waits for the one that runs, so it can block as long
  // as that task does. It also works when start() was never called, because only a joinable thread
  // is joined. It must not be called from a task: the thread would join itself.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      tasks_.clear();
    }
    wakeup_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      // Declared inside the loop, so a finished task and everything it captured are destroyed
      // before the next wait. A captured session is not kept alive while the thread idles.
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers both a notification sent before the wait began and a spurious
        // wakeup. Stopping is tested first, so it wins over queued work.
        wakeup_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The task runs without the lock, so post() never waits for a slow one. An exception that
      // left the thread function would end the whole program, so it is logged here and the next
      // task still gets its turn.
      try {
        task();
      } catch (const std::exception& e) {
        platform::logError("page host: listing failed: ", e.what());
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// Lets threads other than the I/O thread hand work to the I/O thread only while it exists.
struct Lifeline {
  // Held during the whole hand-over in deliver(), not just while open is read. Once stop() has set
  // open to false under it, no deliver() is halfway through posting to the io_context, and none
  // will begin.
  std::mutex mutex;
  bool open = true;
};

// One call of callFunction() that waits for the page's reply. The map in Impl and the waiting
// caller share it, and Impl::mutex guards its fields. Once done is true the result is final: later
// replies and failures pass it by.
struct PendingCall {
  // Only compared with other session addresses, never dereferenced, so it may outlive the session.
  const void* page = nullptr;  // the session the call went to
  bool done = false;
  platform::PageCallResult result;
};

// Relies on a fresh PageCallResult not being ok: only the error text is filled in.
platform::PageCallResult failed(std::string why) {
  platform::PageCallResult result;
  result.error = std::move(why);
  return result;
}

// A message to the page: an object whose member t names its type; addMembers writes the others.
template <typename AddMembers>
std::string pageMessage(std::string_view type, AddMembers&& addMembers) {
  // addMembers runs while the object is open, so it must close every array or object that it opens
  // itself. Otherwise endObject() would close the wrong level.
  JsonWriter json;
  json.beginObject().key("t").string(type);
  addMembers(json);
  return std::move(json.endObject()).text();
}

// For messages without further members: pageMessage("replaced") gives an object with the single
// member t.
std::string pageMessage(std::string_view type) {
  return pageMessage(type, [](JsonWriter&) {});
}

// An empty value, and any type not listed, falls out of the switch and becomes null, so the writer
// always gets exactly one value after a key.
void writeScriptValue(JsonWriter& json, const platform::ScriptValue& value) {
  switch (value.type) {
    case platform::ScriptValue::Type::boolean: json.boolean(value.boolean); return;
    case platform::ScriptValue::Type::text: json.string(value.text); return;
    case platform::ScriptValue::Type::empty: break;
  }
  json.null();
}

// The reverse of writeScriptValue() except for numbers: a number is handed on as the text the
// parser holds for it, so members receive text and must convert it themselves. Null, arrays and
// objects become the empty value.
platform::ScriptValue scriptValueOf(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::string: return platform::ScriptValue::ofText(value.text);
    case JsonValue::Kind::boolean: return platform::ScriptValue::ofBool(value.boolean);
    case JsonValue::Kind::number: return platform::ScriptValue::ofText(value.text);
    default: return {};
  }
}

// The id is the one the page sent with its request, so the page can match answers that arrive
// later. An entry for a folder named Music is written as n "Music" and d 1; an audio file gets d
// 0.
std::string listingJson(long long id, const FolderListing& listing) {
  return pageMessage("listing", [&](JsonWriter& json) {
    json.key("id").integer(id).key("ok").boolean(listing.ok);
    json.key("folder").string(listing.folder).key("parent").string(listing.parent);
    // getenv gives null when HOME is not set, and a string must not be built from null; the root
    // folder stands in.
    const char* home = std::getenv("HOME");
    json.key("home").string(home != nullptr ? home : "/");
    if (!listing.ok) json.key("error").string(listing.error);
    json.key("truncated").boolean(listing.truncated).key("entries").beginArray();
    for (const FolderEntry& entry : listing.entries) {
      json.beginObject()
          .key("n")
          .string(entry.name)
          .key("d")
          .integer(entry.isFolder ? 1 : 0)
          .endObject();
    }
    json.endArray();
  });
}

std::string errorJson(const std::string& message) {
  return pageMessage("error", [&](JsonWriter& json) { json.key("message").string(message); });
}

// The page must send the same id back in its reply, where handleReply() looks it up. Ids count up
// from 1, so the cast to the signed type of the writer loses nothing in practice.
std::string callJson(std::uint64_t id, const std::string& function,
                     const std::vector<std::string>& args) {
  return pageMessage("call", [&](JsonWriter& json) {
    json.key("id")
        .integer(static_cast<long long>(id))
        .key("fn")
        .string(function)
        .key("args")
        .beginArray();
    for (const std::string& arg : args) json.string(arg);
    json.endArray();
  });
}

// The answer to an invoke: the member's value, or why there is none.
std::string resultJson(long long id, platform::ScriptObject& script, const std::string& member,
                       const std::vector<platform::ScriptValue>& arguments) {
  return pageMessage("result", [&](JsonWriter& json) {
    json.key("id").integer(id);
    try {
      std::vector<int> ids;
      // A member counts as known only when the lookup succeeds with exactly one id that is not
      // negative. Only then is ids[0] read and used.
      const bool known = script.lookupNames({member}, ids) && ids.size() == 1 && ids[0] >= 0;
      if (!known) {
        json.key("error").string("window.external has no member " + member);
      } else {
        platform::ScriptValue result;
        // The result goes into a local first and the key "value" is written only after the call
        // has returned. If the member throws, the object holds just the id so far, and the handler
        // below can add "error" and still leave valid JSON.
        script.invoke(ids[0], platform::kCallMethod | platform::kCallPropertyGet, arguments,
                      &result);
        writeScriptValue(json.key("value"), result);
      }
    } catch (const std::exception& e) {
      platform::logError("page host: ", member, " failed: ", e.what());
      json.key("error").string(e.what());
    }
  });
}

}  // namespace

class WsSession;
class HttpSession;

// The state shared by the sessions, the worker threads and the window thread, grouped by the
// thread that may touch it. Sessions hold a plain reference to it, so it must outlive the I/O
// thread, which stop() ensures by joining that thread.
struct PageHost::Impl {
  Impl(platform::WindowThread& w, platform::ScriptObject& s, PageHostOptions o)
      : window(w),
        script(s),
        options(std::move(o)) {}

  // --- set once (before start or in start) ---
  platform::WindowThread& window;
  // Borrowed, like the window. Calls already queued on the window thread keep a reference to it
  // even after the server has stopped, so it must outlive them.
  platform::ScriptObject& script;
  PageHostOptions options;
  std::filesystem::path pageDir;
  // Empty until start(), because the rules need the port that was really bound. Every request
  // handler dereferences it without a test, which holds since no connection is accepted before it
  // is filled.
  std::optional<AccessRules> rules;
  std::string contentPolicy;
  unsigned short port = 0;
  // Read on the I/O thread without a lock, so it has to be set before start().
  std::function<void()> onAttached;
  // Shared rather than a plain member: queued window calls and listing tasks hold their own
  // reference and can still ask whether the server runs after this object is gone.
  std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();

  // --- I/O thread only ---
  std::list<HttpSession*> httpSessions;  // open HTTP connections, oldest first

  // --- any thread ---
  std::atomic<int> openChoosers{0};
  // Never held while the window pumps or while a script member runs: the wait in callFunction()
  // takes it again for each test of its condition.
  mutable std::mutex mutex;  // guards page, calls, nextCallId, stopped
  std::map<std::uint64_t, std::shared_ptr<PendingCall>> calls;
  // Starts at 1 because handleReply() refuses ids of 0 and below.
  std::uint64_t nextCallId = 1;
  bool stopped = false;
  bool started = false;

  // --- window thread only ---
  int openDialogs = 0;

  // --- the I/O side; declared after what sessions use, destroyed before it ---
  TaskThread lister;
  // Decodes and reads the page's audio (audio_route.h), off the I/O thread. `audio` is used on
  // that thread only.
  TaskThread audioThread;
  // Null when setTrackAudio() was not called; isAudioRequest() then sends every request down the
  // page file path.
  std::unique_ptr<AudioRoute> audio;
  // The hint 1 tells Asio that a single thread runs the context. Members that are destroyed with
  // the context, such as sessions held by pending handlers, may still use everything declared
  // above it.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread ioThread;
  std::shared_ptr<WsSession> page;  // guarded by mutex

  void accept();
  bool makeRoomFor(const std::string& peer);
  Response answerHttp(const Request& request) const;
  bool isAudioRequest(const Request& request) const;
  Response answerAudio(const Request& request);
  std::optional<Response> refuseUpgrade(const Request& request) const;
  void attach(const std::shared_ptr<WsSession>& session);
  void detach(const WsSession* session);
  void failCalls(const void* session, const std::string& why);
  void handlePageMessage(const std::shared_ptr<WsSession>& session, const std::string& text);
  void handleInvoke(const std::shared_ptr<WsSession>& session, const JsonValue& message);
  void handleReply(const WsSession* session, const JsonValue& message);
  void handleList(const std::shared_ptr<WsSession>& session, const JsonValue& message);
  void sendToPage(const std::string& text);
  static void deliver(const std::shared_ptr<Lifeline>& lifeline, const std::weak_ptr<WsSession>& to,
                      std::string text);
};

// One WebSocket: the page. Lives on the I/O thread.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream&& stream, PageHost::Impl& host)
      : ws_(std::move(stream)),
        host_(host) {}

  // Lets deliver() post to this connection's own strand, so that send() runs in turn with the read
  // and write handlers.
  asio::any_io_executor executor() { return ws_.get_executor(); }

  void start(const Request& request) {
    // The stream comes from an HttpSession with the request deadline still set. A WebSocket stream
    // has timeouts of its own, and the two must not both run: the old deadline would cut a live
    // page.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = std::chrono::seconds(60);  // pings at half of it keep a live page
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "Pulsewright");
    }));
    ws_.read_message_max(host_.options.maxMessageBytes);
    // A message goes out as one frame in one gathered write: fragments of the default 4 kB made a
    // large listing batch some 150 system calls and frames for the browser to join.
    ws_.auto_fragment(false);
    // Each handler holds a shared pointer to the session, and that keeps it alive between
    // operations. When the handshake fails no further operation is started, so the session ends
    // with the handler.
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) {
        platform::logWarning("page host: WebSocket handshake failed: ", error.message());
        return;
      }
      // Attached before the first read, so that the session is already the current page when its
      // first message is handled.
      self->host_.attach(self);
      self->read();
    });
  }

  // I/O thread. Queues a text message.
  void send(std::string text) {
    // Messages for a connection that is ending are dropped without notice; calls that wait on this
    // page are failed by detach() or attach() instead.
    if (closing_ || closed_) return;
    outbox_.push_back(std::move(text));
    // A WebSocket stream allows one write at a time. A size of 1 means nothing was under way; with
    // more, the completion handler in writeNext() takes the next message. The message being
    // written stays at the front until it is done, and push_back on a deque does not move it.
    if (outbox_.size() == 1) writeNext();
  }

  // I/O thread. Tells the page it was replaced, then closes with kReplacedCloseCode.
  void closeReplaced() {
    send(pageMessage("replaced"));
    closeAfterWrites_ = true;
    // Normally the "replaced" message has just been queued, so the close follows from writeNext()
    // once the queue is empty. An empty queue here means send() refused the message.
    if (outbox_.empty()) closeNow();
  }

  // I/O thread. Drops the connection at once.
  void abort() {
    // Set before the socket goes, so that nothing more is queued. The pending read then completes
    // with an error, and onRead() does the detaching.
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->onRead(error);
    });
  }

  void onRead(beast::error_code error) {
    if (error) {
      // The ordinary ways for a page to leave (a close frame, an end of stream, a timeout, our own
      // abort) are not logged. All errors, logged or not, end in the same detach.
      if (error == websocket::error::message_too_big) {
        platform::logWarning("page host: refused a page message over ",
                             host_.options.maxMessageBytes, " bytes; closing its socket");
      } else if (error != websocket::error::closed && error != asio::error::operation_aborted &&
                 error != asio::error::eof && error != beast::error::timeout) {
        platform::logInfo("page host: page connection ended: ", error.message());
      }
      closed_ = true;
      host_.detach(this);
      return;
    }
    if (!ws_.got_text()) {
      platform::logWarning("page host: refused a binary page message");
      send(errorJson("binary messages are not understood"));
    } else {
      // The text is copied out of the buffer, so the handler may keep it after the buffer is
      // emptied below.
      host_.handlePageMessage(shared_from_this(), beast::buffers_to_string(buffer_.data()));
    }
    // The read appends to the buffer. Without this the next message would arrive glued to the end
    // of this one. The next read starts only now, so messages of a page are handled strictly in
    // order.
    buffer_.consume(buffer_.size());
    read();
  }

  void writeNext() {
    ws_.text(true);
    // The buffer points into the string at the front of the queue; Asio does not copy it. That
    // string may be removed only in the completion handler.
    ws_.async_write(asio::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      self->outbox_.pop_front();
                      if (error) {
                        self->outbox_.clear();
                        return;  // the read side notices and detaches
                      }
                      if (!self->outbox_.empty()) {
                        self->writeNext();
                      } else if (self->closeAfterWrites_) {
                        self->closeNow();
                      }
                    });
  }

  void closeNow() {
    // Guards against a second close, which a WebSocket stream does not allow. From here on send()
    // refuses new messages, but the pending read goes on and reports the end of the connection to
    // onRead().
    if (closing_ || closed_) return;
    closing_ = true;
    websocket::close_reason reason(static_cast<websocket::close_code>(kReplacedCloseCode),
                                   "replaced");
    ws_.async_close(reason, [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  bool closeAfterWrites_ = false;
  bool closing_ = false;
  bool closed_ = false;
  PageHost::Impl& host_;
};

// One HTTP connection: requests for page files, or the upgrade to the page's WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, PageHost::Impl& host, std::string peer)
      : stream_(std::move(socket)),
        host_(host),
        peer_(std::move(peer)) {}
  // The session ends when no handler holds it any more, whatever the reason, so taking it out of
  // the list here covers every path. After an upgrade it happens as the handler returns, so
  // WebSockets do not count against the connection limits.
  ~HttpSession() { leaveRegistry(); }

  // I/O thread. Counts the connection among the open ones and waits for its first request.
  void start() {
    // Appending keeps the list ordered by age, which makeRoomFor() relies on. The stored iterator
    // stays valid while other sessions come and go, so leaving the list needs no search.
    place_ = host_.httpSessions.insert(host_.httpSessions.end(), this);
    registered_ = true;
    read();
  }

  const std::string& peer() const { return peer_; }
  // True while the connection waits for (the rest of) a request, not while it is answered.
  bool waitingForRequest() const { return waiting_; }

  // I/O thread. Closes a connection that waits for a request to make room for a new one; it no
  // longer counts as open from now on.
  void evict() {
    // Leaves the list at once, not when the session is destroyed, so the caller sees the freed
    // place immediately. The aborted read still holds the session until its handler has run; the
    // flag makes the second removal in the destructor do nothing.
    leaveRegistry();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void leaveRegistry() {
    if (!registered_) return;
    registered_ = false;
    host_.httpSessions.erase(place_);
  }

  void read() {
    // A parser handles one message, so each request gets a new one with its limits set again.
    // buffer_ is kept, because it may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    waiting_ = true;
    // Counts from here for the whole request, header and body, and so also limits how long an idle
    // kept-alive connection stays open. Sending a byte now and then does not extend it.
    stream_.expires_after(host_.options.requestDeadline);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }

  void refuse(http::status status) {
    // No request could be read, so there is none to take the version from; 11 means HTTP/1.1.
    // Turning keep-alive off makes write() close the connection afterwards, since the position in
    // the byte stream is not known any more.
    auto response = std::make_shared<Response>(status, 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->set(http::field::server, "Pulsewright");
    response->body() = "Bad request\n";
    response->keep_alive(false);
    write(response);
  }

  void onRead(beast::error_code error) {
    // From here until the next read the connection is busy and makeRoomFor() leaves it alone,
    // including while the audio thread works on its answer.
    waiting_ = false;
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::bad_descriptor || error == http::error::partial_message) {
      // partial_message: the client closed in the middle of a request; no one reads an answer.
      close();
      return;
    }
    if (error) {
      platform::logWarning("page host: refused a malformed request: ", error.message());
      refuse(error == http::error::header_limit ? http::status::request_header_fields_too_large
                                                : http::status::bad_request);
      return;
    }
    Request request = parser_->release();
    // Two Host headers could name two servers, and which one a check reads is an accident of
    // the parser: such a request names no server at all.
    if (request.count(http::field::host) > 1) {
      platform::logWarning("page host: refused a request with more than one Host header");
      refuse(http::status::bad_request);
      return;
    }
    if (websocket::is_upgrade(request)) {
      // Checked before the stream is moved away: a refusal still needs this session to write it.
      if (std::optional<Response> refusal = host_.refuseUpgrade(request)) {
        write(std::make_shared<Response>(std::move(*refusal)));
        return;
      }
      // The socket moves into the new session, and this one starts no further operation. It must
      // not touch stream_ after this line.
      std::make_shared<WsSession>(std::move(stream_), host_)->start(request);
      return;
    }
    if (host_.isAudioRequest(request)) {
      answerAudio(std::move(request));
      return;
    }
    write(std::make_shared<Response>(host_.answerHttp(request)));
  }

  // The answer is made on the audio thread and written back on the I/O thread, which alone
  // touches the connection (and ends it: the session travels back with its answer).
  void answerAudio(Request request) {
    // The task holds the session alive. The request moves in as well, because the views that
    // answerAudio() makes of its target and headers must stay valid during the work.
    host_.audioThread.post([self = shared_from_this(), request = std::move(request)]() mutable {
      auto response = std::make_shared<Response>(self->host_.answerAudio(request));
      auto& ioc = self->host_.ioc;
      asio::post(
          ioc, [self = std::move(self), response = std::move(response)] { self->write(response); });
    });
  }

  void write(const std::shared_ptr<Response>& response) {
    // A HEAD answer has its length set and no body: preparing it would state a length of 0.
    if (!response->has_content_length()) response->prepare_payload();
    stream_.expires_after(kResponseDeadline);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                        // need_eof() is true when the answer said that the connection closes, or
                        // carries no length. Otherwise the same connection goes on to its next
                        // request.
                        if (error || response->need_eof()) {
                          self->close();
                          return;
                        }
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    // Only the sending side is shut, so bytes already written still reach the client. The socket
    // itself closes with the session, once the last handler lets go of it.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  PageHost::Impl& host_;
  std::string peer_;  // the client's address
  std::list<HttpSession*>::iterator place_;
  bool registered_ = false;
  bool waiting_ = false;
};

// ---------------------------------------------------------------------------------------------
// HTTP

namespace {

// Cuts at the first "?": "/a?b?c" gives the path "/a" and the query "b?c". Without one, the path
// is the whole target and the query is empty. Both are views into the target, so the request must
// outlive them.
void splitTarget(std::string_view target, std::string_view& path, std::string_view& query) {
  const std::size_t mark = target.find('?');
  path = target.substr(0, mark);
  query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

// Converts between the string view type of Beast and the standard one; nothing is copied. A header
// that is absent comes through as an empty view.
std::string_view sv(beast::string_view text) { return {text.data(), text.size()}; }

// The target of the redirect that drops the secret from the address: the request's own path
// when it is a plain path on this server, else the page. A path that starts with two slashes (or
// a backslash, which browsers read as one) would be an address on another host.
std::string localRedirectTarget(std::string_view path) {
  // "/" passes by its length alone, so path[1] is read only when it exists. "/App.html" is kept,
  // while "//host/x" becomes "/App.html". Refusing bytes up to 0x20 also keeps line breaks out of
  // the Location header.
  const bool plain = !path.empty() && path[0] == '/' &&
                     (path.size() == 1 || (path[1] != '/' && path[1] != '\\')) &&
                     std::all_of(path.begin(), path.end(), [](char c) {
                       const auto byte = static_cast<unsigned char>(c);
                       return byte > 0x20 && byte < 0x7f && c != '\\';
                     });
  return plain ? std::string(path) : std::string("/App.html");
}

// Follows the client's wish for keep-alive. The length is not set here: write() or finished()
// derives it from the body.
Response plainResponse(const Request& request, http::status status, std::string text) {
  Response response(status, request.version());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(text);
  return response;
}

// The headers every answer carries; a HEAD answer loses its body but keeps its length.
Response finished(const Request& request, Response&& made, const std::string& contentPolicy) {
  made.set(http::field::server, "Pulsewright");
  made.set(http::field::cache_control, "no-store");
  made.set("X-Content-Type-Options", "nosniff");
  made.set("X-Frame-Options", "DENY");
  made.set("Referrer-Policy", "no-referrer");
  made.set("Content-Security-Policy", contentPolicy);
  if (request.method() == http::verb::head) {
    // A length that is already there stays. The audio route states the length of a body it did not
    // produce for HEAD, and replacing it with the size of the empty body would say 0. For other
    // answers the length must be taken before the body is cleared.
    if (!made.has_content_length()) made.content_length(made.body().size());
    made.body().clear();
  }
  return std::move(made);
}

}  // namespace

// Only requests that pass every check of answerHttp reach the audio thread; answerHttp refuses
// the rest (and answers "/audio/" with 404 when the program gave no audio).
bool PageHost::Impl::isAudioRequest(const Request& request) const {
  std::string_view path;
  std::string_view query;
  splitTarget(sv(request.target()), path, query);
  // The pointer is tested first and handles() second, so ordinary page requests skip the access
  // checks here; answerHttp() makes them. A query that carries the secret is left to answerHttp()
  // too, which answers it with the redirect.
  return audio && AudioRoute::handles(path) && rules->hostAllowed(sv(request[http::field::host])) &&
         (request.method() == http::verb::get || request.method() == http::verb::head) &&
         rules->authorised(sv(request[http::field::cookie]), query) &&
         !rules->queryCarriesSecret(query);
}

// Runs on the audio thread and reads only its request and members that do not change after
// start(). The connection is left to the I/O thread.
Response PageHost::Impl::answerAudio(const Request& request) {
  std::string_view path;
  std::string_view query;
  splitTarget(sv(request.target()), path, query);
  const bool head = request.method() == http::verb::head;
  AudioAnswer answer;
  try {
    answer = audio->answer(path, sv(request[http::field::range]), head);
  } catch (const std::exception& e) {
    platform::logError("page host: audio failed: ", e.what());
    // Starts over from a fresh answer, so that nothing half filled before the exception is sent
    // along with the 500.
    answer = AudioAnswer{};
    answer.status = 500;
  }
  Response response(static_cast<http::status>(answer.status), request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::accept_ranges, "bytes");
  // Set for any status that brings one, ahead of the split below, so an error answer can carry it
  // too.
  if (!answer.contentRange.empty()) response.set(http::field::content_range, answer.contentRange);
  if (answer.status == 200 || answer.status == 206) {
    response.set(http::field::content_type, answer.contentType);
    // The length of the audio is stated without a body. For a failed HEAD request no length is set
    // here; finished() takes it from the error text.
    if (head) response.content_length(answer.length);
  } else {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    answer.body = answer.status == 404   ? "Not found\n"
                  : answer.status == 416 ? "Range not satisfiable\n"
                                         : "The audio could not be decoded\n";
  }
  response.body() = std::move(answer.body);
  // For HEAD this would overwrite the stated length with the size of the body, so it is left out.
  if (!head) response.prepare_payload();
  return finished(request, std::move(response), contentPolicy);
}

// The order of the checks matters: host name, method, secret, redirect, and only then the disk. A
// request without the secret thus gets the same answer whether or not the file exists.
Response PageHost::Impl::answerHttp(const Request& request) const {
  std::string_view path;
  std::string_view query;
  splitTarget(sv(request.target()), path, query);
  Response response;
  const auto finish = [&](Response&& made) {
    return finished(request, std::move(made), contentPolicy);
  };

  if (!rules->hostAllowed(sv(request[http::field::host]))) {
    platform::logWarning("page host: refused a request for another host name");
    return finish(plainResponse(request, http::status::forbidden,
                                "Forbidden: this server answers only to its own address.\n"));
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    response = plainResponse(request, http::status::method_not_allowed, "Method not allowed\n");
    response.set(http::field::allow, "GET, HEAD");
    return finish(std::move(response));
  }
  if (!rules->authorised(sv(request[http::field::cookie]), query)) {
    return finish(plainResponse(
        request, http::status::forbidden,
        "Forbidden: open Pulsewright with the page address it printed when it started.\n"));
  }
  // Comes after the check of the secret, so the cookie is given only to a request that was
  // authorised. The browser then repeats the path without the query, and the cookie authorises it.
  if (rules->queryCarriesSecret(query)) {
    // Trade the secret in the address for the cookie, and drop it from the address bar.
    response = plainResponse(request, http::status::see_other, "");
    response.set(http::field::location, localRedirectTarget(path));
    response.set(http::field::set_cookie, rules->setCookieHeader());
    return finish(std::move(response));
  }

  const PageFile found = resolvePageFile(pageDir, path);
  if (found.status == PageFileStatus::forbidden) {
    platform::logWarning("page host: refused a path outside the page folder");
    return finish(plainResponse(request, http::status::forbidden, "Forbidden\n"));
  }
  std::string body;
  if (found.status == PageFileStatus::found) {
    std::ifstream in(found.file, std::ios::binary);
    std::error_code sizeError;
    // The overload with an error code does not throw, so a file that vanishes after
    // resolvePageFile() found it gives a 404 and not an exception on the I/O thread.
    const auto size = std::filesystem::file_size(found.file, sizeError);
    if (in && !sizeError && size <= kMaxPageFileBytes) {
      std::ostringstream content;
      // Copies the whole file in binary, without changing line ends. An empty file sets the fail
      // bit of the string stream, but its text is still the empty string, so the answer is a 200
      // with no body.
      content << in.rdbuf();
      body = std::move(content).str();
    } else {
      return finish(plainResponse(request, http::status::not_found, "Not found\n"));
    }
  } else {
    return finish(plainResponse(request, http::status::not_found, "Not found\n"));
  }
  response = Response(http::status::ok, request.version());
  response.set(http::field::content_type, std::string(contentTypeFor(found.file)));
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  return finish(std::move(response));
}

// Nothing means the upgrade may go on. The origin is checked besides the secret because browsers
// let a page of any site open a WebSocket to any host, and may send the cookie along. The first
// check that fails names the reason in the log; the client is told only "Forbidden".
std::optional<Response> PageHost::Impl::refuseUpgrade(const Request& request) const {
  std::string_view path;
  std::string_view query;
  splitTarget(sv(request.target()), path, query);
  const char* why = nullptr;
  if (!rules->hostAllowed(sv(request[http::field::host]))) {
    why = "another host name";
  } else if (!rules->originAllowed(sv(request[http::field::origin]))) {
    why = "a page of another origin";
  } else if (path != "/ws") {
    why = "an unknown path";
  } else if (!rules->authorised(sv(request[http::field::cookie]), query)) {
    why = "a page without the secret";
  }
  if (why == nullptr) return std::nullopt;
  platform::logWarning("page host: refused a WebSocket upgrade from ", why);
  Response response = plainResponse(request, http::status::forbidden, "Forbidden\n");
  response.set(http::field::server, "Pulsewright");
  // Makes write() close the connection once the refusal is sent.
  response.keep_alive(false);
  return response;
}

void PageHost::Impl::accept() {
  // Each connection gets a strand of its own, and its handlers run on that. The plain this pointer
  // is sufficient because stop() joins the I/O thread before the object can go.
  acceptor.async_accept(
      asio::make_strand(ioc), [this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;  // stopping
        if (!error) {
          beast::error_code peerError;
          const tcp::endpoint remote = socket.remote_endpoint(peerError);
          // Empty when the client has already gone. All such connections then count as one client.
          const std::string peer = peerError ? std::string() : remote.address().to_string();
          // On a refusal the socket is simply not taken over: it closes when this handler returns,
          // without an HTTP answer.
          if (!makeRoomFor(peer)) {
            platform::logWarning("page host: refused a connection: ", httpSessions.size(),
                                 " are open and busy");
          } else {
            // Page calls are small messages answered one at a time: do not let them wait for more.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(socket), *this, peer)->start();
          }
        } else {
          platform::logWarning("page host: accept failed: ", error.message());
        }
        // One accept takes one connection, so it is started again after success, refusal and error
        // alike. Only the abort that comes from closing the acceptor ends the chain.
        accept();
      });
}

// True when one more connection fits, after closing an old one if needed. Connections being
// answered are never closed for this. The limit per client comes first: when a client at its limit
// loses its oldest waiting connection, the total falls by one as well, so with exactly
// maxConnections open the second check passes without another eviction.
bool PageHost::Impl::makeRoomFor(const std::string& peer) {
  const auto evictOldestWaiting = [this](const auto& matches) {
    for (HttpSession* session : httpSessions) {
      if (session->waitingForRequest() && matches(*session)) {
        // evict() erases the session from the list that this loop walks. The loop must therefore
        // return at once: stepping on from the erased element would be undefined.
        session->evict();
        return true;
      }
    }
    return false;
  };
  const auto fromPeer = static_cast<std::size_t>(
      std::count_if(httpSessions.begin(), httpSessions.end(),
                    [&peer](const HttpSession* session) { return session->peer() == peer; }));
  if (fromPeer >= options.maxConnectionsPerClient &&
      !evictOldestWaiting([&peer](const HttpSession& session) { return session.peer() == peer; })) {
    return false;
  }
  if (httpSessions.size() >= options.maxConnections &&
      !evictOldestWaiting([](const HttpSession&) { return true; })) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The page's connection

void PageHost::Impl::failCalls(const void* session, const std::string& why) {
  // mutex held by the caller
  for (auto& [id, call] : calls) {
    if (!call->done && (session == nullptr || call->page == session)) {
      call->done = true;
      call->result = failed(why);
    }
  }
}

void PageHost::Impl::attach(const std::shared_ptr<WsSession>& session) {
  std::shared_ptr<WsSession> previous;
  {
    std::lock_guard lock(mutex);
    // A handshake may complete while the server stops. The page pointer must not be set again
    // then, as stop() may already have taken it.
    if (stopped) {
      session->abort();
      return;
    }
    previous = std::exchange(page, session);
    // Done in the same locked step as the exchange, so no call can be registered for the old page
    // between the two and then wait for a reply that would be dropped.
    if (previous) failCalls(previous.get(), "the page was replaced by a newer one");
  }
  window.wake();
  if (previous) {
    platform::logInfo("page host: a new page replaces the one before");
    // Outside the mutex, and possible without posting because attach() already runs on the I/O
    // thread.
    previous->closeReplaced();
  } else {
    platform::logInfo("page host: a page has connected");
  }
  // The callback runs later on the window thread, so the page may be replaced or gone by then.
  if (onAttached) window.postTask(onAttached);
}

void PageHost::Impl::detach(const WsSession* session) {
  {
    std::lock_guard lock(mutex);
    // A replaced page detaches too, after the newer one has taken its place. The comparison keeps
    // it from clearing the newer one; its own unanswered calls are failed in either case.
    if (page.get() == session) page.reset();
    failCalls(session, "the page has gone");
  }
  window.wake();
}

void PageHost::Impl::deliver(const std::shared_ptr<Lifeline>& lifeline,
                             const std::weak_ptr<WsSession>& to, std::string text) {
  // The lock stays held until the message is posted. Otherwise stop() could finish and the
  // io_context be destroyed between the test of open and the post.
  std::lock_guard lock(lifeline->mutex);
  if (!lifeline->open) return;
  // The weak pointer lets a slow script call or listing finish without keeping a closed connection
  // alive. Its answer is then dropped.
  if (std::shared_ptr<WsSession> session = to.lock()) {
    asio::post(session->executor(),
               [session, text = std::move(text)]() mutable { session->send(std::move(text)); });
  }
}

void PageHost::Impl::sendToPage(const std::string& text) {
  std::shared_ptr<WsSession> target;
  {
    std::lock_guard lock(mutex);
    target = page;
  }
  // The mutex is released first; deliver() takes the lifeline's own lock, and the two are never
  // held together here.
  if (target) deliver(lifeline, target, text);
}

// Runs on the I/O thread, so it answers the session directly. Anything slow is handed on: script
// calls to the window thread, listings to the lister. A message that is refused gets an error
// text, and the connection stays open.
void PageHost::Impl::handlePageMessage(const std::shared_ptr<WsSession>& session,
                                       const std::string& text) {
  JsonParseResult parsed = parseJson(text);
  if (!parsed.value || parsed.value->kind != JsonValue::Kind::object) {
    const std::string why = parsed.value ? "not an object" : parsed.error;
    platform::logWarning("page host: refused a malformed page message: ", why);
    session->send(errorJson("malformed message: " + why));
    return;
  }
  const JsonValue& message = *parsed.value;
  const std::optional<std::string> type = message.stringMember("t");
  if (type == "invoke") {
    handleInvoke(session, message);
  } else if (type == "reply") {
    handleReply(session.get(), message);
  } else if (type == "list") {
    handleList(session, message);
  } else {
    platform::logWarning("page host: refused a page message of unknown type");
    session->send(errorJson("unknown message type"));
  }
}

void PageHost::Impl::handleInvoke(const std::shared_ptr<WsSession>& session,
                                  const JsonValue& message) {
  const std::optional<long long> id = message.integerMember("id");
  const std::optional<std::string> member = message.stringMember("member");
  if (!id || !member) {
    platform::logWarning("page host: refused an invoke without id or member");
    session->send(errorJson("invoke needs an id and a member"));
    return;
  }
  std::vector<platform::ScriptValue> arguments;
  // The arguments are optional: when "args" is absent or not an array, the member is called
  // without any.
  if (const JsonValue* args = message.find("args");
      args != nullptr && args->kind == JsonValue::Kind::array) {
    for (const JsonValue& item : args->items) arguments.push_back(scriptValueOf(item));
  }
  // The call runs on the window thread, in arrival order; the reply goes back through the I/O
  // thread when (and only when) the server still runs.
  window.postPageCall([lifeline = lifeline, to = std::weak_ptr<WsSession>(session),
                       &script = script, id = *id, member = *member,
                       arguments = std::move(arguments)] {
    // resultJson() is evaluated before deliver() is entered, so the script member does not run
    // under the lifeline's lock, and stop() need not wait for it. The member runs even when the
    // page has gone meanwhile; only the answer is lost.
    deliver(lifeline, to, resultJson(id, script, member, arguments));
  });
}

void PageHost::Impl::handleReply(const WsSession* session, const JsonValue& message) {
  const std::optional<long long> id = message.integerMember("id");
  if (!id || *id <= 0) {
    platform::logWarning("page host: refused a reply without id");
    return;
  }
  {
    std::lock_guard lock(mutex);
    const auto found = calls.find(static_cast<std::uint64_t>(*id));
    // Three cases are dropped: an id that no caller waits for, a call that already has its result,
    // and an id that belongs to another page. Because of the last, a page that was replaced cannot
    // answer calls made to its successor.
    if (found == calls.end() || found->second->done || found->second->page != session) {
      platform::logWarning("page host: a reply to no waiting call was dropped");
      return;
    }
    PendingCall& call = *found->second;
    const JsonValue* ok = message.find("ok");
    if (ok != nullptr && ok->kind == JsonValue::Kind::boolean && ok->boolean) {
      call.result.ok = true;
      const JsonValue* value = message.find("value");
      // A reply that is ok but not a string still counts as success; only isString stays false and
      // value is not filled. Both the stated type and the JSON value must be strings.
      call.result.isString = message.stringMember("type") == std::string("string") &&
                             value != nullptr && value->isString();
      if (call.result.isString) call.result.value = value->text;
    } else {
      call.result = failed(message.stringMember("error").value_or("the page function failed"));
    }
    // Set together with the result under one lock, so the waiting thread never sees done without
    // the complete result. The wake after the lock makes it test again.
    call.done = true;
  }
  window.wake();
}

void PageHost::Impl::handleList(const std::shared_ptr<WsSession>& session,
                                const JsonValue& message) {
  const std::optional<long long> id = message.integerMember("id");
  const std::optional<std::string> folder = message.stringMember("path");
  if (!id || !folder) {
    session->send(errorJson("list needs an id and a path"));
    return;
  }
  // Atomic because the window thread raises the count in choose() and chooseSaveFile() while the
  // I/O thread reads it here. The test is made when the request arrives; a listing already queued
  // still runs if the chooser closes.
  if (openChoosers.load() == 0) {
    // Listings serve the chooser; with none open the page has no business browsing the disk.
    platform::logWarning("page host: refused a folder listing while no chooser is open");
    FolderListing refused;
    refused.folder = *folder;
    refused.error = "No folder chooser is open.";
    session->send(listingJson(*id, refused));
    return;
  }
  // The save dialog lists playlist files beside the folders; every other chooser, audio files.
  const ListedFiles files = message.stringMember("files") == std::optional<std::string>("playlists")
                                ? ListedFiles::playlists
                                : ListedFiles::audio;
  lister.post(
      [lifeline = lifeline, to = std::weak_ptr<WsSession>(session), id = *id, folder = *folder,
       files] { deliver(lifeline, to, listingJson(id, listFolder(folder, 50000, files))); });
}

// ---------------------------------------------------------------------------------------------
// PageHost

PageHost::PageHost(platform::WindowThread& window, platform::ScriptObject& script,
                   PageHostOptions options)
    : impl_(std::make_unique<Impl>(window, script, std::move(options))) {}

// stop() returns early when it was called before, so stopping by hand first does no harm.
PageHost::~PageHost() { stop(); }

// Must be called before start(): the I/O and audio threads read the pointer without a lock. The
// tracks are used by reference and have to outlive the host.
void PageHost::setTrackAudio(TrackAudio& tracks) {
  impl_->audio = std::make_unique<AudioRoute>(tracks);
}

void PageHost::setPageAttached(std::function<void()> onAttached) {
  impl_->onAttached = std::move(onAttached);
}

// Builds everything the handlers read before the I/O thread exists, so they need no lock for it.
// It throws when the address is not loopback or the port cannot be bound; no thread has been
// started at that point.
void PageHost::start() {
  Impl& host = *impl_;
  std::string address = host.options.address;
  // make_address() below takes numeric addresses only and does not look up names.
  if (address == "localhost") address = "127.0.0.1";
  if (!isLoopbackAddress(address)) {
    throw std::runtime_error("the page is served only on the loopback network, not on " + address);
  }
  std::error_code dirError;
  host.pageDir = std::filesystem::canonical(host.options.pageDir, dirError);
  if (dirError) {
    platform::logWarning("page host: the page folder ", host.options.pageDir,
                         " cannot be read: ", dirError.message());
    // A folder that cannot be read does not stop the start; the server comes up and the log has
    // the reason.
    host.pageDir = std::filesystem::path(host.options.pageDir).lexically_normal();
  }

  const tcp::endpoint endpoint(asio::ip::make_address(address), host.options.port);
  host.acceptor.open(endpoint.protocol());
  host.acceptor.set_option(asio::socket_base::reuse_address(true));
  host.acceptor.bind(endpoint);
  host.acceptor.listen(asio::socket_base::max_listen_connections);
  // Read back from the socket: with port 0 in the options the system picks a free one, and the
  // access rules and the page address need the real number.
  host.port = host.acceptor.local_endpoint().port();
  host.options.address = address;
  host.rules.emplace(address, host.port, makeSecret());

  std::string sockets;
  // The WebSocket addresses are listed by name because not every browser lets 'self' cover the ws
  // scheme. Each host name the rules accept adds one, so the page can connect under whichever name
  // it was opened.
  for (const std::string& name : host.rules->hosts()) sockets += " ws://" + name;
  host.contentPolicy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self'" +
      sockets + "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

  {
    std::lock_guard lock(host.mutex);
    host.started = true;
  }
  host.lister.start();
  host.audioThread.start();
  // Before the thread starts, because run() returns at once when there is no work. The pending
  // accept keeps it running.
  host.accept();
  host.ioThread = std::thread([&host] {
    for (;;) {
      // An exception from a handler leaves run(), but the context stays usable and run() may be
      // entered again. Thus one failed handler does not end the service for other connections. A
      // normal return means the context was stopped or has no work left.
      try {
        host.ioc.run();
        return;
      } catch (const std::exception& e) {
        platform::logError("page host: unhandled error: ", e.what());
      }
    }
  });
  platform::logInfo("page host: serving ", host.pageDir.string(), " on ", address, " port ",
                    host.port);
}

// The order is what makes this work: first fail the waiting calls, so that the window thread is
// freed; then close the lifeline, so that no other thread posts; then end the I/O thread; and last
// the workers, which its handlers post to.
void PageHost::stop() {
  Impl& host = *impl_;
  {
    std::lock_guard lock(host.mutex);
    if (host.stopped) return;
    host.stopped = true;
    host.failCalls(nullptr, "the page host has stopped");
  }
  host.window.wake();
  {
    std::lock_guard lock(host.lifeline->mutex);
    host.lifeline->open = false;
  }
  // False when start() was never called or failed before the thread was made; then only the
  // workers and the page pointer are left to tidy.
  if (host.ioThread.joinable()) {
    std::promise<void> closed;
    std::future<void> closedFuture = closed.get_future();
    // The acceptor and the sessions belong to the I/O thread, so they are closed there. The
    // references to locals stay valid because the thread is joined before this block is left.
    asio::post(host.ioc, [&host, &closed] {
      beast::error_code ignored;
      host.acceptor.close(ignored);
      std::shared_ptr<WsSession> page;
      {
        std::lock_guard lock(host.mutex);
        // Moved out under the mutex and aborted after it is released, so the socket is not closed
        // with the lock held.
        page = std::move(host.page);
      }
      if (page) page->abort();
      closed.set_value();
    });
    // Gives the handler above time to run, since ioc.stop() leaves queued handlers unrun. After 5
    // seconds it goes on without it; the join still waits for a handler that is in progress.
    closedFuture.wait_for(std::chrono::seconds(5));
    host.ioc.stop();
    host.ioThread.join();
  }
  // A listing that is still running finishes first. Its deliver() finds the lifeline closed and
  // drops the answer.
  host.lister.stop();
  host.audioThread.stop();
  std::lock_guard lock(host.mutex);
  // Needed when the posted handler did not get its turn, or when there was no I/O thread to run
  // it.
  host.page.reset();
}

// 0 until start() has bound the socket.
unsigned short PageHost::port() const { return impl_->port; }

// Carries the secret, so it is meant for the user's browser and not for the log. The first request
// trades it for the cookie. Empty before start(), when there is no secret yet.
std::string PageHost::pageUrl() const {
  const Impl& host = *impl_;
  if (!host.rules) return {};
  return "http://" + host.rules->hosts().front() + "/App.html?token=" + host.rules->secret();
}

bool PageHost::pageConnected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->page != nullptr;
}

// Sends the call and then serves the window's page calls until the reply comes, so the page may
// invoke script members while it works on its answer. It has no time limit: the wait ends by a
// reply, by the page leaving or being replaced, or by a stop.
platform::PageCallResult PageHost::callFunction(const std::string& name,
                                                const std::vector<std::string>& args) {
  Impl& host = *impl_;
  if (!host.window.isWindowThread()) return failed("page calls are made on the window thread only");
  auto call = std::make_shared<PendingCall>();
  std::shared_ptr<WsSession> page;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(host.mutex);
    if (host.stopped) return failed("the page host has stopped");
    if (!host.page) return failed("no page is connected");
    page = host.page;
    id = host.nextCallId++;
    call->page = page.get();
    // Registered before the message is sent. The other way round, a quick reply could reach
    // handleReply() on the I/O thread, find no entry and be dropped, and this call would go on
    // waiting.
    host.calls.emplace(id, call);
  }
  Impl::deliver(host.lifeline, page, callJson(id, name, args));
  // The mutex must be free here, because the condition takes it and the I/O thread needs it to
  // store the result. Every place that sets done calls window.wake() afterwards, so the condition
  // is tested again.
  host.window.pumpPageCallsUntil([&] {
    std::lock_guard lock(host.mutex);
    return call->done;
  });
  std::lock_guard lock(host.mutex);
  host.calls.erase(id);
  // The pump can also return with the condition still false. The entry is already erased, so a
  // late reply finds nothing.
  if (!call->done) return failed("the host is stopping");
  return std::move(call->result);
}

// Blocks in callFunction() until the page answers. Nothing is returned both when the call fails,
// which is logged, and when the page answers with an empty text or no string, which is not.
// Counters and not flags are raised, so that an inner dialog that ends leaves an outer one
// counted.
std::optional<std::string> PageHost::choose(const std::string& startFolder) {
  Impl& host = *impl_;
  ++host.openDialogs;
  ++host.openChoosers;
  platform::PageCallResult result = callFunction("pwChooseFolder", {startFolder});
  --host.openChoosers;
  --host.openDialogs;
  if (!result.ok) {
    platform::logWarning("page host: the folder chooser could not be shown: ", result.error);
    return std::nullopt;
  }
  if (!result.isString || result.value.empty()) return std::nullopt;
  return result.value;
}

// Works like choose(), with the proposed file name as a second argument. The chooser count is
// raised here as well, since the page asks for folder listings while this dialog is open.
std::optional<std::string> PageHost::chooseSaveFile(const std::string& startFolder,
                                                    const std::string& fileName) {
  Impl& host = *impl_;
  ++host.openDialogs;
  ++host.openChoosers;
  platform::PageCallResult result = callFunction("pwChooseSaveFile", {startFolder, fileName});
  --host.openChoosers;
  --host.openDialogs;
  if (!result.ok) {
    platform::logWarning("page host: the save dialog could not be shown: ", result.error);
    return std::nullopt;
  }
  if (!result.isString || result.value.empty()) return std::nullopt;
  return result.value;
}

// Raises only the dialog count: endActiveDialog() can end a message box, but folder listings stay
// refused while it is the only dialog.
void PageHost::messageBox(const std::string& text, const std::string& title) {
  Impl& host = *impl_;
  ++host.openDialogs;
  const platform::PageCallResult result = callFunction("pwMessageBox", {text, title});
  --host.openDialogs;
  if (!result.ok)
    platform::logWarning("page host: the message box could not be shown: ", result.error);
}

// Only sends the request and does not wait. The count falls when the page's reply lets the waiting
// callFunction() return, so true means that a dialog was open, not that it has closed.
bool PageHost::endActiveDialog() {
  Impl& host = *impl_;
  if (host.openDialogs == 0) return false;
  host.sendToPage(pageMessage("endDialog"));
  return true;
}

}  // namespace pulsewright::pagehost
