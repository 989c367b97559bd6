/*
 * Decides from a request's Host, Origin, Cookie and query text whether the page host may answer
 * it. AccessRules fixes the secret, the cookie name and the list of accepted hosts when it is
 * made; its checks then compare header text with these, after lower-casing and trimming hosts and
 * origins. The free functions split the headers and compare secrets, and their results are copies
 * that do not depend on the header's memory.
 */
#include "pagehost/page_access.h"

#include <algorithm>
#include <array>

#include "pagehost/page_files.h"
#include "platform/random_bytes.h"

namespace pulsewright::pagehost {
namespace {

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string makeSecret() {
  std::array<unsigned char, 16> bytes{};
  platform::fillRandomBytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (const unsigned char byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xF];
  }
  return secret;
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the full length with no early exit, so the time does not tell
  // how many leading characters matched.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name) {
  while (!cookieHeader.empty()) {
    const std::size_t end = std::min(cookieHeader.find(';'), cookieHeader.size());
    const std::string_view pair = trim(cookieHeader.substr(0, end));
    cookieHeader.remove_prefix(std::min(end + 1, cookieHeader.size()));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    // The first cookie with the name wins, and names are compared with case. Pairs without "=" are
    // passed over.
    if (trim(pair.substr(0, equals)) == name) {
      std::string_view value = trim(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    const std::size_t equals = pair.find('=');
    // Without "=", equals is npos and substr yields the whole pair, so a bare "token" counts as
    // present with an empty value. A value with a broken percent escape reads as absent.
    const std::string_view key = pair.substr(0, equals);
    if (key != name) continue;
    if (equals == std::string_view::npos) return std::string();
    return percentDecode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

bool isLoopbackAddress(std::string_view address) {
  if (address == "::1" || lower(address) == "localhost") return true;
  if (address.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (const char c : address) {
    // Only digits and dots may follow, so a host name such as "127.example.com" is refused.
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

AccessRules::AccessRules(const std::string& address, unsigned short port, std::string secret)
    : secret_(std::move(secret)),
      cookieName_("pulsewright_" + std::to_string(port)) {
  const std::string suffix = ":" + std::to_string(port);
  // A colon marks an IPv6 address, which Host and Origin write in brackets: "::1" with port 8080
  // becomes "[::1]:8080".
  const std::string host =
      address.find(':') != std::string::npos ? "[" + address + "]" : lower(address);
  hosts_.push_back(host + suffix);
  if (host != "localhost") hosts_.push_back("localhost" + suffix);
}

std::string AccessRules::setCookieHeader() const {
  // With no Expires or Max-Age it is a session cookie, and the value needs no quoting as long as
  // the secret is plain hexadecimal.
  return cookieName_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool AccessRules::hostAllowed(std::string_view host) const {
  const std::string wanted = lower(trim(host));
  return std::find(hosts_.begin(), hosts_.end(), wanted) != hosts_.end();
}

bool AccessRules::originAllowed(std::string_view origin) const {
  const std::string wanted = lower(trim(origin));
  return std::any_of(hosts_.begin(), hosts_.end(),
                     [&](const std::string& host) { return wanted == "http://" + host; });
}

bool AccessRules::queryCarriesSecret(std::string_view query) const {
  const std::optional<std::string> token = queryValue(query, "token");
  return token && sameSecret(*token, secret_);
}

bool AccessRules::authorised(std::string_view cookieHeader, std::string_view query) const {
  const std::optional<std::string> cookie = cookieValue(cookieHeader, cookieName_);
  // A cookie that does not match is no refusal yet: one left from an earlier run on the same port
  // must not block a page address that carries the current secret.
  if (cookie && sameSecret(*cookie, secret_)) return true;
  return queryCarriesSecret(query);
}

}  // namespace pulsewright::pagehost
