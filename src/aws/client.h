// The request loop every service client shares: endpoint, signing, sending
// and standard-mode retries. Protocol codecs build the requests and read the
// replies.
#pragma once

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

}  // namespace aws
