#include "yamlcore/node.h"

#include "yamlcore/resolve.h"

namespace yamlcore {

namespace {

bool validUTF8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

bool Node::indicatedString() const {
  return Kind == ScalarNode &&
         (shortTag(Tag) == strTag ||
          ((Tag.empty() || Tag == "!") &&
           (Style & (DoubleQuotedStyle | SingleQuotedStyle | LiteralStyle | FoldedStyle)) != 0));
}

std::string Node::ShortTag() const {
  if (indicatedString()) return std::string(strTag);
  if (Tag.empty() || Tag == "!") {
    switch (Kind) {
      case MappingNode: return std::string(mapTag);
      case SequenceNode: return std::string(seqTag);
      case AliasNode: return Alias ? Alias->ShortTag() : std::string();
      case ScalarNode: return resolve("", Value).tag;
      default: return "";
    }
  }
  return shortTag(Tag);
}

std::string Node::LongTag() const { return longTag(ShortTag()); }

void Node::SetString(std::string_view s) {
  Kind = ScalarNode;
  if (validUTF8(s)) {
    Value = std::string(s);
    Tag = std::string(strTag);
  } else {
    Value = encodeBase64(s);
    Tag = std::string(binaryTag);
  }
  if (Value.find('\n') != std::string::npos) Style = LiteralStyle;
}

bool Node::IsZero() const {
  return Kind == 0 && Style == 0 && Tag.empty() && Value.empty() && Anchor.empty() && !Alias && Content.empty() &&
         HeadComment.empty() && LineComment.empty() && FootComment.empty() && Line == 0 && Column == 0;
}

}  // namespace yamlcore
