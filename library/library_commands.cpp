/*
 * Connects the page's commands to the library functions and brings their results back to the page.
 * Short commands do their work directly and reply; matching, playlist search, playlist copy and
 * listing start a worker and reply with empty text. A worker never calls the page itself: it sends
 * or posts a window message, and the handler registered for that message passes the text on.
 * Cancel commands only set a shared atomic flag, which the running work reads. The callbacks hold
 * the host and the library by reference, so both must outlive them, while flags and argument text
 * are captured by value.
 */
#include "library/library_commands.h"

#include <atomic>
#include <memory>
#include <string>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/library_messages.h"
#include "library/matching.h"
#include "library/playlist_copy.h"
#include "library/playlist_file_commands.h"
#include "library/playlists.h"
#include "library/row_batch.h"
#include "library/schema.h"
#include "library/tempo_checks.h"
#include "library/tempo_source.h"
#include "library/track_listing.h"
#include "library/track_records.h"
#include "platform/log.h"

namespace pulsewright::library {

namespace {

// Sends a row and waits for the page; false once the window thread has stopped.
RowSink rowSender(core::Host& host, unsigned messageId) {
  // The row is copied into a string, so the message owns its text whatever becomes of the view.
  // The 1 marks a row; the matching and playlist handlers take 0 as the end.
  return [&host, messageId](std::string_view row) {
    return host.window().send(platform::Message{messageId, 1, 0, std::string(row)});
  };
}

// A refusal is only logged: the command that asked still replies as usual, and none of the
// messages its body would have sent arrive.
void startWorker(core::Host& host, const std::string& name, std::function<void()> body) {
  if (!host.startWorker(name, std::move(body))) {
    platform::logWarning(name, " not started: the host is shutting down");
  }
}

void installTrackCommands(core::Host& host, TrackLibrary& library) {
  host.registerCommand("addTrack", [&host, &library](const std::string& arguments) {
    addTrack(library, host.tags(), arguments);
    return std::string();
  });
  host.registerCommand("updateTrackBPM", [&host, &library](const std::string& arguments) {
    // The change comes before the note on who set it: a library failure raises here and leaves the
    // note unwritten. A library without the tempo_source table still takes the new BPM.
    updateTrackBPM(library, arguments);
    // Typed on a page that does not say how: by hand (library/tempo_source.h).
    if (hasTable(library, "tempo_source"))
      noteSetBy(library, core::parseFieldRecord(arguments)['p'], TempoSetBy::hand);
    host.giveFocus();
    return std::string();
  });
  host.registerCommand("restoreTrackTempo", [&library](const std::string& arguments) {
    restoreTrackTempo(library, arguments);
    return std::string();
  });
  host.registerCommand("tempoChecks",
                       [&library](const std::string&) { return listTempoChecks(library); });
  host.registerCommand("confirmTempo", [&library](const std::string& arguments) {
    // Confirm first, note second, so that a failure that raises records no confirmation.
    confirmTempo(library, arguments);
    noteSetBy(library, core::parseFieldRecord(arguments)['p'], TempoSetBy::confirmed);
    return std::string();
  });
  host.registerCommand("setTempo", [&host, &library](const std::string& arguments) {
    // The reply is the text setTempo returns. If it raises, the focus stays where it is.
    std::string before = setTempo(library, arguments);
    host.giveFocus();
    return before;
  });
  host.registerCommand("restoreTempo", [&library](const std::string& arguments) {
    restoreTempo(library, arguments);
    return std::string();
  });
  host.registerCommand("trackBeats", [&library](const std::string& arguments) {
    return trackBeats(library, arguments);
  });
}

void installMatching(core::Host& host, TrackLibrary& library,
                     const std::shared_ptr<CancelFlags>& flags) {
  // The worker gets its own copy of the argument text and a share of the flags, since this
  // callback returns while the matching is still running.
  host.registerCommand("findMatchingBPM", [&host, &library, flags](const std::string& arguments) {
    // The worker clears the match-cancel flag itself when it begins.
    startWorker(host, "BPM matching", [&host, &library, flags, arguments] {
      // Rows go to the window thread a batch at a time (one wait per batch, not per row).
      BatchedRowSender rows(host, message::kMatchRow);
      // The callbacks use the batch sender by reference; it lives in the worker's body, so they
      // must not be kept beyond it.
      runMatchingWorker(
          library, arguments, flags->match, [&rows](std::string_view row) { return rows.add(row); },
          [&host, &rows] {
            // The last batch may be partly filled. It has to go out before the end message, or the
            // page would hear that matching is done and then receive more rows.
            rows.flush();
            host.window().send(platform::Message{message::kMatchRow, 0, 0, {}});
          });
    });
    return std::string();
  });
  host.registerCommand("cancelMatchBPM", [flags](const std::string&) {
    flags->match = true;
    return std::string();
  });
  host.registerHandler(message::kMatchRow, [&host, flags](const platform::Message& message) {
    if (message.w != 0) {
      // A cancel from inside onMatchBPM (or between two batches) stops the rows after it, as it
      // stops the worker.
      forEachRow(message.text, [&host, &flags](std::string_view row) {
        // Tested for each row, not once per batch, because the page can cancel while it handles a
        // row. Returning false drops the rest of the batch.
        if (flags->match) return false;
        host.notifyPage("onMatchBPM", row);
        return true;
      });
    } else {
      // The end notice does not look at the cancel flag, so a cancelled run can still report its
      // end.
      host.notifyPage("onMatchBPMDone", "");
    }
  });
}

void installPlaylists(core::Host& host, TrackLibrary& library,
                      const std::shared_ptr<CancelFlags>& flags) {
  host.registerCommand("savePlaylist", [&library](const std::string& arguments) {
    savePlaylist(library, arguments);
    return std::string();
  });
  host.registerCommand("removePlaylist", [&library](const std::string& arguments) {
    removePlaylist(library, arguments);
    return std::string();
  });
  host.registerCommand("playlistSearch", [&host, &library, flags](const std::string& arguments) {
    // Cleared here, before the worker exists, so that a cancel arriving just after this command is
    // not wiped out by a late start. Without the reset, an earlier cancel would stop the new
    // search at once.
    flags->search = false;
    startWorker(host, "playlist search", [&host, &library, flags, arguments] {
      runPlaylistSearchWorker(
          library, arguments, flags->search, rowSender(host, message::kPlaylistRow),
          [&host](std::string_view marker) {
            // The marker travels under the same message id as the rows, with w 0 to tell it apart.
            host.window().send(platform::Message{message::kPlaylistRow, 0, 0, std::string(marker)});
          });
    });
    return std::string();
  });
  host.registerCommand("cancelPlaylistSearch", [flags](const std::string&) {
    flags->search = true;
    return std::string();
  });
  host.registerHandler(message::kPlaylistRow, [&host](const platform::Message& message) {
    // A row, or the end marker (carrying why, when the search failed).
    const bool endWithoutText = message.w == 0 && message.text.empty();
    // Rows and the end go to the same page function. An end without text is replaced by the fixed
    // marker; an end with text is passed on as it is.
    host.notifyPage("onMatchPlaylist", endWithoutText ? std::string_view(kPlaylistEndMarker)
                                                      : std::string_view(message.text));
  });
}

void installPlaylistCopy(core::Host& host, TrackLibrary& library,
                         const LibraryCommandOptions& options,
                         const std::shared_ptr<CancelFlags>& flags) {
  host.registerCommand(
      "copyPlaylist", [&host, &library, options, flags](const std::string& arguments) {
        flags->copy = false;
        startWorker(host, "playlist copy", [&host, &library, options, flags, arguments] {
          // Progress is posted: the copy does not wait for the page.
          const CopyProgressSink post = [&host, &options](CopyStage stage, int percent) {
            host.window().post(platform::Message{
                message::kCopyProgress, static_cast<std::uint32_t>(stage), percent, {}});
            // The hook is optional, and calling an empty std::function would throw.
            if (options.afterCopyProgress) options.afterCopyProgress();
          };
          const CopyReport report =
              copyPlaylist(library, arguments, flags->copy, post, options.copyChunkSize);
          // The closing record carries what the run did, for the page to tell the user.
          host.window().post(platform::Message{message::kCopyProgress,
                                               static_cast<std::uint32_t>(CopyStage::ended), 100,
                                               copyReportText(report)});
        });
        return std::string();
      });
  host.registerCommand("cancelCopyPlaylist", [flags](const std::string&) {
    flags->copy = true;
    return std::string();
  });
  host.registerHandler(message::kCopyProgress, [&host](const platform::Message& message) {
    // Builds one record from the message: w 2 and l 40 give "|c2|p40". Progress messages have no
    // text, so only the closing record has the report after these two fields.
    const std::string record = "|c" + core::formatD(static_cast<std::int32_t>(message.w)) + "|p" +
                               core::formatD(message.l) + message.text;
    host.notifyPage("onCopyProgress", record);
  });
}

void installTrackListing(core::Host& host, TrackLibrary& library) {
  // The listing's own cancel flag: it shares no run with the program's other kinds.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  host.registerCommand("listTracks", [&host, &library, cancel](const std::string& arguments) {
    *cancel = false;
    startWorker(host, "track listing", [&host, &library, cancel, arguments] {
      // The request is read on the worker, so the command's empty reply says nothing about whether
      // it could be read.
      sendTrackList(library, readListRequest(arguments), *cancel,
                    rowSender(host, message::kTrackListBatch));
    });
    return std::string();
  });
  host.registerCommand("cancelListTracks", [cancel](const std::string&) {
    *cancel = true;
    return std::string();
  });
  host.registerCommand("removeTracks", [&library](const std::string& arguments) {
    // Runs directly on the window thread, unlike the listing, so the reply comes after the
    // removal.
    removeTracks(library, arguments);
    return std::string();
  });
  host.registerHandler(message::kTrackListBatch, [&host](const platform::Message& message) {
    // The handler does not read w, which the row sender sets to 1 each time; the page learns
    // everything from the text.
    host.notifyPage("onTrackList", message.text);
  });
}

}  // namespace

std::shared_ptr<CancelFlags> install(core::Host& host, TrackLibrary& library,
                                     const LibraryCommandOptions& options) {
  // Made before the groups are installed because their callbacks capture it. Each holds a share,
  // so the flags live as long as any callback or worker that uses them.
  auto flags = std::make_shared<CancelFlags>();
  host.registerCancelAll([flags] { flags->setAll(); });
  installTrackCommands(host, library);
  installMatching(host, library, flags);
  installPlaylists(host, library, flags);
  installPlaylistCopy(host, library, options, flags);
  installPlaylistFileCommands(host, library);
  installTrackListing(host, library);
  return flags;
}

}  // namespace pulsewright::library
