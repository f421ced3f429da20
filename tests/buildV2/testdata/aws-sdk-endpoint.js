// Loaded into sls by the tests (NODE_OPTIONS=--require): the AWS SDK for
// JavaScript v2 that sls uses reads no AWS_ENDPOINT_URL, and sls asks
// CloudFormation about earlier deployments of each layer while packaging.
// Pointed at the test's moto, it never reaches past this machine.
try {
  require('aws-sdk').config.update({ endpoint: process.env.AWS_ENDPOINT_URL });
} catch (e) {
  // A node program without the SDK (cdk) has nothing to point.
}
