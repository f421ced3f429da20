#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gridolan/gridolan.h"

namespace {

using gridolan::Table;

std::string render(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                   const std::function<void(Table&)>& setup = {}) {
  std::ostringstream out;
  Table t = gridolan::NewWriter(out);
  if (setup) setup(t);
  if (!header.empty()) t.SetHeader(header);
  for (const auto& r : rows) t.Append(r);
  t.Render();
  return out.str();
}

TEST(Table, DefaultLook) {
  EXPECT_EQ(render({"name", "count"}, {{"alpha", "3"}, {"beta-gamma", "12"}}),
            "+------------+-------+\n"
            "|    NAME    | COUNT |\n"
            "+------------+-------+\n"
            "| alpha      |     3 |\n"
            "| beta-gamma |    12 |\n"
            "+------------+-------+\n");
}

TEST(Table, EmptyTableIsTwoJunctions) { EXPECT_EQ(render({}, {}), "+\n+\n"); }

TEST(Table, HeaderKeysAreTitled) {
  EXPECT_EQ(render({"Stack_Name", "Latest_Deployed_Environment", "environment_name", "finished_time", "Name", "URL"},
                   {}),
            "+------------+-----------------------------+------------------+---------------+------+-----+\n"
            "| STACK NAME | LATEST DEPLOYED ENVIRONMENT | ENVIRONMENT NAME | FINISHED TIME | NAME | URL |\n"
            "+------------+-----------------------------+------------------+---------------+------+-----+\n"
            "+------------+-----------------------------+------------------+---------------+------+-----+\n");
}

TEST(Title, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"environment_name", "ENVIRONMENT NAME"},
      {"Latest_Deployed_Status", "LATEST DEPLOYED STATUS"},
      {"ver1.2", "VER1.2"},
      {"1.5", "1.5"},
      {"a.b", "A B"},
      {".5", ".5"},
      {"a.", "A"},
      {"", ""},
      {"__", " "},
      {"  padded_key  ", "PADDED KEY"},
      {"über_ä", "ÜBER Ä"},
  };
  for (const auto& c : cases) EXPECT_EQ(gridolan::Title(c.in), c.want) << c.in;
}

TEST(Table, HeaderIsCentredWithTheOddBlankOnTheRight) {
  // Width 10: three blanks each side; width 5: none before, one after.
  EXPECT_EQ(render({"name"}, {{"abcdefghij"}}),
            "+------------+\n"
            "|    NAME    |\n"
            "+------------+\n"
            "| abcdefghij |\n"
            "+------------+\n");
  EXPECT_EQ(render({"name"}, {{"abcde"}}),
            "+-------+\n"
            "| NAME  |\n"
            "+-------+\n"
            "| abcde |\n"
            "+-------+\n");
}

TEST(Table, NumbersAlignRightOtherTextLeft) {
  EXPECT_EQ(render({"value"}, {{"42"}, {"-3.5"}, {""}, {"3."}, {"-"}, {"25%"}, {"1,000"}, {"n/a"}, {"42 MB"}}),
            "+-------+\n"
            "| VALUE |\n"
            "+-------+\n"
            "|    42 |\n"
            "|  -3.5 |\n"
            "|       |\n"
            "|    3. |\n"
            "|     - |\n"
            "| 25%   |\n"
            "| 1,000 |\n"
            "| n/a   |\n"
            "| 42 MB |\n"
            "+-------+\n");
}

TEST(Table, ColumnAlignmentOverridesTheDefault) {
  EXPECT_EQ(render({"a", "b", "c"}, {{"x", "42", "yz"}, {"wide-cell", "wide-cell", "wide-cell"}},
                   [](Table& t) {
                     t.SetColumnAlignment({gridolan::ALIGN_CENTER, gridolan::ALIGN_LEFT, gridolan::ALIGN_RIGHT});
                     t.SetHeaderAlignment(gridolan::ALIGN_LEFT);
                   }),
            "+-----------+-----------+-----------+\n"
            "| A         | B         | C         |\n"
            "+-----------+-----------+-----------+\n"
            "|     x     | 42        |        yz |\n"
            "| wide-cell | wide-cell | wide-cell |\n"
            "+-----------+-----------+-----------+\n");
}

TEST(Table, MixedWidthTextLinesUp) {
  EXPECT_EQ(render({"name", "count"},
                   {{"名前", "3"}, {"😀 smile", "12"}, {"café", "-1"}, {"cafe\u0301", "0"}, {"ｗｉｄｅ", "7"}}),
            "+----------+-------+\n"
            "|   NAME   | COUNT |\n"
            "+----------+-------+\n"
            "| 名前     |     3 |\n"
            "| 😀 smile |    12 |\n"
            "| café     |    -1 |\n"
            "| cafe\u0301     |     0 |\n"
            "| ｗｉｄｅ |     7 |\n"
            "+----------+-------+\n");
}

TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"名前", 4},
      {"😀", 2},
      {"e\u0301", 1},
      {"\x1b[31mred\x1b[0m", 3},
      {"\x1b[1;31;4mbold\x1b[0m", 4},
      {"\x1b[mnot a colour", 14},  // no digits: not a colour sequence
  };
  for (const auto& c : cases) EXPECT_EQ(gridolan::DisplayWidth(c.text), c.want) << c.text;
}

TEST(Table, ColourSequencesDoNotCountForWidth) {
  std::string red = "\x1b[31mred\x1b[0m";
  EXPECT_EQ(render({"colour"}, {{red}, {"plain"}}),
            "+--------+\n"
            "| COLOUR |\n"
            "+--------+\n"
            "| " + red + "    |\n"
            "| plain  |\n"
            "+--------+\n");
}

TEST(Table, LongCellsWrapWithLeastRaggedness) {
  // Greedy filling would put the first two words on one line and leave the
  // second line short; the balanced choice moves one word down.
  EXPECT_EQ(render({"n", "description"}, {{"1", "aaaaaaaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddddddddddddddddddd"}}),
            "+---+--------------------------------+\n"
            "| N |          DESCRIPTION           |\n"
            "+---+--------------------------------+\n"
            "| 1 | aaaaaaaaaaaaaaa                |\n"
            "|   | bbbbbbbbbb cccccccccc          |\n"
            "|   | dddddddddddddddddddddddddd     |\n"
            "+---+--------------------------------+\n");
}

TEST(Table, FortyColumnCellOfShortWords) {
  std::string cell = "one two three four five six seven eight";  // 39 columns
  std::string forty = cell + "s";
  EXPECT_EQ(render({}, {{forty}}),
            "+--------------------------------+\n"
            "| one two three four five six    |\n"
            "| seven eights                   |\n"
            "+--------------------------------+\n");
  EXPECT_EQ(render({}, {{forty}}, [](Table& t) { t.SetAutoWrapText(false); }),
            "+------------------------------------------+\n"
            "| one two three four five six seven eights |\n"
            "+------------------------------------------+\n");
}

TEST(Table, WideWordWidensItsColumn) {
  std::string word(35, 'w');
  EXPECT_EQ(render({}, {{word + " x"}}),
            "+-------------------------------------+\n"
            "| " + word + " |\n"
            "| x                                   |\n"
            "+-------------------------------------+\n");
  // Twenty CJK characters are 40 columns and one word.
  std::string cjk;
  for (int i = 0; i < 20; ++i) cjk += "漢";
  EXPECT_EQ(render({}, {{cjk}}),
            "+------------------------------------------+\n"
            "| " + cjk + " |\n"
            "+------------------------------------------+\n");
}

TEST(Table, WideCharactersWrapByColumns) {
  // Eight words of four columns each: 39 columns, six words fit in 30.
  EXPECT_EQ(render({}, {{"中文 中文 中文 中文 中文 中文 中文 中文"}}),
            "+--------------------------------+\n"
            "| 中文 中文 中文 中文 中文 中文  |\n"
            "| 中文 中文                      |\n"
            "+--------------------------------+\n");
}

TEST(Table, LineFeedsInCells) {
  // Joined, then wrapped again to the widest line.
  EXPECT_EQ(render({}, {{"ab\ncd ef", "x"}}),
            "+-------+---+\n"
            "| ab cd | x |\n"
            "| ef    |   |\n"
            "+-------+---+\n");
  EXPECT_EQ(render({}, {{"ab\ncd ef", "x"}}, [](Table& t) { t.SetAutoWrapText(false); }),
            "+-------+---+\n"
            "| ab    | x |\n"
            "| cd ef |   |\n"
            "+-------+---+\n");
  // Without reflow each line is its own paragraph, with a blank line between.
  EXPECT_EQ(render({}, {{"first line\nsecond", "x"}}, [](Table& t) { t.SetReflowDuringAutoWrap(false); }),
            "+------------+---+\n"
            "| first line | x |\n"
            "|            |   |\n"
            "| second     |   |\n"
            "+------------+---+\n");
}

TEST(Table, ShortRowEndsAfterItsLastCell) {
  EXPECT_EQ(render({"a", "b", "c"}, {{"1", "2"}, {"1", "2", "3"}}),
            "+---+---+---+\n"
            "| A | B | C |\n"
            "+---+---+---+\n"
            "| 1 | 2 |\n"
            "| 1 | 2 | 3 |\n"
            "+---+---+---+\n");
}

TEST(Table, EmptyColumnHasWidthZero) {
  EXPECT_EQ(render({"a", "", "c"}, {{"1", "", "3"}}),
            "+---+--+---+\n"
            "| A |  | C |\n"
            "+---+--+---+\n"
            "| 1 |  | 3 |\n"
            "+---+--+---+\n");
  // The lines that fill up a taller row are blanks of the column's width, so
  // narrow columns stay in line.
  EXPECT_EQ(render({"a", "", "c"}, {{"1", "", "x\ny"}}, [](Table& t) { t.SetAutoWrapText(false); }),
            "+---+--+---+\n"
            "| A |  | C |\n"
            "+---+--+---+\n"
            "| 1 |  | x |\n"
            "|   |  | y |\n"
            "+---+--+---+\n");
}

