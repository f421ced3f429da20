// The check that every template a local deployment uploads for its change
// set defines each name it refers to: CloudFormation refuses a template with
// a Ref, Fn::GetAtt or Fn::Sub name it does not define, far from the step
// that dropped the definition.
#pragma once

#include <string>
#include <vector>

#include "aws/session.h"
#include "yaml/document.h"

namespace testsupport {

// The names the template refers to and does not define (parameters,
// resources, pseudo parameters; with the Serverless transform also the
// resources it generates for a function or API), each once, in the order met.
std::vector<std::string> UndefinedReferences(const yaml::Document& tmpl);

// For every template object (a key ending ".template") in every bucket the
// session sees: "<bucket>/<key>: <name>" for each undefined name, or
// "<bucket>/<key>: <load failure>"; "<bucket>/<key>: names the CDK bootstrap
// bucket" for one that still names the assets bucket of cdk bootstrap.
std::vector<std::string> UploadedTemplateFaults(const aws::Session& session);

}  // namespace testsupport
