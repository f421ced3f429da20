/*
 * Turns the body of a contents reply into the typed view that its format calls for.
 * decodeStackContents parses the JSON, may put a nested stack's text in place of the top-level
 * "stack", then branches on the format. The SAM and Serverless views go through unmarshalView,
 * which decodes the JSON members first and the YAML template held in "stack" second. Failures
 * travel as errors with a code, and reportContentsFailure picks the printed message by that code.
 */
#include "corbelixApi/contents_decode.h"

#include "corbelixApi/codec.h"

#include "fatal/fatal.h"
#include "yamlcore/yaml.h"

namespace corbelixApi {

namespace {

platform::Error failure(const char* code, std::string cause) { return platform::Error{std::move(cause), code}; }

// The member at nested.<id>.nested.<id>...stack, walking member names.
const Json* nestedStack(const Json& doc, std::string_view resourcePath) {
  // The path App/Inner gives the names nested, App, nested, Inner, stack.
  std::vector<std::string> names{"nested"};
  for (;;) {
    size_t slash = resourcePath.find('/');
    // On the last part slash is npos, and substr then takes all that remains.
    names.emplace_back(resourcePath.substr(0, slash));
    if (slash == std::string_view::npos) break;
    names.emplace_back("nested");
    resourcePath.remove_prefix(slash + 1);
  }
  names.emplace_back("stack");
  const Json* at = &doc;
  for (const std::string& name : names) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

template <typename View, typename Stack>
platform::Result<View> unmarshalView(const Json& body, Stack View::*stack) {
  View view;
  if (auto st = DecodeJson(body, view); !st.ok()) return failure(kContentsView, st.error().message);

  std::string text;
  if (body.is_object()) {
    auto it = body.find("stack");
    // An absent or null "stack" leaves text empty, so the view is returned with no template
    // decoded; another type is an error.
    if (it != body.end() && !it->is_null()) {
      if (!it->is_string())
        return failure(kContentsBlob, "member \"stack\" is " + std::string(it->type_name()) + ", not a string");
      text = it->template get<std::string>();
    }
  }
  if (text.empty()) return view;
  if (auto st = yamlcore::Unmarshal(text, &(view.*stack)); !st.ok())
    return failure(kContentsTemplate, st.error().message);
  return view;
}

}  // namespace

platform::Result<SamStacksEnvironmentsDeploymentsContentsGetResult> unmarshalSamStackContents(
    const Json& body) {
  return unmarshalView(body, &SamStacksEnvironmentsDeploymentsContentsGetResult::Stack);
}

platform::Result<ServerlessStacksEnvironmentsDeploymentsContentsGetResult> unmarshalServerlessStackContents(
    const Json& body) {
  return unmarshalView(body, &ServerlessStacksEnvironmentsDeploymentsContentsGetResult::Stack);
}

platform::Result<contentsReply> decodeStackContents(std::string_view body, std::string_view nestedResourcePath) {
  contentsReply reply;
  // Made from the untouched body, so the text shows the whole reply even when a nested stack is
  // selected below.
  auto text = IndentJson(body);
  if (!text.ok()) return failure(kContentsParse, text.error().message);

  auto doc = codec::parse(body);
  if (!doc.ok()) return failure(kContentsParse, doc.error().message);

  if (!nestedResourcePath.empty()) {
    const Json* stack = nestedStack(*doc, nestedResourcePath);
    // reply.text is set only at the very end, so this return carries neither view nor text.
    if (!stack) return reply;
    // A copy, since stack points into the document that the assignment changes. Only the top-level
    // "stack" is replaced; the other members stay those of the outer reply.
    Json selected = *stack;
    (*doc)["stack"] = std::move(selected);
    // The document goes through its encoding again, as the views read it.
    std::string encoded;
    // dump throws on text it cannot encode, such as invalid UTF-8; caught here, that becomes an
    // error like the others.
    try {
      encoded = doc->dump();
    } catch (const Json::exception& e) {
      return failure(kContentsMarshalNested, e.what());
    }
    doc = codec::parse(encoded);
    if (!doc.ok()) return failure(kContentsParse, doc.error().message);
  }

  StacksEnvironmentsDeploymentsContentsGetResult& result = reply.result;
  if (auto st = DecodeJson(*doc, result); !st.ok()) return failure(kContentsParse, st.error().message);
  // The match is exact: any other format, an empty one included, is decoded as the graph view.
  if (result.Format == "SAM") {
    auto view = unmarshalSamStackContents(*doc);
    // Passed on unchanged, since unmarshalView has already given the error its code.
    if (!view.ok()) return view.error();
    result.Sam = std::move(view).value();
  } else if (result.Format == "serverless") {
    auto view = unmarshalServerlessStackContents(*doc);
    if (!view.ok()) return view.error();
    result.Serverless = std::move(view).value();
  } else {
    CorbelixStacksEnvironmentsDeploymentsContentsGetResult view;
    if (auto st = DecodeJson(*doc, view); !st.ok()) return failure(kContentsParse, st.error().message);
    result.Corbelix = std::move(view);
  }
  reply.text = std::move(text).value();
  return reply;
}

void reportContentsFailure(const platform::Error& err) {
  const std::string& code = err.code;
  // Compares the text of the codes, not pointers, as code is a std::string. The last branch takes
  // kContentsParse and any code not named here.
  if (code == kContentsMarshalNested) fatal::Error("Failed to marshal nested stack: %s\n", err.message);
  else if (code == kContentsView) fatal::Error("Failed to unmarshal contents: %s\n", err.message);
  else if (code == kContentsBlob) fatal::Error("Failed to unmarshal contents to blob: %s\n", err.message);
  else if (code == kContentsTemplate) fatal::Error("Failed to unmarshal template.yaml: %s\n", err.message);
  else fatal::Error("Failed to parse GET /stacks/.../contents response: %s\n", err.message);
}

}  // namespace corbelixApi
