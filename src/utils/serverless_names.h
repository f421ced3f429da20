// The logical IDs that the Serverless Framework gives the resources it
// generates for a service's functions and their events.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// The CloudFormation logical ID of a Serverless Framework function: "-"
// becomes "Dash", "_" becomes "Underscore" and only the first letter is
// upper-cased, so create-order gives CreateDashorderLambdaFunction.
std::string serverlessCfFunctionName(std::string_view functionName);

// The logical IDs of the bucket of an S3 event and of the topic of an SNS
// event: the name's letters and digits only, the first letter upper-cased
// (order-files gives S3BucketOrderfiles).
std::string serverlessS3BucketName(std::string_view bucketName);
std::string serverlessSnsTopicName(std::string_view topicName);

}  // namespace utils
