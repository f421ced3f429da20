// The walk over a template and its nested stack templates that are local
// files.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/result.h"

namespace yaml {

// Called with the template's resource path ("/", "/Api", "/Api/Auth") and
// its template path. An error ends the walk and is returned.
using NestedStackVisitor =
    std::function<platform::Status(const std::string& resourcePath, const std::string& templatePath)>;

// With topFirst the visitor runs for a template before it is read (it may
// rewrite it) and before its children; without it after all of them.
// Siblings come in no defined order. A nested template that leads back to
// one of its ancestors ends the walk with an error.
platform::Status ForEachNestedStack(const std::string& templatePath, bool topFirst, const NestedStackVisitor& f);
platform::Status forEachNestedStack(const std::string& templatePath, bool topFirst, const std::string& resourcePrefix,
                                    const NestedStackVisitor& f);

// The same with a visitor that reports its own failures.
template <typename F>
  requires std::is_void_v<std::invoke_result_t<F&, const std::string&, const std::string&>>
platform::Status ForEachNestedStack(const std::string& templatePath, bool topFirst, F&& f) {
  return ForEachNestedStack(templatePath, topFirst,
                            NestedStackVisitor([&f](const std::string& r, const std::string& t) {
                              f(r, t);
                              return platform::Status::Ok();
                            }));
}

}  // namespace yaml
