// A small CDK app: one function with a code asset, one with inline code, and
// parameters with a text default, a number default and none.
const cdk = require('aws-cdk-lib');
const lambda = require('aws-cdk-lib/aws-lambda');
const path = require('path');

const app = new cdk.App();
const stack = new cdk.Stack(app, 'AppStack');
new cdk.CfnParameter(stack, 'Greeting', { type: 'String', default: 'hello' });
new cdk.CfnParameter(stack, 'Retries', { type: 'Number', default: 3 });
new cdk.CfnParameter(stack, 'Token', { type: 'String', noEcho: true });
new lambda.Function(stack, 'Hello', {
  runtime: lambda.Runtime.NODEJS_22_X,
  handler: 'index.handler',
  code: lambda.Code.fromAsset(path.join(__dirname, 'lambda')),
});
new lambda.Function(stack, 'Inline', {
  runtime: lambda.Runtime.NODEJS_22_X,
  handler: 'index.handler',
  code: lambda.Code.fromInline('exports.handler = async () => "inline";'),
});
app.synth();
