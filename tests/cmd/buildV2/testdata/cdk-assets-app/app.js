// A CDK app whose stack holds a nested stack with a function of its own.
const cdk = require('aws-cdk-lib');
const lambda = require('aws-cdk-lib/aws-lambda');
const path = require('path');

const app = new cdk.App();
const stack = new cdk.Stack(app, 'OrdersStack');
new lambda.Function(stack, 'Top', {
  runtime: lambda.Runtime.NODEJS_22_X,
  handler: 'index.handler',
  code: lambda.Code.fromAsset(path.join(__dirname, 'lambda')),
});
const inner = new cdk.NestedStack(stack, 'Inner');
new lambda.Function(inner, 'Fn', {
  runtime: lambda.Runtime.NODEJS_22_X,
  handler: 'index.handler',
  code: lambda.Code.fromAsset(path.join(__dirname, 'lambda')),
});
app.synth();
