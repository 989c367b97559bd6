/*
 * Checks, without a socket, the rules that decide whether a request may reach the page host. The
 * helpers come first: making and comparing secrets, picking one value out of a cookie header or a
 * query string, and telling loopback addresses from others. AccessRules then puts such checks
 * together for one address, port and secret. The tests share no state, so their order does not
 * matter, and the table loops use SCOPED_TRACE so that a failure names its input.
 */
#include "pagehost/page_access.h"

#include <gtest/gtest.h>

#include <set>

namespace pulsewright::pagehost {
namespace {

TEST(Secret, Is32LowerCaseHexDigitsAndNewEachTime) {
  std::set<std::string> seen;
  // Thirty-two hex digits hold 128 bits, so 50 random values practically never collide; a set
  // smaller than 50 means the generator repeats itself.
  for (int i = 0; i < 50; ++i) {
    const std::string secret = makeSecret();
    ASSERT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Secret, ComparesWhole) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abc", "abd"));
  // A comparison that stopped at the end of the shorter text would accept a prefix here.
  EXPECT_FALSE(sameSecret("abc", "ab"));
  EXPECT_FALSE(sameSecret("", "a"));
}

TEST(CookieValue, FindsTheNamedCookie) {
  EXPECT_EQ(cookieValue("a=1; pulsewright_80=xyz; b=2", "pulsewright_80"), "xyz");
  EXPECT_EQ(cookieValue("pulsewright_80=\"xyz\"", "pulsewright_80"), "xyz");
  // Browsers do not keep cookies apart by port, so a name that merely begins or ends like the
  // wanted one must not match.
  EXPECT_EQ(cookieValue("pulsewright_8080=xyz", "pulsewright_80"), std::nullopt);
  EXPECT_EQ(cookieValue("xpulsewright_80=xyz", "pulsewright_80"), std::nullopt);
  EXPECT_EQ(cookieValue("", "a"), std::nullopt);
  EXPECT_EQ(cookieValue(";;a", "a"), std::nullopt);
}

TEST(QueryValue, FindsAndDecodesTheParameter) {
  EXPECT_EQ(queryValue("token=abc", "token"), "abc");
  // %62 is the letter b, so a%62c decodes to abc.
  EXPECT_EQ(queryValue("x=1&token=a%62c&y", "token"), "abc");
  EXPECT_EQ(queryValue("xtoken=abc", "token"), std::nullopt);
  EXPECT_EQ(queryValue("token", "token"), "");
  EXPECT_EQ(queryValue("token=%zz", "token"), std::nullopt);
}

TEST(Loopback, OnlyLoopbackAddressesCount) {
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "LOCALHOST"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(isLoopbackAddress(address));
  }
  for (const char* address : {"0.0.0.0", "192.168.1.2", "10.0.0.1", "127.0.0", "127.0.0.1.5",
                              "128.0.0.1", "::", "example.org", "127.0.0.x"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(isLoopbackAddress(address));
  }
}

TEST(AccessRules, HostAndOriginMustNameThisServer) {
  const AccessRules rules("127.0.0.1", 4567, "s3cret");
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case hosts[] = {
      {"127.0.0.1:4567", true},
      {"localhost:4567", true},
      {"LocalHost:4567", true},
      {"127.0.0.1", false},
      {"127.0.0.1:4568", false},
      {"evil.example:4567", false},
      {"", false},
      {"127.0.0.1:4567.evil.example", false},
  };
  for (const Case& c : hosts) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(rules.hostAllowed(c.host), c.allowed);
  }
  // Case is used again with host holding an origin: scheme, host and port without a path, so even
  // a trailing slash is refused.
  const Case origins[] = {
      {"http://127.0.0.1:4567", true},
      {"http://localhost:4567", true},
      {"https://127.0.0.1:4567", false},
      {"http://127.0.0.1:4568", false},
      {"http://evil.example", false},
      {"null", false},
      {"", false},
      {"http://127.0.0.1:4567/", false},
  };
  for (const Case& c : origins) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(rules.originAllowed(c.host), c.allowed);
  }
}

TEST(AccessRules, TheSecretComesInTheCookieOrTheQuery) {
  const AccessRules rules("127.0.0.1", 4567, "s3cret");
  EXPECT_EQ(rules.cookieName(), "pulsewright_4567");
  EXPECT_TRUE(rules.authorised("pulsewright_4567=s3cret", ""));
  EXPECT_TRUE(rules.authorised("", "token=s3cret"));
  EXPECT_FALSE(rules.authorised("pulsewright_4567=s3cre", ""));
  EXPECT_FALSE(rules.authorised("pulsewright_4568=s3cret", ""));
  // The secret is compared with regard to case, unlike the host name above.
  EXPECT_FALSE(rules.authorised("", "token=S3CRET"));
  EXPECT_FALSE(rules.authorised("", ""));
  const std::string header = rules.setCookieHeader();
  EXPECT_NE(header.find("pulsewright_4567=s3cret"), std::string::npos);
  EXPECT_NE(header.find("HttpOnly"), std::string::npos);
  EXPECT_NE(header.find("SameSite=Strict"), std::string::npos);
}

}  // namespace
}  // namespace pulsewright::pagehost
