// Input reader: encoding detection, UTF-8/UTF-16 decoding and validation.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "yamlcore/reader_internal.h"
#include "yamlcore/utf8.h"

namespace yamlcore {

// Assigning a fresh value drops all state, including the input source, so a parser can be
// initialized again for another document. Both buffers get their capacity here; the raw one is
// later resized up to exactly this size, so refills need not reallocate.
void yaml_parser_initialize(yaml_parser_t& parser) {
  parser = yaml_parser_t{};
  parser.raw_buffer.reserve(input_raw_buffer_size);
  parser.buffer.reserve(input_buffer_size);
}

// A non-null read_handler is the mark of a source already chosen, so a second call is fatal until
// the parser is initialized again.
void yaml_parser_set_input_string(yaml_parser_t& parser, std::string_view input) {
  if (parser.read_handler != nullptr) yaml_fatal("must set the input source only once");
  parser.read_handler = yaml_string_read_handler;
  parser.input = input;
  parser.input_pos = 0;
}

// End of input is reported by a call of its own, with no bytes, after the last ones were handed
// out. yaml_parser_update_raw_buffer relies on that: it drops the byte count of a read that
// reports the end.
yaml_read_status_t yaml_string_read_handler(yaml_parser_t& parser, char* buffer, int64_t size) {
  int64_t left = static_cast<int64_t>(parser.input.size()) - parser.input_pos;
  if (left <= 0) return {0, true, {}};
  int64_t n = std::min(size, left);
  std::memcpy(buffer, parser.input.data() + parser.input_pos, static_cast<size_t>(n));
  parser.input_pos += n;
  return {n, false, {}};
}

// Returns false without exception, so that a failing decoder step can record the error and leave
// in one return statement. Callers pass -1 as the value when no single octet or character is to
// blame.
bool yaml_parser_set_reader_error(yaml_parser_t& parser, const char* problem, int64_t offset, int64_t value) {
  parser.error = yaml_READER_ERROR;
  parser.problem = problem;
  parser.problem_offset = offset;
  parser.problem_value = value;
  return false;
}

// The problem is placed at the parser's current mark, so call this before moving past the
// offending character; context_mark is where the enclosing construct was noted.
bool yaml_parser_set_scanner_error(yaml_parser_t& parser, const char* context, yaml_mark_t context_mark,
                                   const char* problem) {
  parser.error = yaml_SCANNER_ERROR;
  parser.context = context;
  parser.context_mark = context_mark;
  parser.problem = problem;
  parser.problem_mark = parser.mark;
  return false;
}

namespace {

int64_t rawLeft(const yaml_parser_t& parser) {
  return static_cast<int64_t>(parser.raw_buffer.size()) - parser.raw_buffer_pos;
}

// k counts from the first undecoded byte and isn't checked here: callers compare with rawLeft
// first. The cast keeps bytes from 0x80 up positive for comparisons and shifts.
unsigned char rawAt(const yaml_parser_t& parser, int64_t k) {
  return static_cast<unsigned char>(parser.raw_buffer[parser.raw_buffer_pos + k]);
}

// Bytes at the front of p, of n, that are printable ASCII, tabs or line
// breaks: characters that need no decoding.
int64_t asciiRun(const char* p, int64_t n) {
  int64_t k = 0;
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  // Whole blocks of 16 only, so that the load never reads past n; the byte loop below takes the
  // rest, or everything where SSE2 is absent.
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // Signed, so bytes from 0x80 up count as below the space too.
    const __m128i low = _mm_cmplt_epi8(v, space);
    const __m128i breaks =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
    // Bytes that end the run: the low ones that are not tab, LF or CR, plus DEL.
    const __m128i other = _mm_or_si128(_mm_andnot_si128(breaks, low), _mm_cmpeq_epi8(v, del));
    // Bit j of the mask stands for byte j of the block, so the lowest set bit is the first byte to
    // stop at: mask 0x20 in the block at k = 16 gives 16 + 5 = 21.
    if (int mask = _mm_movemask_epi8(other); mask != 0) return k + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; k < n; k++) {
    unsigned char c = static_cast<unsigned char>(p[k]);
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c >= 0x7F) break;
  }
  return k;
}

