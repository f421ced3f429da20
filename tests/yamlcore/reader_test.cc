/*
 * Exercises the layer that turns raw bytes into UTF-8 text and keeps count of positions, with no
 * scanner or parser on top. The tests call cache to have characters decoded ahead, then look at
 * the buffer or consume it with read, read_line or skip. That order matters: the buffer may be
 * looked at only after cache has succeeded. decodeAll wraps these steps for the tests that need a
 * whole input decoded.
 */
#include <gtest/gtest.h>

#include <string>

#include "yamlcore/reader_internal.h"

namespace {

using namespace yamlcore;

// Decodes the whole input through the reader alone and returns the UTF-8 text.
bool decodeAll(const std::string& input, yaml_parser_t& parser, std::string& out) {
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, input);
  for (;;) {
    // Must come before the look at the buffer. On false the input is malformed, the parser holds
    // the reason, and out keeps the text decoded so far.
    if (!cache(parser, 1)) return false;
    // A zero byte in the input cannot be taken for this end marker, since cache refuses it as a
    // control character.
    if (is_z(parser.buffer, parser.buffer_pos) && parser.eof && parser.unread == 1) return true;
    read(parser, out);
  }
}

TEST(Reader, Encodings) {
  struct Case {
    const char* name;
    std::string input;
    std::string text;
    yaml_encoding_t encoding;
    // Counts raw input bytes, byte-order mark included: the second row decodes to one character
    // but ends at offset 4.
    int64_t offset;
  };
  // A byte-order mark is dropped only at the start; further in it is ordinary text. Some literals
  // are split because a letter such as a would otherwise be read as part of the hex escape before
  // it, and those with zero bytes need an explicit length.
  const Case cases[] = {
      {"utf8", "a: b", "a: b", yaml_UTF8_ENCODING, 4},
      {"utf8 bom", "\xEF\xBB\xBF" "a", "a", yaml_UTF8_ENCODING, 4},
      {"utf16le bom", std::string("\xFF\xFE" "A\0", 4), "A", yaml_UTF16LE_ENCODING, 4},
      {"utf16be bom", std::string("\xFE\xFF\0A\0\xE9", 6), "A\xC3\xA9", yaml_UTF16BE_ENCODING, 6},
      {"utf16le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80",
       yaml_UTF16LE_ENCODING, 6},
      {"bom inside", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF", yaml_UTF8_ENCODING, 4},
      {"tab cr nel", "\t\r\xC2\x85", "\t\r\xC2\x85", yaml_UTF8_ENCODING, 4},
  };
  for (const auto& c : cases) {
    yaml_parser_t parser;
    std::string out;
    ASSERT_TRUE(decodeAll(c.input, parser, out)) << c.name << ": " << parser.problem;
    EXPECT_EQ(out, c.text) << c.name;
    EXPECT_EQ(parser.encoding, c.encoding) << c.name;
    EXPECT_EQ(parser.offset, c.offset) << c.name;
  }
}

TEST(Reader, InvalidInput) {
  struct Case {
    std::string input;
    const char* problem;
    // Raw byte position of the fault. It may be the start of the character or the later unit that
    // broke it: in ab C3 41 it is 3, the byte 41.
    int64_t offset;
    // The offending octet or code point, or -1 where no value is reported, as for input that stops
    // in mid-character.
    int64_t value;
  };
  const Case cases[] = {
      {"\xC0\x80", "invalid length of a UTF-8 sequence", 0, -1},
      {"a\xED\xA0\x80", "invalid Unicode character", 1, 0xD800},
      {"\xF8", "invalid leading UTF-8 octet", 0, 0xF8},
      {"ab\xC3\x41", "invalid trailing UTF-8 octet", 3, 0x41},
      {"a\xE2\x82", "incomplete UTF-8 octet sequence", 1, -1},
      {"\x7F", "control characters are not allowed", 0, 0x7F},
      {std::string("a\0", 2), "control characters are not allowed", 1, 0},
      {"\x0B", "control characters are not allowed", 0, 0x0B},
      {"\xC2\x80", "control characters are not allowed", 0, 0x80},
      {"\xEF\xBF\xBE", "control characters are not allowed", 0, 0xFFFE},
      {std::string("\xFF\xFE" "A\0B", 5), "incomplete UTF-16 character", 4, -1},
      {std::string("\xFF\xFE\x00\xDC", 4), "unexpected low surrogate area", 2, 0xDC00},
      {std::string("\xFF\xFE\x00\xD8", 4), "incomplete UTF-16 surrogate pair", 2, -1},
      {std::string("\xFF\xFE\x00\xD8" "A\0", 6), "expected low surrogate area", 4, 0x41},
      {std::string("\xFE\xFF\0\x01", 4), "control characters are not allowed", 2, 1},
  };
  for (const auto& c : cases) {
    yaml_parser_t parser;
    std::string out;
    ASSERT_FALSE(decodeAll(c.input, parser, out)) << c.problem;
    EXPECT_EQ(parser.error, yaml_READER_ERROR);
    EXPECT_EQ(parser.problem, c.problem);
    EXPECT_EQ(parser.problem_offset, c.offset) << c.problem;
    EXPECT_EQ(parser.problem_value, c.value) << c.problem;
    EXPECT_EQ(parser.problem_mark.line, 0);
  }
}

// A multi-byte character that straddles two 512-byte reads decodes whole.
TEST(Reader, CharacterSplitAcrossReads) {
  // With 511 letters in front, C3 is the last byte of the first read and A9 the first byte of the
  // second.
  std::string input(511, 'a');
  input += "\xC3\xA9z";
  yaml_parser_t parser;
  std::string out;
  ASSERT_TRUE(decodeAll(input, parser, out)) << parser.problem;
  EXPECT_EQ(out, input);
  // The index counts characters, not bytes: 511 letters, one two-byte character and z make 513,
  // although the input has 514 bytes.
  EXPECT_EQ(parser.mark.index, 513);
}

TEST(Reader, LineBreakMarks) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  std::string input = "a\r\nb";
  yaml_parser_set_input_string(parser, input);
  ASSERT_TRUE(cache(parser, 4));
  skip(parser);
  std::string s;
  // The pair \r\n is stored as a single \n and starts one new line, but the index moves by two
  // characters, from 1 to 3.
  read_line(parser, s);
  EXPECT_EQ(s, "\n");
  EXPECT_EQ(parser.mark.line, 1);
  EXPECT_EQ(parser.mark.column, 0);
  EXPECT_EQ(parser.mark.index, 3);
  skip(parser);
  // Past the end the current character and any look-ahead read NUL.
  ASSERT_TRUE(cache(parser, 4));
  EXPECT_TRUE(is_z(parser.buffer, parser.buffer_pos));
  EXPECT_TRUE(is_z(parser.buffer, parser.buffer_pos + 3));
}

TEST(Reader, PrintableClass) {
  struct Case {
    std::string ch;
    bool printable;
  };
  // Printable is narrower than what the reader accepts: tab, carriage return, NEL and four-byte
  // characters all decode, yet count as not printable here.
  const Case cases[] = {
      {"a", true},          {"\n", true},          {"\t", false},         {"\r", false},
      {"\xC2\x85", false},  {"\xC2\xA0", true},    {"\xEF\xBB\xBF", false}, {"\xEF\xBF\xBD", true},
      {"\xED\x9F\xBF", true}, {"\xEE\x80\x80", true}, {"\xF0\x9F\x98\x80", false}, {"\x7F", false},
  };
  for (const auto& c : cases) {
    // The zero bytes give room for looking at the bytes that follow a short character.
    std::string b = c.ch + std::string(4, '\0');
    EXPECT_EQ(is_printable(b, 0), c.printable) << c.ch;
  }
}

}  // namespace
