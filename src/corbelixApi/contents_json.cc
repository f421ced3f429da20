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

}  // namespace corbelixApi
