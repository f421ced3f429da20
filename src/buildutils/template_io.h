// Template loads and writes as the commands make them: the failures that
// end a command print as the template layer reports them.
#pragma once

#include <string>

#include "platform/result.h"
#include "yaml/document.h"
#include "yaml/template.h"

namespace buildutils {

// yaml::LoadTemplate; a short form that cannot be expanded ends the process
// with its message through Error, status 1.
platform::Result<yaml::Document> LoadTemplate(const std::string& filepath);

// Ends the process with the error's message as it stands on standard
// error, status 1.
[[noreturn]] void EndWithMessage(const platform::Error& e);

// EndWithMessage for a write that failed.
void EndOnWriteFailure(const platform::Status& written);

// yaml::Eval; an expression that does not compile ends the process as
// EndWithMessage does.
platform::Result<yaml::Document> Eval(const yaml::Document& data, const std::string& expr);

// yaml::WriteTemplate; a failure ends the process as EndOnWriteFailure does.
template <typename T>
void WriteTemplate(const T& data, const std::string& filepath) {
  EndOnWriteFailure(yaml::WriteTemplate(data, filepath));
}

}  // namespace buildutils
