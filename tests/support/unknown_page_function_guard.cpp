// Linked into every test program: a call of a page function that docs/protocol.md does not list
// fails the test that made it (the program itself only logs the error).

#include <gtest/gtest.h>

#include <string>

#include "core/host.h"

namespace {

const bool installed = [] {
  pulsewright::core::setUnknownPageFunctionHook([](std::string_view function) {
    ADD_FAILURE() << "the host called " << function
                  << ", a page function that docs/protocol.md does not list";
  });
  return true;
}();

}  // namespace
