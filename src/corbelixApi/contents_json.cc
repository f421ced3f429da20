#include "corbelixApi/contents_json.h"

#include "yamlcore/fields.h"

namespace corbelixApi {
namespace jsondetail {

std::string recordName(const std::type_info& ti) { return yamlcore::typeName(ti); }

platform::Status typeError(const nlohmann::ordered_json& j, const std::string& type, const jsonContext& ctx, bool literal) {
  std::string kind;
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::string: kind = "string"; break;
    case nlohmann::ordered_json::value_t::boolean: kind = "bool"; break;
    case nlohmann::ordered_json::value_t::array: kind = "array"; break;
    case nlohmann::ordered_json::value_t::object: kind = "object"; break;
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float: kind = literal ? "number " + j.dump() : "number"; break;
    default: kind = "null"; break;
  }
  if (ctx.record.empty()) return platform::Status::Fail("json: cannot unmarshal " + kind + " into Go value of type " + type);
  // the record by its own name, without the namespace
  std::string record = ctx.record;
  for (size_t at; (at = record.find("corbelixApi.")) != std::string::npos;) record.erase(at, 12);
  return platform::Status::Fail("json: cannot unmarshal " + kind + " into Go struct field " + record + "." + ctx.path +
                                " of type " + type);
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace jsondetail

platform::Result<nlohmann::ordered_json> parseJson(std::string_view text) {
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const nlohmann::ordered_json::exception& e) {
    std::string msg = e.what();
    // drop the library's "[json.exception.parse_error.101] " label
    if (!msg.empty() && msg[0] == '[') {
      size_t end = msg.find("] ");
      if (end != std::string::npos) msg.erase(0, end + 2);
    }
    return platform::Result<nlohmann::ordered_json>::Fail(msg);
  }
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(size_t(depth) * 2, ' ');
}

}  // namespace

platform::Result<std::string> indentJson(std::string_view text) {
  if (auto doc = parseJson(text); !doc.ok()) return platform::Result<std::string>(doc.error());

  size_t begin = 0;
  while (begin < text.size() && isSpace(text[begin])) ++begin;
  // The text is valid JSON, so after the last token there is only white
  // space, which is kept as it stands.
  size_t end = text.size();
  while (end > begin && isSpace(text[end - 1])) --end;

  std::string out;
  out.reserve(text.size() + text.size() / 2);
  int depth = 0;
  bool open = false;  // just after { or [: the line break waits for content
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (isSpace(c)) continue;
    if (open && c != '}' && c != ']') {
      open = false;
      newline(out, ++depth);
    }
    switch (c) {
      case '"': {
        size_t j = i + 1;
        while (j < end && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        out.append(text.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        out += c;
        open = true;
        break;
      case '}':
      case ']':
        if (open) open = false;
        else newline(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':': out += ": "; break;
      default: out += c; break;
    }
  }
  out.append(text.substr(end));
  return out;
}

}  // namespace corbelixApi
