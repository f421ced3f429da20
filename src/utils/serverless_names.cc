#include "utils/serverless_names.h"

#include <utf8proc.h>

namespace utils {

namespace {

// The name with its first character upper-cased, the rest as it stands.
std::string upperFirst(std::string_view s) {
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &cp);
  if (n <= 0) return std::string(s);  // empty, or not UTF-8: kept as it is
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
  std::string out(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
  out.append(s.substr(static_cast<size_t>(n)));
  return out;
}

std::string alphaNumericOnly(std::string_view s) {
  std::string out;
  for (char ch : s)
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) out += ch;
  return upperFirst(out);
}

}  // namespace

std::string serverlessCfFunctionName(std::string_view functionName) {
  std::string spelled;
  spelled.reserve(functionName.size());
  for (char ch : functionName) {
    if (ch == '-') spelled += "Dash";
    else if (ch == '_') spelled += "Underscore";
    else spelled += ch;
  }
  return upperFirst(spelled) + "LambdaFunction";
}

std::string serverlessS3BucketName(std::string_view bucketName) { return "S3Bucket" + alphaNumericOnly(bucketName); }

std::string serverlessSnsTopicName(std::string_view topicName) { return "SNSTopic" + alphaNumericOnly(topicName); }

}  // namespace utils
