// The resolver: what a scalar's text means, and the tag forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/hot.h"
#include "yamlcore/value.h"

namespace yamlcore {

inline constexpr std::string_view longTagPrefix = "tag:yaml.org,2002:";

inline constexpr std::string_view nullTag = "!!null";
inline constexpr std::string_view boolTag = "!!bool";
inline constexpr std::string_view strTag = "!!str";
inline constexpr std::string_view intTag = "!!int";
inline constexpr std::string_view floatTag = "!!float";
inline constexpr std::string_view timestampTag = "!!timestamp";
inline constexpr std::string_view seqTag = "!!seq";
inline constexpr std::string_view mapTag = "!!map";
inline constexpr std::string_view binaryTag = "!!binary";
inline constexpr std::string_view mergeTag = "!!merge";

struct resolved {
  std::string tag;  // short form
  Value value;
};

// The tag and value of a scalar; raises "cannot decode ..." when an explicit
// standard tag does not fit the text.
resolved resolve(std::string_view tag, std::string_view in);

// resolve("", in).tag, without making the value: most plain text is a
// string, told by its first character.
std::string resolvedTag(std::string_view in);
// The same as one of the tag constants above, or a text of the tables
// here, which live as long as the program.
std::string_view resolvedTagView(std::string_view in);
// Whether a tag resolvedTagView gave is `known`, one of the constants:
// most often it is that very constant, told without comparing texts.
[[gnu::flatten]] PLATFORM_HOT inline bool sameTag(std::string_view got, std::string_view known) {
  return (got.data() == known.data() && got.size() == known.size()) || got == known;
}
// The same into `out`, reusing its storage.
void resolvedTagInto(std::string& out, std::string_view in);

std::string shortTag(std::string_view tag);
std::string longTag(std::string_view tag);
bool resolvableTag(std::string_view tag);

// A point in time in one of the four accepted layouts.
std::optional<Time> parseTimestamp(std::string_view s);

// Standard base64, cut into lines of 70 with a line feed after each when the
// encoding is 70 characters or longer.
std::string encodeBase64(std::string_view s);
// Standard base64 with "=" completion; line feeds and carriage returns are
// skipped.
std::optional<std::string> decodeBase64(std::string_view s);

// The three patterns, matched against the whole text.
struct pattern {
  bool (*match)(std::string_view);
  bool MatchString(std::string_view s) const { return match(s); }
};
// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
extern const pattern yamlStyleFloat;
// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
extern const pattern base60float;
// ^dddd-dd-dd (anything may follow), or a text ending in a date-time
extern const pattern date;

// Whether a YAML 1.1 reader (as the tools that read the program's files
// are) takes this plain text for something other than text: a boolean of
// any spelling (y, n, yes, no, on, off, true, false, in any case), a null,
// an integer or float of that version's forms (leading zeros, 0b and 0x,
// "_" between digits, base 60, ".inf" and ".nan"), the merge key "<<" or the
// value key "=". Timestamps are the `date` pattern's.
bool readAsOtherTypeByYAML11(std::string_view s);

// Readers the decoder shares: the number forms the resolver accepts.
bool parseYAMLInt(std::string_view s, int64_t& out);
bool parseYAMLUint(std::string_view s, uint64_t& out);
bool parseYAMLFloat(std::string_view s, double& out);

}  // namespace yamlcore
