#include "buildutils/change_set_record.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "yaml/document.h"
#include "yaml/paths.h"
#include "yamlcore/yaml.h"

namespace buildutils {

namespace {

const size_t kMaxLine = 64 * 1024;

platform::Error failure(std::string message, const char* code) { return {std::move(message), code}; }

platform::Result<ChangeSetRecord> complete(ChangeSetRecord record) {
  if (record.Id.empty()) return failure("no change set ID", "NoId");
  if (record.StackId.empty()) return failure("no stack ID", "NoStackId");
  return record;
}

platform::Result<ChangeSetRecord> readLines(const std::string& path) {
  auto text = platform::ReadRegularFile(path);
  if (!text) return failure(text.error().message, "Unreadable");
  size_t at = 0;
  bool tooLong = false;
  auto line = [&] {
    if (at >= text->size()) return std::string();
    size_t end = std::min(text->find('\n', at), text->size());
    std::string out = text->substr(at, end - at);
    at = end + 1;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (out.size() > kMaxLine) tooLong = true;
    return out;
  };
  ChangeSetRecord record;
  record.Id = line();
  record.StackId = line();
  if (tooLong) return failure("line too long", "LineTooLong");
  return complete(std::move(record));
}

// Plain YAML: the record holds no template short forms to expand.
platform::Result<ChangeSetRecord> readYaml(const std::string& path) {
  auto text = platform::ReadRegularFile(path);
  if (!text) return failure(text.error().message, "Unreadable");
  yaml::Document doc;
  if (auto st = yamlcore::Unmarshal(*text, &doc); !st.ok()) return failure(st.error().message, "Unreadable");
  // A value that is no text counts as missing.
  auto id = yaml::GetMapStringExists(doc, "Id");
  if (!id) return failure(id.error().message, "NotMap");
  auto stackID = yaml::GetMapStringExists(doc, "StackId");
  auto noChanges = yaml::GetMapStringExists(doc, "NoChanges");
  ChangeSetRecord record{id->value_or(""), stackID.ok() ? stackID->value_or("") : "",
                         noChanges.ok() ? noChanges->value_or("") : ""};
  if (!record.NoChanges.empty()) return record;
  return complete(std::move(record));
}

}  // namespace

const std::string& ChangeSetRecordPath(ChangeSetFile file) {
  static const std::string lines = ".corbelix/changeset.info";
  static const std::string yamlMap = ".corbelix/changeset-info.yaml";
  return file == ChangeSetFile::Lines ? lines : yamlMap;
}

platform::Result<ChangeSetRecord> ReadChangeSetRecord(ChangeSetFile file) {
  const std::string& path = ChangeSetRecordPath(file);
  return file == ChangeSetFile::Lines ? readLines(path) : readYaml(path);
}

platform::Status WriteChangeSetRecord(ChangeSetFile file, const ChangeSetRecord& record) {
  std::string text;
  if (file == ChangeSetFile::Lines) {
    text = record.Id + "\n" + record.StackId + "\n";
  } else {
    yaml::Map map{{"Id", record.Id}, {"StackId", record.StackId}};
    if (!record.NoChanges.empty()) map.emplace("NoChanges", record.NoChanges);
    auto rendered = yamlcore::Marshal(yaml::Document(std::move(map)));
    if (!rendered) return rendered.error();
    text = *rendered;
  }
  return platform::WriteFileAtomic(ChangeSetRecordPath(file), text, 0644);
}

}  // namespace buildutils
