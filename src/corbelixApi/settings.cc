/*
 * Fetches settings documents and decodes them into the result structs. The organisation and user
 * documents share one helper, whose failure path picks the exit status from the error code; the
 * single-setting call goes through requestWithToken and reports its own failures. A caller gets a
 * decoded value or the process ends. The organisation ID comes from the environment first and from
 * the organisation document otherwise.
 */
#include "corbelixApi/settings.h"

#include <cstdlib>

#include "corbelixApi/internal.h"

namespace corbelixApi {

void describe(codec::Fields& f, SettingsOrgGetResult::PrivateGitProvider& p) {
  f.record("PrivateGitProvider")
      .add("Name", p.Name)
      .add("DisplayName", p.DisplayName)
      .add("Type", p.Type)
      .add("Url", p.Url);
}

void describe(codec::Fields& f, SettingsOrgGetResult::Organisation& o) {
  f.record("Org").add("ID", o.ID).add("PrivateGitProviders", o.PrivateGitProviders);
}

void describe(codec::Fields& f, SettingsOrgGetResult::UserInfo& u) {
  f.record("User").add("ID", u.ID).add("Email", u.Email);
}

void describe(codec::Fields& f, SettingsOrgGetResult& r) {
  f.record("SettingsOrgGetResult")
      .add("HTTPNodeRoot", r.HTTPNodeRoot)
      .add("Version", r.Version)
      .add("Org", r.Org)
      .add("User", r.User);
}

void describe(codec::Fields& f, SettingsUserGetResult::UserInfo& u) {
  f.record("User").add("Org", u.Org).add("HasLinkedAws", u.HasLinkedAws);
}

void describe(codec::Fields& f, SettingsUserGetResult& r) { f.record("SettingsUserGetResult").add("User", r.User); }

void describe(codec::Fields& f, SettingsOrgSettingGetResult& r) {
  f.record("SettingsOrgSettingGetResult").add("values", r.Values);
}

namespace {

// Status 2 only for the client's own not-signed-in refusal, never for a
// reply of the service.
[[noreturn]] void settingsFailure(const platform::Error& e) {
  fatal::Error("Error: Failed to get settings: %s\n", e.message);
  fatal::Exit(e.code == kNotLoggedInCode ? 2 : 1);
}

// The type name is passed on to the decoder along with the text for a failed parse. The body is
// dereferenced only because settingsFailure cannot return.
template <typename T>
T getSettings(std::string_view resource, std::string_view typeName) {
  platform::Result<std::string> body = request("GET", resource, Body(), false);
  if (!body) settingsFailure(body.error());
  return decodeOrExit<T>(*body, "Failed to parse settings response: %s\n", typeName);
}

}  // namespace

SettingsOrgGetResult SettingsOrgGet() {
  return getSettings<SettingsOrgGetResult>("/settings/org", "SettingsOrgGetResult");
}

SettingsOrgSettingGetResult SettingsOrgSettingGet(const SettingsOrgSettingGetParams& params) {
  // This call does not use settingsFailure, so a failed request ends with status 1 whatever its
  // error code, and the message names the setting asked for.
  platform::Result<std::string> body = requestWithToken("GET", "/settings/org/" + segment(params.Setting), Body());
  if (!body) {
    fatal::Error("Error: Failed to get '%s' setting: %s\n", params.Setting, body.error().message);
    fatal::Exit(1);
  }
  return decodeOrExit<SettingsOrgSettingGetResult>(*body, "Error: Failed to parse settings response: %s\n",
                                                   "SettingsOrgSettingGetResult");
}

SettingsUserGetResult SettingsUserGet() {
  return getSettings<SettingsUserGetResult>("/settings/user", "SettingsUserGetResult");
}

std::string GetOrgID() {
  // A variable that is set but empty still counts and yields an empty ID. Without the variable
  // each call sends a request, as nothing is kept between calls, and a failure there ends the
  // process.
  if (const char* id = std::getenv("CORBELIX_ORG_ID")) return id;
  return SettingsOrgGet().Org.ID;
}

}  // namespace corbelixApi