TEST(Table, BordersSeparatorsAndRowLines) {
  EXPECT_EQ(render({"k", "v"}, {{"a", "1"}, {"b", "2"}},
                   [](Table& t) {
                     t.SetBorders({false, false, false, false});
                     t.SetCenterSeparator("*");
                     t.SetColumnSeparator(":");
                     t.SetRowSeparator("=");
                   }),
            "  K : V  \n"
            "*===*===*\n"
            "  a : 1  \n"
            "  b : 2  \n");
  EXPECT_EQ(render({"k", "v"}, {{"a", "1"}, {"b", "2"}},
                   [](Table& t) {
                     t.SetRowLine(true);
                     t.SetHeaderLine(false);
                     t.SetNewLine("\r\n");
                   }),
            "+---+---+\r\n"
            "| K | V |\r\n"
            "| a | 1 |\r\n"
            "+---+---+\r\n"
            "| b | 2 |\r\n"
            "+---+---+\r\n");
}

TEST(Table, MergedCellsBlankRepeats) {
  EXPECT_EQ(render({"group", "item"}, {{"x", "1"}, {"x", "2"}, {"y", "2"}},
                   [](Table& t) {
                     t.SetAutoMergeCells(true);
                     t.SetRowLine(true);
                   }),
            "+-------+------+\n"
            "| GROUP | ITEM |\n"
            "+-------+------+\n"
            "| x     |    1 |\n"
            "+       +------+\n"
            "|       |    2 |\n"
            "+-------+      +\n"
            "| y     |      |\n"
            "+-------+------+\n");
}

TEST(Table, FooterAndCaption) {
  EXPECT_EQ(render({"name", "total"}, {{"alpha", "3"}, {"beta", "12"}},
                   [](Table& t) {
                     t.SetFooter({"sum", "15"});
                     t.SetCaption(true, "Two rows.");
                   }),
            "+-------+-------+\n"
            "| NAME  | TOTAL |\n"
            "+-------+-------+\n"
            "| alpha |     3 |\n"
            "| beta  |    12 |\n"
            "+-------+-------+\n"
            "|  SUM  |  15   |\n"
            "+-------+-------+\n"
            "Two rows.\n");
  // With no footer text in the first column and no side borders, the closing
  // line starts under the first column that has some.
  EXPECT_EQ(render({"name", "total"}, {{"alpha", "3"}},
                   [](Table& t) {
                     t.SetBorders({false, false, true, true});
                     t.SetFooter({"", "3"});
                   }),
            "+-------+-------+\n"
            "  NAME  | TOTAL  \n"
            "+-------+-------+\n"
            "  alpha |     3  \n"
            "+-------+-------+\n"
            "|           3   |\n"
            "        +-------+\n");
}

TEST(Table, HeaderAndColumnColours) {
  EXPECT_EQ(render({"k"}, {{"v"}},
                   [](Table& t) {
                     t.SetHeaderColor({{1, 34}});
                     t.SetColumnColor({{}});
                   }),
            "+---+\n"
            "| \x1b[1;34mK\x1b[0m |\n"
            "+---+\n"
            "| v |\n"
            "+---+\n");
}

TEST(WrapString, RaisesTheLimitToTheWidestWord) {
  auto [lines, limit] = gridolan::WrapString("ab abcdefgh c", 4);
  EXPECT_EQ(limit, 8);
  EXPECT_EQ(lines, (std::vector<std::string>{"ab", "abcdefgh", "c"}));
  auto [blanks, _] = gridolan::WrapString("a  b", 10);
  EXPECT_EQ(blanks, (std::vector<std::string>{"a  b"}));
}

TEST(WrapWords, EndsWhenNoBreakIsCheapEnough) {
  // A word far wider than the limit makes every candidate cost more than the
  // cost ceiling; wrapping still ends, breaking after the first word.
  std::vector<std::string> words{std::string(50000, 'x'), "y", "z"};
  auto lines = gridolan::WrapWords(words, 1, 10, 100000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{words[0]}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"y", "z"}));
}

TEST(Pad, Variants) {
  EXPECT_EQ(gridolan::Pad("ab", ".", 5), ".ab..");
  EXPECT_EQ(gridolan::PadLeft("ab", ".", 5), "...ab");
  EXPECT_EQ(gridolan::PadRight("ab", ".", 5), "ab...");
  EXPECT_EQ(gridolan::Pad("名前", " ", 6), " 名前 ");
  EXPECT_EQ(gridolan::PadLeft("toolong", " ", 3), "toolong");
  EXPECT_EQ(gridolan::format("x", std::vector<int>{}), "x");
  EXPECT_EQ(gridolan::format("x", std::vector<int>{1, 31}), "\x1b[1;31mx\x1b[0m");
}

}  // namespace

namespace {

TEST(Table, RendersToAFileStream) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  gridolan::Table t = gridolan::NewWriter(f);
  t.SetHeader({"k"});
  t.Append({"v"});
  t.Render();
  std::rewind(f);
  char buf[256] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "+---+\n| K |\n+---+\n| v |\n+---+\n");
}

}  // namespace
