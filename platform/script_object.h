#pragma once
// What the page reaches as window.external: an object with numbered members, looked up by name
// and called with a set of call kinds. The page host (or a console) drives it on the window
// thread.

#include <string>
#include <vector>

namespace pulsewright::platform {

struct ScriptValue {
  enum class Type { empty, boolean, text } type = Type::empty;
  bool boolean = false;
  std::string text;

  static ScriptValue ofBool(bool value) { return {Type::boolean, value, {}}; }
  static ScriptValue ofText(std::string value) { return {Type::text, false, std::move(value)}; }
  bool operator==(const ScriptValue&) const = default;
};

// Call kinds; a caller may combine method and property read.
enum CallKind : unsigned {
  kCallMethod = 1,
  kCallPropertyGet = 2,
  kCallPropertyPut = 4,
  kCallPropertyPutRef = 8,
};

class ScriptObject {
 public:
  virtual ~ScriptObject() = default;
  // Fills ids with the member number of each name, -1 for a name that is not a member. Returns
  // false (the unknown-name error) when any name was unknown, after filling every number.
  virtual bool lookupNames(const std::vector<std::string>& names, std::vector<int>& ids) = 0;
  // Calls a member. Never fails: unknown numbers do nothing. result may be null.
  virtual void invoke(int member, unsigned kinds, const std::vector<ScriptValue>& arguments,
                      ScriptValue* result) = 0;
};

}  // namespace pulsewright::platform
