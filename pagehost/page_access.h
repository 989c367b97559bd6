#pragma once
// Who may talk to the page host: the rules that keep other web pages, other users' programs and
// DNS-rebinding tricks away from a server on the loopback network.
//
// A secret made at start rides in the page address that the program opens. The first request
// that carries it gets a cookie (HttpOnly, SameSite=Strict) holding the same secret; every other
// request, and the WebSocket upgrade, must carry the cookie (or the secret itself). Requests must
// name this server in Host, and the upgrade must come from a page of this server (Origin).
//
// Thread-safe: immutable once made.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pulsewright::pagehost {

// 32 lower-case hexadecimal digits from the kernel's random source. Throws when none can be had.
std::string makeSecret();

// Compares two secrets in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

// The value of the cookie called name in a Cookie header, if it is there.
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);
// The value of a parameter of a URL query ("a=1&b=2", without "?"), percent-decoded.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

// True for addresses of the loopback network (127.0.0.0/8, ::1, localhost).
bool isLoopbackAddress(std::string_view address);

class AccessRules {
 public:
  AccessRules(const std::string& address, unsigned short port, std::string secret);

  const std::string& secret() const { return secret_; }
  // The cookie's name carries the port: cookies are shared by every port of a host, and two
  // instances on two data folders must not overwrite each other's.
  const std::string& cookieName() const { return cookieName_; }
  std::string setCookieHeader() const;

  // Host header: the server's own address or localhost, with its port.
  bool hostAllowed(std::string_view host) const;
  // Origin header of a WebSocket upgrade: "http://" and an allowed host.
  bool originAllowed(std::string_view origin) const;
  // True when the Cookie header or the query carries the secret.
  bool authorised(std::string_view cookieHeader, std::string_view query) const;
  bool queryCarriesSecret(std::string_view query) const;

  // The host names (with port) the server answers to, for its content security policy.
  const std::vector<std::string>& hosts() const { return hosts_; }

 private:
  std::string secret_;
  std::string cookieName_;
  std::vector<std::string> hosts_;  // lower case, "name:port"
};

}  // namespace pulsewright::pagehost
