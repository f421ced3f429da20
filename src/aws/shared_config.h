// The AWS shared files, `config` and `credentials`, as INI documents.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace aws {

struct IniSection {
  std::string name;  // as written; "DEFAULT" for keys before the first header
  std::map<std::string, std::string> values;  // keys in lower case
  std::string Get(const std::string& key) const;
};

struct IniFile {
  std::vector<IniSection> sections;  // in the order their first headers come
  std::unordered_map<std::string, std::size_t> index;  // name to position in sections
  const IniSection* Find(const std::string& name) const;
};

// Comments start with '#' or ';'. A line indented deeper than the key line
// before it continues that key's value; under a key with an empty value
// such lines are its sub-settings (s3 =\n  addressing_style = path) and are
// skipped. A line that is neither a header nor key=value is an error.
platform::Result<IniFile> ParseIni(std::string_view text);
// A missing file is the error with code "NotFound".
platform::Result<IniFile> ReadIniFile(const std::string& path);

// HOME, else the password database.
std::string HomeDir();
// A file path from AWS_CONFIG_FILE or AWS_SHARED_CREDENTIALS_FILE, expanded
// as botocore expands it: variables first, then a leading "~".
std::string ExpandFilePath(const std::string& path);
// AWS_CONFIG_FILE expanded, else ~/.aws/config.
std::string ConfigFilePath();
// AWS_SHARED_CREDENTIALS_FILE expanded, else ~/.aws/credentials.
std::string CredentialsFilePath();

struct SharedFiles {
  IniFile config;
  IniFile credentials;

  // A missing file reads as empty; one that cannot be read or parsed is an
  // error naming it.
  static platform::Result<SharedFiles> Load();

  // The settings of a profile: [profile name] (or [default]) of config,
  // overlaid by [name] of credentials, each over its file's [DEFAULT]. None
  // when neither file has it.
  std::optional<std::map<std::string, std::string>> Profile(const std::string& name) const;
  // The settings of [sso-session name] of config.
  std::optional<std::map<std::string, std::string>> SsoSession(const std::string& name) const;
};

// The name a config header gives a section of a kind ("profile",
// "sso-session"), as the AWS CLI reads it: a header that starts with the
// kind and splits, as a shell splits words, into two words is named by the
// second, so "[profile  dev]" and "[profile 'dev']" name dev.
std::optional<std::string> SectionName(std::string_view header, std::string_view kind);

}  // namespace aws
