// A small CDK app: one function with a code asset, one with inline code, and
// parameters with a text default, a number default and none, and a number
// default that the first function's memory size refers to.
const cdk = require('aws-cdk-lib');
const lambda = require('aws-cdk-lib/aws-lambda');
const path = require('path');

const app = new cdk.App();
const stack = new cdk.Stack(app, 'AppStack');
new cdk.CfnParameter(stack, 'Greeting', { type: 'String', default: 'hello' });
new cdk.CfnParameter(stack, 'Retries', { type: 'Number', default: 3 });
new cdk.CfnParameter(stack, 'Token', { type: 'String', noEcho: true });
const memory = new cdk.CfnParameter(stack, 'Memory', { type: 'Number', default: 256 });
new lambda.Function(stack, 'Hello', {
  runtime: lambda.Runtime.NODEJS_22_X,
  handler: 'index.handler',
  memorySize: memory.valueAsNumber,
  code: lambda.Code.fromAsset(path.join(__dirname, 'lambda')),
});
new lambda.Function(stack, 'Inline', {
  runtime: lambda.Runtime.NODEJS_22_X,
  handler: 'index.handler',
  code: lambda.Code.fromInline('exports.handler = async () => "inline";'),
});
app.synth();
