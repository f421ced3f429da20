/*
 * Works out a node's tag when none was written and turns text into string scalars; ShortTag asks
 * indicatedString first, so a quoted 12 stays a string and never reaches resolvedTag, and LongTag
 * expands ShortTag's answer.
 */
#include "yamlcore/node.h"

#include "yamlcore/resolve.h"
#include "yamlcore/utf8.h"

namespace yamlcore {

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
      // An alias takes its target's tag, or an empty one when it has no target.
      case AliasNode: return Alias ? Alias->ShortTag() : std::string();
      case ScalarNode: return resolvedTag(Value);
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
  // Tested on the stored Value, after any encoding; without a line break the earlier Style stays.
  if (Value.find('\n') != std::string::npos) Style = LiteralStyle;
}

bool Node::IsZero() const {
  return Kind == 0 && Style == 0 && Tag.empty() && Value.empty() && Anchor.empty() && !Alias && Content.empty() &&
         HeadComment.empty() && LineComment.empty() && FootComment.empty() && Line == 0 && Column == 0;
}

}  // namespace yamlcore
