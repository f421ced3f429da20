// The request loop every service client shares: endpoint, signing, sending
// and standard-mode retries. Protocol codecs build the requests and read the
// replies.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "aws/endpoints.h"
#include "aws/errors.h"
#include "aws/session.h"
#include "aws/transport.h"

namespace aws {

class ServiceClient {
 public:
  ServiceClient(Session session, ServiceInfo service) : session_(std::move(session)), service_(std::move(service)) {}

  const Session& session() const { return session_; }
  const ServiceInfo& service() const { return service_; }
  platform::Result<Endpoint> ResolvedEndpoint() const { return ResolveEndpoint(service_, session_.region); }

  // Sends a request whose url is absolute. A reply with status 2xx is the
  // value; any other reply becomes the service error read by DecodeError.
  // Unsigned requests carry no credentials at all.
  platform::Result<HttpResponse> Call(const HttpRequest& request, bool sign = true) const;

 private:
  Session session_;
  ServiceInfo service_;
};

// AWS's clock as the replies show it: the current time corrected by the
// skew between the Date header of the latest reply and the local clock
// (none before the first reply). The Date header has whole seconds, so this
// may run up to a second behind, never ahead.
std::chrono::system_clock::time_point ServerNow();

}  // namespace aws
