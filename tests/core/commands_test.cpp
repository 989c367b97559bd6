/*
 * Follows a command text from its split into word and arguments, through the lookup by word, to
 * the reply or the "Error: " text that comes back. The fixture registers three small commands
 * before the host starts and records what the first one receives. Later tests cover duplicate
 * registration and the hook that reports page functions the protocol does not list.
 */
#include "core/commands.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/host_fixture.h"

namespace pulsewright::core {
namespace {

TEST(SplitCommand, SplitsTheWordAtTheFirstBlank) {
  struct Case {
    std::string text;
    std::string word;
    std::string arguments;
  };
  // Only a blank ends the word, so a tab right after it stays part of it. Once a blank has split
  // the text, the arguments lose tabs and line ends too: " \t/a b.mp3|7\r\n" becomes "/a b.mp3|7".
  const Case cases[] = {
      {"setFocus", "setFocus", ""},
      {"  setFocus", "setFocus", ""},
      {"scanFiles   |pX|s1  ", "scanFiles", "|pX|s1"},
      {"scanFiles\t|pX", "scanFiles\t|pX", ""},
      {"getBPM \t/a b.mp3|7\r\n", "getBPM", "/a b.mp3|7"},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    const SplitCommand split = splitCommand(c.text);
    EXPECT_EQ(split.word, c.word);
    EXPECT_EQ(split.arguments, c.arguments);
  }
}

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.host().registerCommand("echo", [this](const std::string& arguments) {
      received.push_back(arguments);
      return "got " + arguments;
    });
    fixture.host().registerCommand("fail", [](const std::string&) -> std::string {
      throw std::runtime_error("the library is read-only");
    });
    // An int is not a std::exception, so a handler for that type alone would let it escape.
    fixture.host().registerCommand("crash", [](const std::string&) -> std::string { throw 42; });
    fixture.start();
  }
  test::HostFixture fixture;
  std::vector<std::string> received;
};

TEST_F(RunCommandTest, UnknownWordsAreRefused) {
  // Lookup is by the exact word: case counts, and "echox" does not match "echo".
  for (const char* text : {"ScanFiles |pX", "", "scanFiles\t|pX", "Echo x", "echox"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fixture.invoke(text), "Error: unknown function");
  }
  EXPECT_TRUE(received.empty());
}

TEST_F(RunCommandTest, PassesTrimmedArgumentsAndTheReply) {
  EXPECT_EQ(fixture.invoke("  echo   |a1 |b2  "), "got |a1 |b2");
  EXPECT_EQ(fixture.invoke("echo"), "got ");
  EXPECT_EQ(received, (std::vector<std::string>{"|a1 |b2", ""}));
}

TEST_F(RunCommandTest, AFailingCommandRepliesWithAnErrorAndTheHostGoesOn) {
  const std::string reply = fixture.invoke("fail now");
  // rfind with position 0 can match only at the start, which makes it a prefix check.
  EXPECT_EQ(reply.rfind("Error: ", 0), 0u) << reply;
  EXPECT_NE(reply.find("read-only"), std::string::npos) << reply;
  EXPECT_EQ(fixture.invoke("crash").rfind("Error: ", 0), 0u);
  EXPECT_EQ(fixture.invoke("echo still here"), "got still here");
}

TEST_F(RunCommandTest, ASecondCommandOrHandlerOfTheSameNameIsRefused) {
  // The host is already running, so registration happens on its window thread.
  fixture.host().window().run([this] {
    EXPECT_THROW(fixture.host().registerCommand(
                     "echo", [](const std::string&) { return std::string("second"); }),
                 std::logic_error);
    // This first registration must succeed, or the refusal below would prove nothing about
    // duplicates.
    fixture.host().registerHandler(1299, [](const platform::Message&) {});
    EXPECT_THROW(fixture.host().registerHandler(1299, [](const platform::Message&) {}),
                 std::logic_error);
  });
  EXPECT_EQ(fixture.invoke("echo first"), "got first");
}

TEST_F(RunCommandTest, APageFunctionTheProtocolDoesNotListIsReportedAndStillCalled) {
  std::vector<std::string> reported;
  // The setter returns the hook it replaces. That one is put back below, because this lambda
  // refers to a local vector and must not outlive the test.
  const UnknownPageFunctionHook guard = setUnknownPageFunctionHook(
      [&reported](std::string_view function) { reported.emplace_back(function); });
  fixture.host().window().run([this] {
    fixture.host().notifyPage("onDetectBPM", "|b1|i1");
    fixture.host().notifyPage("onDetectTempo", "|b1|i1");
  });
  setUnknownPageFunctionHook(guard);
  EXPECT_EQ(reported, std::vector<std::string>{"onDetectTempo"});
  EXPECT_EQ(fixture.calls(),
            (std::vector<test::PageCall>{{"onDetectBPM", "|b1|i1"}, {"onDetectTempo", "|b1|i1"}}));
}

// Every test program links a guard that fails the test calling a page function the protocol
// document does not list; if its installation were lost, misnamed notifications would pass silently.
TEST(UnknownPageFunctionGuard, FailsTheTestThatCallsAnUnlistedPageFunction) {
  test::HostFixture fixture;
  // The macro passes only if the call produces one non-fatal failure containing this text, and it
  // sees failures raised on this thread only.
  EXPECT_NONFATAL_FAILURE(fixture.host().notifyPage("onNoSuchPageFunction", "x"),
                          "a page function that docs/protocol.md does not list");
}

}  // namespace
}  // namespace pulsewright::core
