// An environment's secrets: the list with descriptions, set, create, delete.
#pragma once

#include <map>
#include <string>

#include "corbelixApi/codec.h"

namespace corbelixApi {

struct EnvironmentsSecretsGetParams {
  std::string Name;
  std::string Owner;
};

struct EnvironmentsSecretsGetResult {
  struct Secret {
    std::string Description;
  };
  std::map<std::string, Secret> Secrets;  // by the secret's name
};
void describe(codec::Fields& f, EnvironmentsSecretsGetResult::Secret& s);
void describe(codec::Fields& f, EnvironmentsSecretsGetResult& r);

struct EnvironmentsSecretsPutParams {
  std::string Name;
  std::string Owner;
  std::string Secret;  // the secret's name
  std::string Value;
  bool ValuePresent = false;  // not consulted: the value is always sent
  std::string Description;
  bool DescriptionPresent = false;  // set the description, possibly to ""
};

struct EnvironmentsSecretsPostParams {
  std::string Name;
  std::string Owner;
  std::string Secret;
  std::string Value;
  std::string Description;
};

struct EnvironmentsSecretsDeleteParams {
  std::string Name;
  std::string Owner;
  std::string Secret;
};

// GET /environments/<Owner>/<Name>/secrets.
EnvironmentsSecretsGetResult EnvironmentsSecretsGet(const EnvironmentsSecretsGetParams& params);
// PUT /environments/<Owner>/<Name>/secrets/<Secret>.
void EnvironmentsSecretsPut(const EnvironmentsSecretsPutParams& params);
// POST /environments/<Owner>/<Name>/secrets/<Secret>.
void EnvironmentsSecretsPost(const EnvironmentsSecretsPostParams& params);
// DELETE /environments/<Owner>/<Name>/secrets/<Secret>.
void EnvironmentsSecretsDelete(const EnvironmentsSecretsDeleteParams& params);

}  // namespace corbelixApi