// NUL is not in the set, so one found in the decoded buffer is the end marker or padding, not
// input. Surrogates, 0xFFFE and 0xFFFF are left out as well.
bool allowed(uint32_t v) {
  return v == 0x09 || v == 0x0A || v == 0x0D || (v >= 0x20 && v <= 0x7E) || v == 0x85 ||
         (v >= 0xA0 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

}  // namespace

// Tops up the raw bytes. Undecoded ones move to the front, since they may be the start of a
// character whose other bytes are still to come. With a full buffer or at the end of input it
// succeeds without reading, so callers must look at eof themselves.
bool yaml_parser_update_raw_buffer(yaml_parser_t& parser) {
  int64_t size = static_cast<int64_t>(parser.raw_buffer.size());
  if ((parser.raw_buffer_pos == 0 && size == input_raw_buffer_size) || parser.eof) return true;
  if (parser.raw_buffer_pos > 0) {
    parser.raw_buffer.erase(0, static_cast<size_t>(parser.raw_buffer_pos));
    parser.raw_buffer_pos = 0;
  }
  int64_t held = static_cast<int64_t>(parser.raw_buffer.size());
  int64_t room = input_raw_buffer_size - held;
  // Grown to full size so that the handler can write straight behind the held bytes, then cut back
  // to what it delivered; at the end or on an error only the held bytes stay.
  parser.raw_buffer.resize(static_cast<size_t>(input_raw_buffer_size));
  yaml_read_status_t st = parser.read_handler(parser, parser.raw_buffer.data() + held, room);
  parser.raw_buffer.resize(static_cast<size_t>(held + (st.eof || !st.error.empty() ? 0 : st.n)));
  if (st.eof) {
    parser.eof = true;
  } else if (!st.error.empty()) {
    std::string problem = "input error: " + st.error;
    parser.error = yaml_READER_ERROR;
    parser.problem = problem;
    parser.problem_offset = parser.offset;
    parser.problem_value = -1;
    return false;
  }
  return true;
}

// Looks for a byte order mark, which needs up to three bytes; the loop goes on after short reads
// and settles for less at the end of input. The mark is skipped yet counted in offset, so error
// positions stay true to the input. Without one the input is taken as UTF-8.
bool yaml_parser_determine_encoding(yaml_parser_t& parser) {
  while (!parser.eof && rawLeft(parser) < 3) {
    if (!yaml_parser_update_raw_buffer(parser)) return false;
  }
  int64_t n = rawLeft(parser);
  if (n >= 2 && rawAt(parser, 0) == 0xFF && rawAt(parser, 1) == 0xFE) {
    parser.encoding = yaml_UTF16LE_ENCODING;
    parser.raw_buffer_pos += 2;
    parser.offset += 2;
  } else if (n >= 2 && rawAt(parser, 0) == 0xFE && rawAt(parser, 1) == 0xFF) {
    parser.encoding = yaml_UTF16BE_ENCODING;
    parser.raw_buffer_pos += 2;
    parser.offset += 2;
  } else if (n >= 3 && rawAt(parser, 0) == 0xEF && rawAt(parser, 1) == 0xBB && rawAt(parser, 2) == 0xBF) {
    parser.encoding = yaml_UTF8_ENCODING;
    parser.raw_buffer_pos += 3;
    parser.offset += 3;
  } else {
    parser.encoding = yaml_UTF8_ENCODING;
  }
  return true;
}

// Decodes until `length` characters are unread. Success doesn't promise that many: at the end of
// input the buffer is closed with NUL and the caller sees that instead.
bool yaml_parser_update_buffer(yaml_parser_t& parser, int64_t length) {
  if (parser.read_handler == nullptr) yaml_fatal("read handler must be set");
  if (parser.unread >= length) return true;
  if (parser.encoding == yaml_ANY_ENCODING) {
    if (!yaml_parser_determine_encoding(parser)) return false;
  }

  // Drop what was consumed.
  int64_t blen = static_cast<int64_t>(parser.buffer.size());
  if (parser.buffer_pos < blen) {
    parser.buffer.erase(0, static_cast<size_t>(parser.buffer_pos));
  } else {
    parser.buffer.clear();
  }
  parser.buffer_pos = 0;
  // Trailing NUL padding from an earlier pass is not content: trim it back to
  // the decoded characters (`unread` of them).
  {
    // `unread` counts characters, so their byte length has to be found by walking the widths: a
    // two-byte character, a letter and the NUL give unread 3 but 4 bytes.
    int64_t bytes = 0;
    for (int64_t k = 0; k < parser.unread; k++) {
      int w = width(static_cast<unsigned char>(parser.buffer[bytes]));
      bytes += w == 0 ? 1 : w;
    }
    parser.buffer.resize(static_cast<size_t>(bytes));
  }

  bool first = true;
  while (parser.unread < length) {
    // The first pass uses raw bytes left from the previous call. A later pass must read even if
    // some are left, because they are then an incomplete character.
    if (!first || rawLeft(parser) == 0) {
      if (!yaml_parser_update_raw_buffer(parser)) return false;
    }
    first = false;

    while (rawLeft(parser) > 0) {
      // Printable ASCII, tabs and line breaks, the bulk of most documents,
      // are copied a run at a time.
      if (parser.encoding == yaml_UTF8_ENCODING) {
        const char* run = parser.raw_buffer.data() + parser.raw_buffer_pos;
        if (int64_t k = asciiRun(run, rawLeft(parser)); k > 0) {
          parser.buffer.append(run, static_cast<size_t>(k));
          parser.raw_buffer_pos += k;
          parser.offset += k;
          parser.unread += k;
          continue;
        }
      }
      uint32_t value = 0;
      int64_t w = 0;
      int64_t left = rawLeft(parser);
      if (parser.encoding == yaml_UTF8_ENCODING) {
        unsigned char octet = rawAt(parser, 0);
        w = width(octet);
        if (w == 0) return yaml_parser_set_reader_error(parser, "invalid leading UTF-8 octet", parser.offset, octet);
        // A character split across two reads isn't an error until the input has ended; otherwise
        // leave the inner loop and fetch the rest.
        if (w > left) {
          if (parser.eof)
            return yaml_parser_set_reader_error(parser, "incomplete UTF-8 octet sequence", parser.offset, -1);
          break;
        }
        // The lead octet gives its low bits, each further one six more: E2 82 AC goes 0x2, 0x82,
        // 0x20AC.
        if (w == 1) value = octet & 0x7F;
        else if (w == 2) value = octet & 0x1F;
        else if (w == 3) value = octet & 0x0F;
        else value = octet & 0x07;
        for (int64_t k = 1; k < w; k++) {
          octet = rawAt(parser, k);
          if ((octet & 0xC0) != 0x80)
            return yaml_parser_set_reader_error(parser, "invalid trailing UTF-8 octet", parser.offset + k, octet);
          value = (value << 6) + (octet & 0x3F);
        }
        // Refuses a value that fits a shorter form, such as E0 80 AF for 0x2F.
        if (!((w == 1) || (w == 2 && value >= 0x80) || (w == 3 && value >= 0x800) || (w == 4 && value >= 0x10000)))
          return yaml_parser_set_reader_error(parser, "invalid length of a UTF-8 sequence", parser.offset, -1);
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
          return yaml_parser_set_reader_error(parser, "invalid Unicode character", parser.offset, value);
      } else if (parser.encoding == yaml_UTF16LE_ENCODING || parser.encoding == yaml_UTF16BE_ENCODING) {
        // Positions of the less and more significant byte within a two-byte unit; the rest of the
        // branch is the same for both byte orders.
        int low = parser.encoding == yaml_UTF16LE_ENCODING ? 0 : 1;
        int high = 1 - low;
        if (left < 2) {
          if (parser.eof)
            return yaml_parser_set_reader_error(parser, "incomplete UTF-16 character", parser.offset, -1);
          break;
        }
        value = rawAt(parser, low) | (static_cast<uint32_t>(rawAt(parser, high)) << 8);
        if ((value & 0xFC00) == 0xDC00)
          return yaml_parser_set_reader_error(parser, "unexpected low surrogate area", parser.offset, value);
        if ((value & 0xFC00) == 0xD800) {
          w = 4;
          if (left < 4) {
            if (parser.eof)
              return yaml_parser_set_reader_error(parser, "incomplete UTF-16 surrogate pair", parser.offset, -1);
            break;
          }
          uint32_t value2 = rawAt(parser, low + 2) | (static_cast<uint32_t>(rawAt(parser, high + 2)) << 8);
          if ((value2 & 0xFC00) != 0xDC00)
            return yaml_parser_set_reader_error(parser, "expected low surrogate area", parser.offset + 2, value2);
          // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          value = 0x10000 + ((value & 0x3FF) << 10) + (value2 & 0x3FF);
        } else {
          w = 2;
        }
      } else {
        yaml_fatal("impossible");
      }

      if (!allowed(value))
        return yaml_parser_set_reader_error(parser, "control characters are not allowed", parser.offset, value);

      parser.raw_buffer_pos += w;
      parser.offset += w;
      // The buffer holds UTF-8 whatever the input encoding, so offset and the buffer's byte
      // positions can differ.
      appendUtf8(parser.buffer, value);
      parser.unread++;
    }

    if (parser.eof) {
      // The closing NUL counts as an unread character, unlike the padding below.
      parser.buffer.push_back('\0');
      parser.unread++;
      break;
    }
  }
  // Pad so that look-ahead of `length` bytes stays inside and reads NUL.
  if (static_cast<int64_t>(parser.buffer.size()) < length) parser.buffer.resize(static_cast<size_t>(length), '\0');
  return true;
}

// The names are indexed by the enum's value, so their order must follow it, and the bound 11 must
// move with the list.
std::string String(yaml_event_type_t e) {
  static const char* const names[] = {
      "none",      "stream start",   "stream end",   "document start", "document end", "alias",
      "scalar",    "sequence start", "sequence end", "mapping start",  "mapping end",  "tail comment",
  };
  int v = static_cast<int>(e);
  if (v < 0 || v > 11) return "unknown event " + std::to_string(v);
  return names[v];
}

}  // namespace yamlcore
