#include "buildutils/template_io.h"

#include <cstdio>

#include "fatal/fatal.h"
#include "yaml/paths.h"

namespace buildutils {

platform::Result<yaml::Document> LoadTemplate(const std::string& filepath) {
  auto doc = yaml::LoadTemplate(filepath);
  if (!doc && doc.error().code == yaml::kInvalidShortForm) {
    fatal::Error("%s", doc.error().message);
    fatal::Exit(1);
  }
  return doc;
}

void EndWithMessage(const platform::Error& e) {
  std::fputs(e.message.c_str(), stderr);
  fatal::Exit(1);
}

void EndOnWriteFailure(const platform::Status& written) {
  if (!written.ok()) EndWithMessage(written.error());
}

platform::Result<yaml::Document> Eval(const yaml::Document& data, const std::string& expr) {
  auto found = yaml::Eval(data, expr);
  if (!found && found.error().code == yaml::kBadExpression) EndWithMessage(found.error());
  return found;
}

}  // namespace buildutils
