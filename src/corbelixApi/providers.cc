/*
 * Lists the linked cloud accounts and links new ones, using the stored key. CreateProvider posts
 * first and looks for an existing entry only after a conflict, by way of GetProviders. Its second
 * return value tells the two apart: false for a new provider, true for one that was already there.
 */
#include "corbelixApi/providers.h"

#include "corbelixApi/internal.h"
#include "platform/endpoints.h"

namespace corbelixApi {

void describe(codec::Fields& f, Provider& p) {
  f.record("Provider")
      .add("Type", p.Type)
      .add("AccountID", p.AccountID)
      .add("ExternalID", p.ExternalID)
      .add("Region", p.Region)
      .add("Status", p.Status)
      .add("Version", p.Version);
}

std::map<std::string, Provider> GetProviders() {
  platform::Result<std::string> body = request("GET", "/account/providers", Body(), false);
  if (!body) fatalError("ERROR: Failed to get providers: %s\n", body.error().message);
  return decodeOrExit<std::map<std::string, Provider>>(
      *body, "Failed to parse cloud service providers response: %s\n", "map[string]Provider");
}

std::pair<Provider, bool> CreateProvider(const std::string& providerType, const std::string& accountID,
                                         const std::string& region) {
  // createProviderRequest
  Json j = Json::object();
  j["type"] = providerType;
  j["accountId"] = accountID;
  j["region"] = region;
  platform::Result<std::string> body = request("POST", "/account/providers", Body::Json(Encode(j)), false);
  if (body) {
    Provider p = decodeOrExit<Provider>(*body, "Failed to parse cloud service provider creation response: %s\n",
                                        "Provider");
    return {p, false};
  }
  // The match depends on the exact text httpRequest builds for a status error, so the two wordings
  // must change together.
  if (body.error().message.find("Corbelix API responded with status code: 409") != std::string::npos) {
    // GetProviders ends the process if the listing fails. If no entry matches in type, account and
    // region, control falls through to the report of the original error.
    for (const auto& [id, p] : GetProviders()) {
      if (p.Type == providerType && p.AccountID == accountID && p.Region == region) return {p, true};
    }
  }
  fatal::Error("Error: Failed to create provider: %s\n", body.error().message);
  colorError("%s", errorText("Please contact ", platform::SupportContact(), " for support\n"));
  fatal::Exit(1);
}

}  // namespace corbelixApi
