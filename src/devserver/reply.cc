// An answer's fields in the form they are sent.
#include "devserver/server.h"

namespace devserver {

void AppendField(FieldsText& text, http::field name, std::string_view value) {
  boost::beast::string_view n = http::to_string(name);
  text.append(n.data(), n.size());
  text += ": ";
  text.append(value);
  text += "\r\n";
}

void Reply::Add(http::field name, std::string_view value) {
  if (file)
    AppendField(fields, name, value);
  else
    res.set(name, boost::beast::string_view(value.data(), value.size()));
}

}  // namespace devserver
