/*
 * Turns one command text into one reply: the first word picks a handler from the host's table, the
 * handler gets the trimmed rest, and an exception it throws becomes an error reply.
 */
#include "core/commands.h"

#include <exception>

#include "core/c_format.h"
#include "core/field_record.h"
#include "platform/log.h"

namespace pulsewright::core {

SplitCommand splitCommand(std::string_view text) {
  SplitCommand split;
  TextSplitter splitter(std::string(text), " ");
  splitter.nextToken(split.word);
  if (split.word.empty()) return split;
  // The word is the first token; the arguments start after the blank that ended it.
  const std::size_t start = text.find(split.word);
  // Only blanks can precede the word, so find lands on the token itself: "  scan /music " gives
  // start 2, afterWord 6 and the arguments "/music".
  const std::size_t afterWord = start + split.word.size();
  if (afterWord < text.size()) split.arguments = trimCSpace(text.substr(afterWord));
  return split;
}

std::string runCommand(const Host& host, std::string_view text) {
  const SplitCommand split = splitCommand(text);
  const CommandHandler* handler = host.findCommand(split.word);
  if (handler == nullptr) return kUnknownFunctionReply;
  try {
    return (*handler)(split.arguments);
  } catch (const std::exception& e) {
    platform::logError("command ", split.word, " failed: ", e.what());
    // The reply carries the exception's text, so what a handler throws reaches the caller.
    return std::string("Error: ") + split.word + ": " + e.what();
  } catch (...) {
    platform::logError("command ", split.word, " failed");
    return "Error: " + split.word + ": unexpected failure";
  }
}

}  // namespace pulsewright::core
