/*
 * Reads, sets or deletes one value in a JSON document by a dotted path, and prints values as
 * compact JSON. WalkJson splits the path at the dots, has checkArrayIndexKey parse each component,
 * and moves a pointer down the caller's document, so that changes happen in place. There are two
 * kinds of failure: a badly written component ends the process, whereas a path that does not fit
 * the document comes back as an error.
 */
#include "utils/walk_json.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "fatal/fatal.h"
#include "platform/format.h"
#include "platform/compact_json.h"
#include "fatal/printers.h"

namespace utils {

namespace {

[[noreturn]] void malformed(std::string_view format, const std::string& text) {
  fatal::PrintError(format, text);
  fatal::Exit(1);
}

// Gives at least one part, empty for an empty path. Neighbouring dots give empty parts too, so
// "a..b" has three.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    if (dot == std::string::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// A decimal integer with an optional sign, all of the text.
bool parseIndex(const std::string& text, int64_t& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // One sign has been taken off already; a second one, as in "+-5", is refused.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return false;
  uint64_t magnitude = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
  if (negative) {
    // The magnitude may be 2^63 here, one more than for positive numbers; the unsigned subtraction
    // below then yields INT64_MIN without signed overflow.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    out = magnitude == 0 ? 0 : static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

platform::Error fail(std::string message) { return platform::Error{std::move(message), {}}; }

// Expects a scalar other than null; WalkJson has already reported null members as missing.
const char* scalarKind(const nlohmann::json& v) {
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  return "string";
}

}  // namespace

std::pair<std::string, int64_t> checkArrayIndexKey(const std::string& component) {
  auto opens = std::count(component.begin(), component.end(), '[');
  auto closes = std::count(component.begin(), component.end(), ']');
  if (opens == 0 && closes == 0) return {component, -1};
  if (opens > 1 || closes > 1 || opens != closes) malformed("Malformed key component: %s\n", component);
  size_t open = component.find('[');
  size_t close = component.find(']');
  // There must be a name before the bracket and nothing after it: "[2]", "a]2[" and "a[2]x" all
  // end here, while "tables[2]" gives "tables" and 2.
  if (open == 0 || close < open || close != component.size() - 1)
    malformed("Malformed array index component: %s\n", component);
  std::string text = component.substr(open + 1, close - open - 1);
  int64_t index = 0;
  // Negative indexes are refused, which leaves -1 free to mean that there is none.
  if (!parseIndex(text, index) || index < 0) malformed("Malformed array index: '%s'\n", text);
  return {component.substr(0, open), index};
}

platform::Result<nlohmann::json> WalkJson(nlohmann::json& document, const std::string& path,
                                          const std::string& operation, const nlohmann::json& value) {
  if (!document.is_object()) return fail("The environment parameters are not a JSON object");
  std::vector<std::string> components = splitPath(path);
  nlohmann::json* current = &document;
  bool denyContinue = false;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    bool last = i + 1 == components.size();
    if (denyContinue) return fail("No such key: " + component);
    auto [name, index] = checkArrayIndexKey(component);

    // Handled before the lookup, because the member need not exist yet. An existing one is
    // replaced, whatever its type.
    if (last && index < 0 && operation == "set") {
      (*current)[name] = value;
      return nlohmann::json();
    }
    if (last && index < 0 && operation == "delete") {
      // Erasing a name that is absent does nothing and still counts as success.
      current->erase(name);
      return nlohmann::json();
    }

    auto member = current->find(name);
    // A member holding null is treated as missing, even for "get".
    if (member == current->end() || member->is_null()) return fail("No such key: " + component);
    nlohmann::json& found = *member;

    if (found.is_object()) {
      if (index >= 0) return fail("Cannot index through object " + name);
      if (last) return found;
      current = &found;
      continue;
    }
    if (!found.is_array()) {
      if (index >= 0) return fail(std::string("Cannot index through ") + scalarKind(found) + " " + name);
      if (last) return found;
      // A scalar has nothing below it. The error is left to the next round, so that it names the
      // component that could not be found.
      denyContinue = true;
      continue;
    }

    // A list.
    if (index < 0) {
      if (last) return found;
      return fail("Need element index for " + name);
    }
    // The index is not negative here, so the cast keeps its value. An index equal to the size is
    // refused as well, so "set" cannot append to a list.
    if (static_cast<uint64_t>(index) >= found.size())
      return fail(platform::Sprintf("Element %s[%d] exceeds array length", name, index));
    if (last) {
      if (operation == "set") {
        found[static_cast<size_t>(index)] = value;
        return nlohmann::json();
      }
      if (operation == "delete") {
        std::printf("deleting element at %lld\n", static_cast<long long>(index));
        found.erase(static_cast<size_t>(index));
        return nlohmann::json();
      }
      return found[static_cast<size_t>(index)];
    }
    nlohmann::json& element = found[static_cast<size_t>(index)];
    // Each component begins with a member name, so the walk can go on only through an object; a
    // list directly inside a list cannot be passed.
    if (!element.is_object())
      return fail(platform::Sprintf("Element %s[%d] is not an object", name, index));
    current = &element;
  }
  return nlohmann::json();
}

void PrintAsJson(const nlohmann::json& value) {
  platform::Result<std::string> text = platform::CompactJson(value);
  if (!text) fatal::Fail("%s\n", text.error().message);
  // Written by length and not as a format, so percent signs in the JSON come out unchanged.
  std::fwrite(text->data(), 1, text->size(), stdout);
}

}  // namespace utils
