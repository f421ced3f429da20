// Every text WriteTemplate writes reads back as the same text, read as it
// is and through LoadTemplate (which writes the tree once more).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "helpers.h"
#include "platform/format.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace {

using yaml::Document;

// Blanks and line breaks (also at either end), quotes, comment and
// indicator characters, "key: " runs, intrinsic-looking and other-kind
// texts, non-ASCII and control characters.
const std::vector<std::string> kPieces = {
    "a",   "Zq9", " ",    "  ",    "\t",   "\n",   "\n\n",   "\r\n",   "'",      "\"",     "#",   " #",
    ": ",  ":",   "- ",   "? ",    "[",    "{",    "}",      ",",      "!Ref ",  "!",      "&",   "*",
    "|",   ">",   "%",    "@",     "\\",   "---",  "é",      "日本",   "\x01",   "\x7f",   "\u2028",
    "yes", "1.5", "2001-12-14", "<<", "Fn::Sub",
};

std::string randomText(std::mt19937& gen) {
  std::uniform_int_distribution<size_t> count(0, 10), piece(0, kPieces.size() - 1);
  std::string s;
  for (size_t n = count(gen); n > 0; --n) s += kPieces[piece(gen)];
  while (gen() % 4 == 0 && s.size() < 120) s += " more words " + kPieces[piece(gen)];
  return s;
}

TEST(WriteTemplateText, EveryTextReadsBackTheSame) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/template.yaml";
  std::mt19937 gen(53);
  for (int round = 0; round < 1500; ++round) {
    std::string text = randomText(gen);
    // A text at several depths, in a list, and as a key.
    Document doc = yamlcore::Map{
        {"Resources",
         yamlcore::Map{{"Fn",
                        yamlcore::Map{{"Properties",
                                       yamlcore::Map{{"Environment",
                                                      yamlcore::Map{{"Variables",
                                                                     yamlcore::Map{{"VALUE", text}}}}},
                                                     {"Layers", yamlcore::List{text, "x"}}}}}}}},
        {"Outputs", yamlcore::Map{{text.empty() ? "Empty" : text, "v"}}},
        {"Description", text}};
    yaml::WriteTemplate(doc, path);
    std::string written = yamltest::ReadFile(path);
    Document back;
    auto st = yamlcore::Unmarshal(written, &back);
    ASSERT_TRUE(st.ok()) << platform::Quote(text) << ": " << st.error().message << "\n--- written\n" << written;
    ASSERT_EQ(back, doc) << platform::Quote(text) << "\n--- written\n" << written;
    auto loaded = yaml::LoadTemplate(path);
    ASSERT_TRUE(loaded.ok()) << platform::Quote(text) << ": " << loaded.error().message << "\n--- written\n"
                             << written;
    ASSERT_EQ(*loaded, doc) << platform::Quote(text) << "\n--- written\n" << written;
  }
}

}  // namespace
