// A CDK app with the assets of the constructs users reach for first:
// AssetsStack holds a function with a layer, functions from a prebuilt .zip
// and .jar (which the test writes into prebuilt/), a file asset whose bucket
// and key a function reads from its environment, a bucket deployment (a
// custom resource whose provider and source are assets), inline code, and a
// nested stack with a function and a stack nested in it. ImageStack holds a
// function whose container image Docker would build.
const cdk = require('aws-cdk-lib');
const lambda = require('aws-cdk-lib/aws-lambda');
const s3 = require('aws-cdk-lib/aws-s3');
const s3assets = require('aws-cdk-lib/aws-s3-assets');
const s3deploy = require('aws-cdk-lib/aws-s3-deployment');
const path = require('path');

const node = { runtime: lambda.Runtime.NODEJS_22_X, handler: 'index.handler' };
const code = () => lambda.Code.fromAsset(path.join(__dirname, 'lambda'));
const app = new cdk.App();

const stack = new cdk.Stack(app, 'AssetsStack');
const layer = new lambda.LayerVersion(stack, 'Libs', { code: lambda.Code.fromAsset(path.join(__dirname, 'layer')) });
new lambda.Function(stack, 'WithLayer', { ...node, code: code(), layers: [layer] });
new lambda.Function(stack, 'FromZip', { ...node, code: lambda.Code.fromAsset(path.join(__dirname, 'prebuilt/bundle.zip')) });
new lambda.Function(stack, 'FromJar', {
  runtime: lambda.Runtime.JAVA_21,
  handler: 'example.Handler',
  code: lambda.Code.fromAsset(path.join(__dirname, 'prebuilt/app.jar')),
});
const data = new s3assets.Asset(stack, 'Greeting', { path: path.join(__dirname, 'data/greeting.txt') });
new lambda.Function(stack, 'Reader', {
  ...node,
  code: code(),
  environment: { BUCKET: data.s3BucketName, KEY: data.s3ObjectKey, URL: data.s3ObjectUrl },
});
new s3deploy.BucketDeployment(stack, 'Site', {
  sources: [s3deploy.Source.asset(path.join(__dirname, 'site'))],
  destinationBucket: new s3.Bucket(stack, 'SiteBucket'),
});
new lambda.Function(stack, 'Inline', { ...node, code: lambda.Code.fromInline('exports.handler = async () => "inline";') });
const inner = new cdk.NestedStack(stack, 'Inner');
new lambda.Function(inner, 'Fn', { ...node, code: code() });
const deeper = new cdk.NestedStack(inner, 'Deeper');
new lambda.Function(deeper, 'Fn', { ...node, code: code() });

const images = new cdk.Stack(app, 'ImageStack');
new lambda.DockerImageFunction(images, 'Container', {
  code: lambda.DockerImageCode.fromImageAsset(path.join(__dirname, 'image')),
});
app.synth();
