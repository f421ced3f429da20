// Decodes every yaml-test-suite case that has a JSON form and compares the
// first document with that JSON.
#include <gtest/gtest.h>

#include "suite_cases.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "yamlcore/yaml.h"

namespace yamlcore {
namespace {

// Cases whose decoded value differs from the suite's JSON, each with the
// rule that makes the difference.
// Those marked reading: are where the reader, scanner or parser refuses or
// reads the text otherwise.
const std::map<std::string, std::string> kExpectedDifferences = {
    {"27NA", "reading: a %YAML directive other than 1.1 is an incompatible document"},
    {"2LFX", "reading: a directive other than %YAML and %TAG is an error, never skipped"},
    {"2SXE", "reading: anchor and alias names are ASCII letters, digits, '_' and '-' only"},
    {"4MUZ/0", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"4MUZ/2", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"58MP", "reading: inside a flow collection ':' is always a value indicator and never starts a plain scalar, and a flow sequence entry cannot start with ':'"},
    {"5MUD", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"5T43", "reading: inside a flow collection ':' is always a value indicator and never starts a plain scalar, and a flow sequence entry cannot start with ':'"},
    {"652Z", "reading: inside a flow collection '?' is always a key indicator and ends a plain scalar"},
    {"6BCT", "reading: a tab is not skipped where a simple key may start (line start, after '-')"},
    {"6CA3", "reading: a tab is not skipped where a simple key may start (line start, after '-')"},
    {"6LVF", "reading: a directive other than %YAML and %TAG is an error, never skipped"},
    {"8XYN", "reading: anchor and alias names are ASCII letters, digits, '_' and '-' only"},
    {"96NN/0", "reading: a tab in a block scalar's indentation fails, also on its leading empty lines"},
    {"9SA2", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"A2M4", "reading: a tab is not skipped where a simple key may start (line start, after '-')"},
    {"BEC7", "reading: a %YAML directive other than 1.1 is an incompatible document"},
    {"DBG4", "reading: inside a flow collection ':' is always a value indicator and never starts a plain scalar, and a flow sequence entry cannot start with ':'"},
    {"DK3J", "reading: a block scalar is indented at least one column, also at the top level"},
    {"DK95/0", "reading: a tab is not skipped where a simple key may start (line start, after '-')"},
    {"DK95/3", "reading: a tab is not skipped where a simple key may start (line start, after '-')"},
    {"DK95/4", "reading: a tab in the indentation of a plain scalar's continuation line fails"},
    {"DK95/7", "reading: a %YAML directive other than 1.1 is an incompatible document"},
    {"FP8R", "reading: a block scalar is indented at least one column, also at the top level"},
    {"HM87/0", "reading: inside a flow collection ':' is always a value indicator and never starts a plain scalar, and a flow sequence entry cannot start with ':'"},
    {"HM87/1", "reading: inside a flow collection '?' is always a key indicator and ends a plain scalar"},
    {"HWV9", "reading: after '...' a document needs '---'; a leading '...' opens an implicit document"},
    {"JR7V", "reading: inside a flow collection '?' is always a key indicator and ends a plain scalar"},
    {"K3WX", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"L24T/1", "reading: a block scalar's last line without a line break keeps no line break"},
    {"NJ66", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"Q5MG", "reading: a tab is not skipped where a simple key may start (line start, after '-')"},
    {"QT73", "reading: after '...' a document needs '---'; a leading '...' opens an implicit document"},
    {"R4YG", "reading: a tab in a block scalar's indentation fails, also on its leading empty lines"},
    {"RTP8", "reading: a %YAML directive other than 1.1 is an incompatible document"},
    {"UT92", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"VJP3/1", "reading: a simple key ends on the line where it starts, in flow collections too"},
    {"W4TN", "reading: a %YAML directive other than 1.1 is an incompatible document"},
    {"W5VH", "reading: anchor and alias names are ASCII letters, digits, '_' and '-' only"},
    {"WZ62", "reading: a comma belongs to a tag, in flow collections too"},
    {"Y2GN", "reading: anchor and alias names are ASCII letters, digits, '_' and '-' only"},
    {"Y79Y/1", "reading: a tab in a block scalar's indentation fails, also on its leading empty lines"},
    {"Y79Y/10", "reading: a tab is not skipped where a simple key may start (line start, after '-')"},
    {"565N", "a !!binary scalar decodes to its bytes, not to its base64 text"},
    {"S4JQ", "a plain scalar under the bare tag ! is resolved like an untagged one (12 is an integer)"},
    {"UGM3", "a plain date resolves to a timestamp, not to a string"},
};

// A suite case reduced to what the comparison needs, with the JSON already parsed.
struct jsonCase {
  std::string id, yaml;
  nlohmann::json want;
};

std::vector<jsonCase> loadJSONCases() {
  std::vector<jsonCase> cases;
  for (const auto& c : suitecases::LoadSuiteCases()) {
    // Cases without JSON have nothing to compare with, and those marked fail have no value to
    // decode.
    if (!c.json || c.fail) continue;
    jsonCase jc;
    jc.id = c.id;
    jc.yaml = c.yaml;
    // the JSON of a stream holds one value per document: take the first
    std::istringstream js(*c.json);
    // Skipping white space first lets peek tell an empty or blank text from one that holds a
    // value; handed to the JSON reader, a blank text would throw.
    js >> std::ws;
    // A stream without a document has empty JSON, and its expected value is null. Otherwise the
    // stream operator reads one value and stops, where parse would reject the values of further
    // documents.
    if (js.peek() == EOF) jc.want = nullptr;
    else js >> jc.want;
    cases.push_back(std::move(jc));
  }
  return cases;
}

// Walks both trees together, led by the type on the JSON side. On a mismatch, why describes the
// innermost pair that differs and not the whole document; on a match it is left untouched.
bool equalJSON(const Value& v, const nlohmann::json& j, std::string& why) {
  // Returns false so that a check can end in "|| mismatch(...)" and record the reason in the same
  // expression.
  auto mismatch = [&](const std::string& what) {
    why = what + ": got " + v.GoString() + ", want " + j.dump();
    return false;
  };
  switch (j.type()) {
    // The types must agree as well as the contents: the text "null" or an empty text does not pass
    // for a null, nor the text "true" for a bool.
    case nlohmann::json::value_t::null: return v.IsNull() || mismatch("null");
    case nlohmann::json::value_t::boolean: return (v.IsBool() && v.AsBool() == j.get<bool>()) || mismatch("bool");
    case nlohmann::json::value_t::string: return (v.IsString() && v.AsString() == j.get<std::string>()) || mismatch("string");
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // The three JSON number types share one comparison as doubles, because the suite's JSON and
    // the decoder may choose different types for the same number: an integer 1 equals 1.0.
    case nlohmann::json::value_t::number_float: {
      double want = j.get<double>();
      // Left without a value here because each branch below either sets it or returns.
      double got;
      if (v.IsInt()) got = double(v.AsInt());
      else if (v.IsUint()) got = double(v.AsUint());
      else if (v.IsFloat()) got = v.AsFloat();
      else return mismatch("number");
      return got == want || mismatch("number");
    }
    case nlohmann::json::value_t::array: {
      // Comparing sizes first keeps the index within both lists and reports missing or extra
      // entries as a mismatch of the list itself.
      if (!v.IsList() || v.AsList().size() != j.size()) return mismatch("list");
      for (size_t i = 0; i < j.size(); ++i)
        if (!equalJSON(v.AsList()[i], j[i], why)) return false;
      return true;
    }
    case nlohmann::json::value_t::object: {
      // With equal sizes, finding each of the JSON's distinct keys in the map also proves that the
      // map has no others, so one direction of lookup is enough.
      if (!v.IsMap() || v.AsMap().size() != j.size()) return mismatch("map");
      for (const auto& [k, jv] : j.items()) {
        // Looked up by key, so the order of entries plays no part.
        auto it = v.AsMap().find(k);
        if (it == v.AsMap().end()) return mismatch("key " + k);
        if (!equalJSON(it->second, jv, why)) return false;
      }
      return true;
    }
    // Reached by the library's remaining types, binary and discarded, which have no counterpart
    // here.
    default: return mismatch("kind");
  }
}

// Holds the list of differences to account in both directions: a case that differs must be listed,
// and a listed case must still differ. A change in the scanner, parser or resolver therefore shows
// up here whether it breaks a case or mends one.
TEST(SuiteDecode, FirstDocumentEqualsJSON) {
  auto cases = loadJSONCases();
  // Catches a data directory that yields too few cases, where the loop below would have little to
  // check.
  ASSERT_GT(cases.size(), 200u);
  int passed = 0;
  // Collects the ids of all cases that differ, listed or not, for the check after the loop.
  std::set<std::string> differing;
  for (const auto& c : cases) {
    Value v;
    platform::Status st = Unmarshal(c.yaml, &v);
    std::string why;
    // A text that does not decode is not compared; its error message becomes the reason below.
    // Refused and differently read texts thus count alike as differences.
    bool ok = st.ok() && equalJSON(v, c.want, why);
    if (!st.ok()) why = st.error().message;
    if (ok) {
      ++passed;
      // EXPECT rather than ASSERT, so that one run reports all the entries to drop.
      EXPECT_EQ(kExpectedDifferences.count(c.id), 0u) << c.id << " decodes as the JSON now: drop it from the list";
      continue;
    }
    differing.insert(c.id);
    // A listed case passes quietly whatever its difference is: the rule in the list is a note for
    // the reader and is not checked against why.
    if (!kExpectedDifferences.count(c.id))
      ADD_FAILURE() << c.id << ": " << why << "\n--- yaml\n" << c.yaml << "--- json\n" << c.want.dump();
  }
  // A listed case that now matches is reported a second time here. An id that the suite no longer
  // has, or that was mistyped in the list, is found by this loop alone, since no case in the loop
  // above carries it.
  for (const auto& [id, rule] : kExpectedDifferences) EXPECT_TRUE(differing.count(id)) << id << " is listed but not met";
  std::cout << "suite decode: " << passed << " of " << cases.size() << " cases equal their JSON\n";
}

}  // namespace
}  // namespace yamlcore
