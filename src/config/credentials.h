// The credentials file: the API key of the hosted service, stored as TOML in
// ~/.corbelix.toml (or the file chosen at start-up), mode 0600.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace config {

struct Corbelix {
  std::string Key;     // TOML key "key"
  std::string Secret;  // TOML key "secret"
};

// The credentials record, TOML table "corbelix".
struct Config {
  config::Corbelix Corbelix;
};

// The credentials file path: the one set at start-up or by the first read,
// else .corbelix.toml in the home directory.
std::string Path();
void SetPath(const std::string& path);

// The credentials of this run: CORBELIX_KEY and CORBELIX_SECRET when both
// are set (only one ends the run with status 1), else the file, read once
// and cached; an older layout is rewritten first. A missing file gives an
// empty record; an unreadable or malformed one ends the run with status 1.
Config Get();

// Writes the file (temporary file renamed over it, mode 0600) and caches
// the record. A failure ends the run with status 1.
void Save(const Config& c);

// The file's record when it has the older layout (a non-empty providers
// table), else none.
std::optional<Config> migrateOldConfigToNew();
// Rewrites a file of the older layout in the current one.
void migrate();

// The exact text Save writes; an error when a value is not valid UTF-8,
// which TOML text cannot hold.
platform::Result<std::string> Encode(const Config& c);

// Forgets the cached record and the path; for tests.
void ResetForTests();

}  // namespace config
