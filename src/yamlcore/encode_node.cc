// The encoder's node path: Node trees with their tags, styles, anchors and
// comments.
#include "yamlcore/encode.h"
#include "yamlcore/error.h"
#include "yamlcore/resolve.h"

namespace yamlcore {

void encoder::nodev(const Node& n) { node(n, ""); }

void encoder::node(const Node& n, std::string_view tail) {
  // A tag that the text gives back anyway is left out.
  std::string stag = shortTag(n.Tag);
  std::string tag = n.Tag;
  bool forceQuoting = false;
  bool plainOnly = false;  // the tag is left out unless the scalar is quoted
  const Style quoted = DoubleQuotedStyle | SingleQuotedStyle | LiteralStyle | FoldedStyle;
  if (!n.Tag.empty() && (n.Style & TaggedStyle) == 0) {
    if (n.Kind == ScalarNode) {
      if (stag == strTag && (n.Style & quoted) != 0) {
        tag.clear();
      } else {
        std::string rtag = plainTag(n.Value);
        if (rtag == stag && stag != strTag) {
          plainOnly = true;
        } else if (rtag == stag) {
          tag.clear();
        } else if (stag == strTag) {
          tag.clear();
          forceQuoting = true;
        }
      }
    } else if (n.Kind == SequenceNode) {
      if (stag == seqTag) tag.clear();
    } else if (n.Kind == MappingNode) {
      if (stag == mapTag) tag.clear();
    }
  }

  switch (n.Kind) {
    case DocumentNode: {
      start(yaml_DOCUMENT_START_EVENT);
      ev->implicit = true;
      ev->head_comment = n.HeadComment;
      emit();
      for (const auto& c : n.Content) node(*c, "");
      start(yaml_DOCUMENT_END_EVENT);
      ev->implicit = true;
      ev->foot_comment = n.FootComment;
      emit();
      return;
    }
    case SequenceNode: {
      start(yaml_SEQUENCE_START_EVENT);
      ev->anchor = n.Anchor;
      // Collections carry their tag in long form, as scalars do: "!!set"
      // given as it is would be written as the local tag "!%21set".
      ev->tag = longTag(tag);
      ev->implicit = tag.empty();
      ev->style = (n.Style & FlowStyle) ? yaml_FLOW_SEQUENCE_STYLE : yaml_BLOCK_SEQUENCE_STYLE;
      ev->head_comment = n.HeadComment;
      emit();
      for (const auto& c : n.Content) node(*c, "");
      start(yaml_SEQUENCE_END_EVENT);
      ev->line_comment = n.LineComment;
      ev->foot_comment = n.FootComment;
      emit();
      return;
    }
    case MappingNode: {
      start(yaml_MAPPING_START_EVENT);
      ev->anchor = n.Anchor;
      ev->tag = longTag(tag);
      ev->implicit = tag.empty();
      ev->style = (n.Style & FlowStyle) ? yaml_FLOW_MAPPING_STYLE : yaml_BLOCK_MAPPING_STYLE;
      ev->tail_comment = tail;
      ev->head_comment = n.HeadComment;
      emit();
      // A key's foot comment is written after its whole value, as the tail
      // comment of the next key or of the mapping end.
      std::string pending;
      for (size_t i = 0; i + 1 < n.Content.size(); i += 2) {
        const Node& k = *n.Content[i];
        if (!k.FootComment.empty()) {
          Node copy = k;
          copy.FootComment.clear();
          node(copy, pending);
        } else {
          node(k, pending);
        }
        pending = k.FootComment;
        node(*n.Content[i + 1], "");
      }
      start(yaml_MAPPING_END_EVENT);
      ev->tail_comment = pending;
      ev->line_comment = n.LineComment;
      ev->foot_comment = n.FootComment;
      emit();
      return;
    }
    case AliasNode: {
      start(yaml_ALIAS_EVENT);
      ev->anchor = n.Value;
      ev->head_comment = n.HeadComment;
      ev->line_comment = n.LineComment;
      ev->foot_comment = n.FootComment;
      emit();
      return;
    }
    case ScalarNode: {
      std::string value = n.Value;
      if (!validUTF8(value)) {
        if (plainOnly) tag.clear();
        if (shortTag(tag) == binaryTag) failf("%s", "explicitly tagged !!binary data must be base64-encoded");
        if (!tag.empty()) failf("cannot marshal invalid UTF-8 data as %s", shortTag(tag));
        value = encodeBase64(value);
        tag = std::string(binaryTag);
      }
      yaml_scalar_style_t style;
      if (n.Style & DoubleQuotedStyle) {
        style = yaml_DOUBLE_QUOTED_SCALAR_STYLE;
      } else if (n.Style & SingleQuotedStyle) {
        style = yaml_SINGLE_QUOTED_SCALAR_STYLE;
      } else if (n.Style & LiteralStyle) {
        style = yaml_LITERAL_SCALAR_STYLE;
      } else if (n.Style & FoldedStyle) {
        style = yaml_FOLDED_SCALAR_STYLE;
      } else if (value.find('\n') != std::string::npos) {
        style = yaml_LITERAL_SCALAR_STYLE;
      } else if (forceQuoting) {
        style = yaml_DOUBLE_QUOTED_SCALAR_STYLE;
      } else {
        style = yaml_PLAIN_SCALAR_STYLE;
      }
      emitScalar(value, n.Anchor, tag, style, n.HeadComment, n.LineComment, n.FootComment, tail, plainOnly);
      return;
    }
    default:
      return;
  }
}

}  // namespace yamlcore
