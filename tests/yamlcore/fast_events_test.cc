// The fast event source against the parser: for any text it either declines
// or gives the parser's events, and the event decoder the same value.
#include "build_paths.h"
#include "yamlcore/fast_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fast_events_compare.h"
#include "sam_template.h"
#include "suite_cases.h"
#include "yamlcore/decode_events.h"
#include "yamlcore/yaml.h"
#include "yamlcore/yamlh.h"

namespace {

using namespace yamlcore;

using fastcompare::describe;
using fastcompare::fastEventsOf;
using fastcompare::parserEvents;

// One event to a line, indented by two blanks so that a list stands out under its "fast:" or
// "parser:" heading in a failure.
std::string show(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += "  " + e + "\n";
  return s;
}

// Whether the fast source took the text; a failure when it gave other events
// than the parser, or decodeEvents another value than the parser's way.
bool checkSame(const std::string& in, const std::string& what) {
  // Empty when the source declined the text. That is an allowed outcome here, so the callers that
  // insist on the fast path test the return value themselves.
  std::optional<std::vector<std::string>> fast = fastEventsOf(in);
  // Comparing the optionals also compares the declining: a lean run that gives up where the plain
  // one goes on, or the reverse, fails here as well as one with another text in an event.
  if (fast != fastcompare::leanEventsOf(in)) ADD_FAILURE() << what << ": the lean texts differ from the events' for\n" << in;
  if (fast) {
    // The parser's events matter only for text the fast source took. A declined text goes straight
    // on to the decoders below.
    std::optional<std::vector<std::string>> full = parserEvents(in);
    if (!full) {
      ADD_FAILURE() << what << ": the fast source took text the parser rejects:\n" << in.substr(0, 2000);
      return true;
    }
    if (*fast != *full) {
      // Ends at the first pair that differs, or at the shorter list's length when one list is the
      // start of the other.
      size_t i = 0;
      while (i < fast->size() && i < full->size() && (*fast)[i] == (*full)[i]) ++i;
      // Up to three events before the difference and three from it on: for i = 5 that is events 2
      // to 7. The test for i > 3 keeps the unsigned i - 3 from wrapping near the start, and since
      // i never passes either list's end, the range is valid for both.
      auto around = [i](const std::vector<std::string>& v) {
        std::vector<std::string> w(v.begin() + static_cast<long>(i > 3 ? i - 3 : 0),
                                   v.begin() + static_cast<long>(std::min(v.size(), i + 3)));
        return show(w);
      };
      ADD_FAILURE() << what << ": events differ at event " << i << " for\n"
                    << in.substr(0, 2000) << "\nfast:\n" << around(*fast) << "parser:\n" << around(*full);
      return true;
    }
  }
  // Run for declined text too, so each text that gets this far must be decoded, or refused, alike
  // by both ways.
  Events a = decodeEvents(in), b = decodeEventsFully(in);
  // The order matters: once the first test has found both full or both empty, a full a means that
  // b can be dereferenced too.
  if (a.has_value() != b.has_value() || (a && !(*a == *b)))
    ADD_FAILURE() << what << ": decodeEvents differs from the parser's way for\n" << in;
  // Both ways have to justify a refusal. A result with a value, or one that only asks for the
  // tree, passes at once; a claim of invalid or empty text is held against what the node tree does
  // with it.
  for (const Events* e : {&a, &b})
    if (const char* wrong = fastcompare::wrongDecline(in, *e)) ADD_FAILURE() << what << ": " << wrong << " for\n" << in;
  // Aliases are resolved without the tree: what it gives, they give.
  if (a && in.find('*') != std::string::npos) {
    // The star may as well stand in a quoted scalar or a comment; then this is merely one more
    // comparison with the tree, which has to hold anyway.
    Node n;
    Value tree;
    if (!Unmarshal(in, &n).ok() || !n.Decode(&tree).ok() || !(tree == *a))
      ADD_FAILURE() << what << ": decodeEvents differs from the tree for\n" << in;
  }
  // Says only that the fast source took the text, not that the checks held. Those are recorded as
  // test failures on the way, so a caller may ignore the result when either path will do.
  return fast.has_value();
}

// Binary mode keeps CR LF line ends as they are stored. A file that can't be opened reads as empty
// text, which the fast source declines, so a test that demands the fast path fails on a missing
// file.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A template in the shape of the benchmark's, with a few resources.
std::string benchTemplate(int resources) {
  // Counting from 10000 gives each pair its own number, all of the same width up to 89999.
  std::string t = testsupport::kSamTemplateHead;
  for (int i = 0; i < resources; ++i) t += testsupport::SamResourcePair(std::to_string(10000 + i));
  return t;
}

// A template with comments, quoted keys, indentless sequences, empty values
// and the other forms hand-written templates hold.
const char* const kHandTemplate = R"(# A hand-written template
---
AWSTemplateFormatVersion: '2010-09-09'   # quoted date
Description: "Items API: reads \"items\"\tand writes them"
Parameters:
  Stage:
    Type: String
    AllowedValues:
    - dev
    - prod
    Default: dev
Conditions:
  IsProd: !Equals
    - !Ref Stage
    - prod
Globals:
  Function:
    Runtime: python3.12
    Tags: {}
    Layers: []
Resources:
  "Quoted Key":
    Type: AWS::SNS::Topic
  Api:
    Type: AWS::Serverless::HttpApi
    Properties:
      CorsConfiguration:
        AllowOrigins: ['*', 'https://a.example']
        AllowMethods: [GET, POST, ]
      Empty:
      Null: ~
  Policy:
    Type: AWS::IAM::Policy
    Properties:
      PolicyDocument:
        Statement:
          - Effect: Allow
            Action:
              - s3:GetObject   # trailing comment
              - "s3:PutObject"
            Resource: !Sub arn:aws:s3:::${Bucket}/*
          -
            Effect: Deny
            Action: '*'
            Resource: !Join
              - ''
              - [arn, x]
          - !Ref Other
Outputs:
  Url:
    Value: !Sub https://${Api}.execute-api.${AWS::Region}.amazonaws.com/
    Export:
      Name: !Sub '${AWS::StackName}-Url'
  Weird key with spaces   : value with # inside#not-comment
  "é": ünïcödé  # comment
)";

TEST(FastEvents, TemplatesGoThroughTheFastPath) {
  EXPECT_TRUE(checkSame(benchTemplate(3), "benchmark template"));
  // Cutting off the plain head leaves only the resource pairs, so the same resources can be put
  // behind the head that uses aliases.
  const std::string resources = benchTemplate(3).substr(std::strlen(testsupport::kSamTemplateHead));
  EXPECT_TRUE(checkSame(testsupport::kSamTemplateAliasedHead + resources, "benchmark template with aliases"));
  EXPECT_TRUE(checkSame(kHandTemplate, "hand template"));
  // The same template with a CR put before each LF, so that only the line ends differ from the run
  // above.
  std::string crlf;
  for (const char* c = kHandTemplate; *c; ++c) {
    if (*c == '\n') crlf += '\r';
    crlf += *c;
  }
  EXPECT_TRUE(checkSame(crlf, "hand template with CR LF line ends"));
}

// Each case: the text, and whether the fast source is to take it (when it
// does, its events are the parser's).
TEST(FastEvents, TrickyCases) {
  // A false flag does not mean bad YAML: "a: b\n  c\n" is a valid scalar over two lines, but
  // beyond what the fast source takes. A true flag speaks of the events alone: "a: 1\na: 2\n" is
  // taken with its repeated key, and checkSame then holds decodeEvents to the parser's way on it.
  struct tc {
    const char* yaml;
    bool fast;
  };
  // Many cases come in pairs that differ by one character, such as "a: b: c" and "a: b:c", to pin
  // down where a scalar or key ends. The texts are C strings and so can't hold a NUL byte; the \\0
  // among the escapes is a backslash and a zero for the scanner to decode.
  const tc cases[] = {
      // Plain scalars and what ends them.
      {"a: b: c\n", false},
      {"a: b:c\n", true},
      {"a: b :c\n", true},
      {"a: b:\n", false},
      {"a: b #c\n", true},
      {"a: b#c\n", true},
      {"a: -b\n", true},
      {"a: - b\n", false},
      {"a: -\n", false},
      {"a: ?b\n", true},
      {"a: ? b\n", false},
      {"a: :b\n", true},
      {"-a: 1\n?b: 2\n:c: 3\n", true},
      {"a: x y  z   \n", true},
      {"a: http://x.example:80/p?q=1#f\n", true},
      {"a: b\n  c\n", false},
      {"a: b\n  # c\n", true},
      {"a: b\n# c\n  d\n", false},
      {"a: 'b'\n  c: d\n", false},
      // Keys.
      {"a  : b\n", true},
      {"'a': b\n\"c\" : d\n", true},
      {"'a':b\n", false},
      {"a:b\n", false},
      {"? a\n: b\n", false},
      {"a b c: d\n", true},
      {"a #b: c\n", false},
      {"<<: {a: 1}\n", true},
      {"a: 1\na: 2\n", true},
      {"1: a\ntrue: b\n~: c\n", true},
      // Indentation.
      {"a:\n  b:\n    c: d\n  e: f\ng: h\n", true},
      {"a:\n    b: c\n  d: e\n", false},
      {"a:\n- b\n- c\nd: e\n", true},
      {"a:\n- b: 1\n  c: 2\n- d\n", true},
      {"- a\n-\n- - b\n  - c\n- - - d\n", true},
      {"- !Tag - b\n", false},
      {"- a\n-\n-   b: c\n    d: e\n", true},
      {"-\n  - a\n  -\n", true},
      {"  a: 1\n  b: 2\n", true},
      {"  a: 1\nb: 2\n", false},
      {"a: 1\n- b\n", false},
      {"a:\n  - b\n  c: d\n", false},
      {"a: !Tag\nb: !Tag\n  - c\nd: !Tag\n- e\nf: !Tag\n  g: h\n", true},
      {"- !Tag\n- !Tag\n  a: b\n- !!str\n", true},
      {"- !Tag a: b\n", false},
      // Flow collections.
      {"a: [b, c, ]\n", true},
      {"a: [b, c,, ]\n", false},
      {"a: [, b]\n", false},
      {"a: {b: c, d, e: , f: [], g: {}, }\n", true},
      {"a: [[], {}, [[]]]\n", true},
      {"a: [b: c]\n", false},
      {"a: [b:c, d :e]\n", true},
      {"a: {b:c}\n", true},
      {"a: [b:]\n", false},
      {"a: {\"b\":c, 'd':e}\n", true},
      {"a: [b, c\n  ]\n", true},
      {"a: [b,\nc]\nd: {e: f,\n # g\n  h: i\n}\n", true},
      {"a: [b\nc]\n", false},
      {"a: [b\n  # c\n]\n", true},
      {"a: {b\n: c}\n", false},
      {"a: {\"b\"\n: c}\n", false},
      {"a: [b,\n---\n]\n", false},
      {"a: [b,\n  c]: d\n", false},
      {"a: [!Ref\n  b]\n", false},
      {"a: [b,#c\n]\n", false},
      {"a: [b,\n", false},
      {"a: [b] c\n", false},
      {"a: [b]#c\n", false},
      {"a: [b] #c\n", true},
      {"- [a]: b\n", false},
      {"a: [b]: c\n", false},
      {"a: [b?c]\n", false},
      {"a: [-b, -]\n", true},
      {"a: [- b]\n", false},
      {"a: [!Ref b, !!str 1, !Sub [x, y]]\n", true},
      {"a: [!Ref, b]\n", false},
      // Quoted scalars and escapes.
      {"a: 'it''s'\n", true},
      {"a: ''\nb: \"\"\n", true},
      {"a: 'b\n  c'\n", false},
      {"a: \"\\0\\a\\b\\t\\n\\v\\f\\r\\e\\ \\\"\\/\\\\\\N\\_\\L\\P\"\n", true},
      {"a: \"\\x41\\u00e9\\U0001F600\\ud83d\\ude00\"\n", true},
      {"a: \"\\ud83d\"\n", false},
      {"a: \"\\q\"\n", false},
      {"a: \"b\\\n  c\"\n", false},
      {"a: 'b'c\n", false},
      {"a: \"b\"#c\n", false},
      // Literal and folded scalars.
      {"a: |\n  x\n  y\n\n\nb: >\n  x\n  y\n\n   z\n  w\nc: |-\n  k\n\nd: |+\n  k\n\n\ne: >-\n  p\n    q\n  r\n", true},
      {"a: >+\n  x\n   \n  y\n    \nb: >\n\n  \n  x\n", true},
      {"a: |\n    \n  x\n", false},
      {"- |\n  x\n- >\n  y\n-  |\n   z\n", true},
      {"a: !Sub |\n  x ${y}\n  # not a comment\n", true},
      {"a: |2\n  x\n", false},
      {"a: |-2\n  x\n", false},
      {"a: |\n  x\n b: c\n", false},
      {"a: |\nb: c\n", true},
      {"a: |\n  x", true},
      {"a: |", false},
      {"a: | #c\n  x\n", true},
      {"a: |#c\n  x\n", false},
      {"a: |x\n  x\n", false},
      {"a:\n  - |\n    x\n  - y\n- z\n", false},
      {"a:\n  - |\n    x\n  - y\nz: |\n  x\n\n# c\nb: 1\n", true},
      {"a: |\n  x\n---\n", false},
      {"a: |\n  \xC3\xA9 x\n", true},
      // Tags.
      {"a: !!str 1\nb: !!int \"2\"\nc: !Ref x\nd: !a-b_c y\n", true},
      {"a: !<tag:x> b\n", false},
      {"a: ! b\n", false},
      {"a: !x!y b\n", false},
      // Documents, directives and what the subset leaves to the parser.
      {"---\na: 1\n", true},
      {"--- # c\na: 1\n", true},
      {"--- a: 1\n", false},
      {"a: 1\n---\nb: 2\n", false},
      {"a: 1\n...\n", false},
      {"%YAML 1.1\n---\na: 1\n", false},
      // Anchors and aliases.
      {"a: &x 1\nb: *x\n", true},
      {"a: &x !Ref y\nb: !Ref &z y\nc: [*x, *z]\nd: {e: *x}\n", true},
      {"a: &x\n  b: c\nd: &y\n- e\nf: &z !Tag\n  - g\nh: &e\ni: &q # c\n  j: k\nl: [*x, *y, *z, *e]\n", true},
      {"- &x a\n- *x\n- &y [b, &z c]\n- *z # c\n- &w |\n  t\n", true},
      {"a: &x-1_B {b: &c d}\nb: [*x-1_B,*c]\nc: {d: *c}\n", true},
      {"a: &x 1\n*x : b\n", false},
      {"a: &x 1\nb: *x : c\n", false},
      {"- &x a: b\n", false},
      {"&x a: b\n", false},
      {"a: &x, b\n", false},
      {"a: &x\tb\n", false},
      {"a: &\n", false},
      {"a: *\n", false},
      {"a: *x,\n", false},
      {"a: *x#c\n", false},
      {"a: &x *y\n", false},
      {"a: [&x , b]\n", false},
      {"a: [&x\n  b]\n", false},
      {"a: {*x : b}\n", false},
      {"a: [*x : b]\n", false},
      {"a: &x &y b\n", false},
      {"a: &x - b\n", false},
      {"a:\tb\n", false},
      {"a: b\r\n", true},
      {"a: b \r\nc:\r\n  - 'd'\r\n  - [e]  # f\r\n\r\ng: |\r\n  h\r\n\r\n   i\r\n", true},
      {"a: >-\r\n  b\r\n  c\r\n", true},
      {"a: b\rc: d\n", false},
      {"a: b\r", false},
      {"a: \"b\\\r\n  c\"\r\n", false},
      {"\xEF\xBB\xBF" "a: b\n", false},
      {"a: \xC2\x85\n", false},
      {"a: \xff\n", false},
      {"a: b", true},
      {"a:", true},
      {"", false},
      {"# only a comment\n", false},
      {"a\n", false},
      {"[a, b]\n", true},
      {"{\"a\": [1,\n  2.5, true, null, \"\\u00e9\"],\n \"b\": {}}\n", true},
      {"[\n]\n", true},
      // Tabs: blanks inside flow, and left to the parser elsewhere.
      {"{\n\t\"a\": [1,\n\t\t2],\t\"b\"\t:\t{}\n}\n", true},
      {"a: [b,\n\tc]\n", true},
      {"a: [b\n\t]\n", false},
      {"[b\n\t]\n", true},
      {"[a:\tb]\n", false},
      {"{a:\tb}\n", true},
      {"[-\ta]\n", false},
      {"a: b\tc\n", false},
      {"a: 'b\tc'\nd: \"\\\te\"\n", true},
      {"a: |\n  b\tc\n", true},
      {"a: |\n\tb\n", false},
      {"- \ta\n", false},
      {"-\ta\n", false},
      {"a: b # c\td\n", true},
      {"---\t\na: 1\n", false},
      {"[a,\n---\t\n]\n", false},
      {"[a]\nb: c\n", false},
      {"[a] # c\n", true},
      {"[a]#c\n", false},
      {"--- [a]\n", false},
      {"!Tag [a]\n", false},
      {"---a: 1\n", true},
  };
  // The text is its own label in the failures. The flag is checked both ways, so teaching the fast
  // source a new form means turning that case's flag here, and losing one shows up as well.
  for (const tc& c : cases) {
    bool took = checkSame(c.yaml, c.yaml);
    EXPECT_EQ(took, c.fast) << c.yaml;
  }
}

// A key's simple-key reach: past 1024 characters the parser no longer sees one.
TEST(FastEvents, LongKeys) {
  // Lengths well below, just below, just above and far past the limit. The results are ignored,
  // since declining is fine at any length; what must not happen is that the fast source takes a
  // key the parser refuses, which checkSame reports. The four forms begin the key at different
  // columns and in different contexts.
  for (size_t n : {10, 999, 1000, 1030, 2000}) {
    std::string k(n, 'k');
    checkSame(k + ": v\n", "long block key");
    checkSame("- " + k + ": v\n", "long compact key");
    checkSame("a: {" + k + ": v}\n", "long flow key");
    checkSame("a: {'" + k + "': v}\n", "long quoted flow key");
  }
}

// Deep nesting is left to the parser and its limits.
TEST(FastEvents, DeepNesting) {
  // From depths that are ordinary to one that would exhaust the stack of a careless recursion. No
  // result is asserted: the fast source may stop at a depth of its own, as long as both ways still
  // agree.
  for (int n : {10, 150, 300, 20000}) {
    std::string dashes, indented;
    // Each dash opens a sequence inside the last one, so a single line nests n deep.
    for (int i = 0; i < n; ++i) dashes += "- ";
    // Capped because line i begins with i blanks and the text grows with the square of the depth:
    // 1000 levels take about half a million blanks, 20000 would take about 200 million.
    for (int i = 0; i < std::min(n, 1000); ++i) indented += std::string(static_cast<size_t>(i), ' ') + "a:\n";
    checkSame(dashes + "x\n", "dashes");
    checkSame(indented, "indented");
    checkSame("a: " + std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']') + "\n", "flow");
  }
}

// A long line of flow with non-ASCII text: its marks cost no more than the line.
TEST(FastEvents, LongNonASCIILine) {
  // Each entry has one character of two bytes, so by the end byte offsets and columns are 50000
  // apart, and a mark taken from the offset would be wrong. Counting the column from the line's
  // start again for each of the 50001 scalars would make the work quadratic.
  std::string line = "a: [";
  for (int i = 0; i < 50000; ++i) line += "\xC3\xA9" + std::to_string(i) + ", ";
  line += "x]\n";
  EXPECT_TRUE(checkSame(line, "long line"));
}

// Random edits of a text: characters and lines deleted, doubled and swapped,
// and YAML's indicators put in.
std::string mutate(std::string s, std::mt19937& rng) {
  // Some entries are whole constructs, such as a tag, an anchor, an alias, a document marker or a
  // merge key, which edits of single characters would seldom produce.
  static const char* const inserts[] = {"#", ":", "-", "'", "\"", "\t", " ", "  ", ": ", "- ", " #", "[", "]", "{",
                                        "}", ",", "!", "!!str ", "\\", "\n", "|", ">", "&a ", "*a", "? ", "---\n",
                                        "\r\n", "\xC3\xA9", "?", "''", "\\u00e9", "~", "<<: "};
  // One to three edits, few enough that much of the text keeps its form and some results still go
  // through the fast path.
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits; ++i) {
    // Earlier deletions may have emptied the text. One character keeps the modulo below from
    // dividing by zero and makes sure there is a line to pick.
    if (s.empty()) s = "a";
    // A byte position, not a character's: an edit may split a multi-byte character, so text that
    // is not valid UTF-8 is tried too.
    const size_t at = rng() % s.size();
    // Offset and length of each line, its newline included: "a: 1\nb" gives (0, 5) and (5, 1).
    // Found anew for each edit, since the one before may have moved every offset.
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t b = 0; b < s.size();) {
      size_t e = s.find('\n', b);
      e = e == std::string::npos ? s.size() : e + 1;
      lines.emplace_back(b, e - b);
      b = e;
    }
    const auto& ln = lines[rng() % lines.size()];
    // Seven kinds, of which 0 to 5 have a case and 6 goes to the default, the insertion.
    switch (rng() % 7) {
      case 0: s.erase(at, 1); break;
      case 1: s.insert(at, 1, s[at]); break;
      case 2:
        // The last character has no neighbour to its right, so the edit then changes nothing.
        if (at + 1 < s.size()) std::swap(s[at], s[at + 1]);
        break;
      case 3: s.erase(ln.first, ln.second); break;
      // A last line without a newline is doubled in place, so "b" becomes "bb" rather than two
      // lines.
      case 4: s.insert(ln.first, s.substr(ln.first, ln.second)); break;
      case 5: {
        const auto& other = lines[rng() % lines.size()];
        // Swaps only with a later line; the same or an earlier one leaves the text alone.
        if (other.first > ln.first) {
          std::string a = s.substr(ln.first, ln.second), b = s.substr(other.first, other.second);
          // Both lines need their newline, or moving an unterminated last line up would join it to
          // the next.
          if (!a.empty() && a.back() == '\n' && !b.empty() && b.back() == '\n') {
            // The later line goes first, so that ln.first still holds when the lengths differ: in
            // "a\nbbb\n" the text becomes "a\na\n" and then "bbb\na\n".
            s.replace(other.first, other.second, a);
            s.replace(ln.first, ln.second, b);
          }
        }
        break;
      }
      default: s.insert(at, inserts[rng() % (sizeof inserts / sizeof *inserts)]); break;
    }
  }
  return s;
}

TEST(FastEvents, SuiteCasesAndTheirMutations) {
  // A fixed seed, and plain modulo instead of the library's distributions, give the same edits on
  // each run and platform, so a failure can be repeated.
  std::mt19937 rng(20261216);
  int took = 0;
  for (const suitecases::SuiteCase& c : suitecases::LoadSuiteCases()) {
    // Only the unedited cases count towards the minimum below; the mutated ones are checked just
    // for agreement.
    if (checkSame(c.yaml, c.id)) ++took;
    for (int i = 0; i < 40; ++i) checkSame(mutate(c.yaml, rng), c.id + " mutated");
  }
  // The suite's cases are mostly beyond the subset, but some are in it.
  EXPECT_GT(took, 20);

}

TEST(FastEvents, TemplateMutations) {
  std::mt19937 rng(37);
  const std::string bench = benchTemplate(2);
  int took = 0;
  const std::string json = readFile(std::filesystem::path(CORBELIX_SOURCE_DIR) / "tests/yaml/fixtures/cloudformation.json");
  const std::string* bases[] = {&bench, &json};
  const std::string hand = kHandTemplate;
  for (int i = 0; i < 3000; ++i) {
    // Takes turns: remainder 0 is the benchmark template, 1 the JSON one and 2 the hand-written
    // one, 1000 edits of each. The array holds two entries, and the test for 2 comes first so that
    // it is never read past its end.
    const std::string& base = i % 3 == 2 ? hand : *bases[i % 3];
    // Counted because a source that declined everything would pass each comparison; the minimum
    // below shows that the fast path was really tried.
    if (checkSame(mutate(base, rng), "template mutated")) ++took;
  }
  EXPECT_GT(took, 100);

}

// The templates the other tests use; the hand-written SAM and CloudFormation
// ones, with their literal and folded scalars, and JSON indented with tabs,
// through the fast path.
TEST(FastEvents, ProjectTemplates) {
  const std::filesystem::path root = std::filesystem::path(CORBELIX_SOURCE_DIR) / "tests";
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".yaml" && ext != ".yml" && ext != ".json")) continue;
    // These may be declined, as the directory also holds texts beyond the subset; whatever is
    // taken must match the parser.
    checkSame(readFile(e.path()), e.path().string());
    ++seen;
  }
  EXPECT_GT(seen, 0);
  // Checked a second time because for these four, being declined is a failure too.
  for (const char* f : {"yaml/fixtures/sam-app/template.yaml", "yaml/fixtures/cloudformation.yaml",
                        "yaml/fixtures/cloudformation.json", "yaml/fixtures/expected/sam-app.json"})
    EXPECT_TRUE(checkSame(readFile(root / f), f));
}

}  // namespace
