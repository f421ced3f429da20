// The organisation's and the user's settings, and one organisation setting.
#pragma once

#include <map>
#include <string>

#include "corbelixApi/codec.h"

namespace corbelixApi {

struct SettingsOrgGetResult {
  struct PrivateGitProvider {
    std::string Name;
    std::string DisplayName;
    std::string Type;
    std::string Url;
  };
  struct Organisation {
    std::string ID;
    std::map<std::string, PrivateGitProvider> PrivateGitProviders;
  };
  struct UserInfo {
    std::string ID;
    std::string Email;
  };
  std::string HTTPNodeRoot;
  std::string Version;
  Organisation Org;
  UserInfo User;
};
void describe(codec::Fields& f, SettingsOrgGetResult::PrivateGitProvider& p);
void describe(codec::Fields& f, SettingsOrgGetResult::Organisation& o);
void describe(codec::Fields& f, SettingsOrgGetResult::UserInfo& u);
void describe(codec::Fields& f, SettingsOrgGetResult& r);

struct SettingsUserGetResult {
  struct UserInfo {
    std::string Org;
    bool HasLinkedAws = false;
  };
  UserInfo User;
};
void describe(codec::Fields& f, SettingsUserGetResult::UserInfo& u);
void describe(codec::Fields& f, SettingsUserGetResult& r);

struct SettingsOrgSettingGetParams {
  std::string Setting;
};

struct SettingsOrgSettingGetResult {
  Json Values;
};
void describe(codec::Fields& f, SettingsOrgSettingGetResult& r);

// GET /settings/org; ends with status 2 when nobody has signed in.
SettingsOrgGetResult SettingsOrgGet();
// GET /settings/org/<Setting>.
SettingsOrgSettingGetResult SettingsOrgSettingGet(const SettingsOrgSettingGetParams& params);
// GET /settings/user; ends with status 2 when nobody has signed in.
SettingsUserGetResult SettingsUserGet();

}  // namespace corbelixApi
