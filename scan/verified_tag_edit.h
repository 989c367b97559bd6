#pragma once
// The one way a tag of a user's file is changed, whatever the format: the format's writer edits
// a copy beside the file, the copy is checked (its tag reads back, and the audio the writer must
// not touch is byte for byte what the file holds), and only then does the copy's content take the
// file's place. TagLib does not report a failed write (a full disk leaves its file short and the
// save "succeeds"), so nothing a writer did is trusted until the copy has been read back.
//
// The file keeps its identity: when it has one name and the copy can be given its owner, group
// and mode, the copy is renamed over it (one atomic step); otherwise (hard links, another user's
// file) the verified content is written into the file itself, with a pristine copy kept until the
// result is checked, so a failure puts the file back as it was. Where neither can be done the
// edit is refused and says why; a refusal or failure never leaves the file changed.
//
// Work files are named platform::kTagWorkPrefix + this process's id, so the program can remove
// the leftovers of a killed run (platform::removeStaleWorkFiles) and never another run's.
//
// Threads: any; two edits of the same file at once are not supported.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pulsewright::scan {

struct TagEdit {
  // Changes the tag of the work copy at path; nullopt, or what went wrong.
  std::function<std::optional<std::string>(const std::string& path)> write;
  // True when the work copy's tag reads back as written.
  std::function<bool(const std::string& path)> readsBack;
  // Empty text when the work copy holds the original's audio in full and unchanged, else why not.
  // Formats whose tag leads the audio take unchangedAfter(); one that rewrites more (an MP4
  // moving its index, Ogg renumbering pages) compares what it must.
  std::function<std::string(const std::string& original, const std::string& copy)> sameAudio;
};

// Where the bytes begin that a tag writer leaves as they are up to the end of the file (the
// audio after a leading tag or header); nullopt when the file's layout cannot be read.
using UntouchedFrom = std::function<std::optional<std::uint64_t>(const std::string& path)>;

// The sameAudio check of a format whose tag leads the audio: the copy is its own leading block
// followed by exactly the original's bytes from untouchedFrom(original) to its end. A copy cut
// short by a full disk (which TagLib does not report) fails it.
std::function<std::string(const std::string&, const std::string&)> unchangedAfter(
    UntouchedFrom untouchedFrom);

enum class TagEditOutcome { written, refused, failed };

struct TagEditResult {
  TagEditOutcome outcome = TagEditOutcome::failed;
  std::string error;  // for the user, when not written
};

// Applies edit to the regular file at path (already resolved: no symbolic link).
TagEditResult applyVerifiedTagEdit(const std::string& path, const TagEdit& edit);

// The bytes an MP3's leading ID3v2 tag takes (header, frames, padding, footer): where its audio
// begins. 0 for a file without one; nullopt when the file cannot be read.
std::optional<std::uint64_t> id3v2TagEnd(const std::string& path);

// The size of an ASF file's header object (which holds its attributes): where its data begins.
std::optional<std::uint64_t> asfHeaderEnd(const std::string& path);

}  // namespace pulsewright::scan
