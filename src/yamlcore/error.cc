#include "yamlcore/error.h"

namespace yamlcore {

namespace {
constexpr std::string_view kTypeErrorHead = "yaml: unmarshal errors:\n  ";
}

void fail(platform::Error err) { throw yamlError{std::move(err)}; }

std::string TypeError::Error() const {
  std::string s(kTypeErrorHead);
  for (size_t i = 0; i < Errors.size(); ++i) {
    if (i) s += "\n  ";
    s += Errors[i];
  }
  return s;
}

platform::Status TypeError::AsStatus() const {
  return platform::Status(platform::Error{Error(), kTypeErrorCode});
}

std::optional<TypeError> TypeError::From(const platform::Error& err) {
  if (err.code != kTypeErrorCode) return std::nullopt;
  std::string_view text = err.message;
  if (text.substr(0, kTypeErrorHead.size()) != kTypeErrorHead) return std::nullopt;
  text.remove_prefix(kTypeErrorHead.size());
  // The messages come back from the joined text; a message that itself
  // holds "\n  " splits in two, which leaves the text unchanged.
  TypeError t;
  for (;;) {
    size_t at = text.find("\n  ");
    t.Errors.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 3);
  }
  return t;
}

std::optional<TypeError> TypeError::From(const platform::Status& st) {
  if (st.ok()) return std::nullopt;
  return From(st.error());
}

}  // namespace yamlcore
