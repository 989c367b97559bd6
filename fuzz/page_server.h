#pragma once
// A running page host for the fuzz targets that talk to it over real sockets: the real server on
// a free loopback port, the real window thread, a page folder in the scratch folder and a
// window.external with two members ("Echo" gives back its first argument, "Flag" gives true).
// Made once per process and stopped at exit.

#include <string>

namespace pulsewright::fuzz {

struct PageServer {
  unsigned short port = 0;
  std::string secret;    // the token of the page address
  std::string cookie;    // "name=secret", as the browser would send it
  std::string hostPort;  // "127.0.0.1:PORT"
};

const PageServer& pageServer();

// Replaces every "@HOST@" with the server's host and port, "@TOKEN@" with the secret and
// "@COOKIE@" with the cookie, so that seed inputs pass the access rules and reach the handlers.
std::string withServerValues(std::string text);

}  // namespace pulsewright::fuzz
