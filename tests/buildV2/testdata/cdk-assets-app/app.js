// A CDK app with the assets of the constructs users reach for first:
// AssetsStack holds a function with a layer, functions from a prebuilt .zip
// and .jar (which the test writes into prebuilt/), a file asset whose bucket
// and key a function reads from its environment, a bucket deployment (a
// custom resource whose provider and source are assets), inline code, and a
// nested stack with a function and a stack nested in it. ImageStack holds a
// function whose container image Docker would build. Prod/ShopApi is a
// stack of a stage, as CDK Pipelines apps hold them, with a function and a
// layer; Group/Legacy, a stack under a plain construct, deploys through the
// legacy synthesizer's asset parameters: a layer, a function with it, a
// file asset, a bucket deployment and a nested stack with a function.
const cdk = require('aws-cdk-lib');
const lambda = require('aws-cdk-lib/aws-lambda');
const s3 = require('aws-cdk-lib/aws-s3');
const s3assets = require('aws-cdk-lib/aws-s3-assets');
const s3deploy = require('aws-cdk-lib/aws-s3-deployment');
const { Construct } = require('constructs');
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

const shop = new cdk.Stack(new cdk.Stage(app, 'Prod'), 'ShopApi');
const shopLibs = new lambda.LayerVersion(shop, 'Libs', { code: lambda.Code.fromAsset(path.join(__dirname, 'layer')) });
new lambda.Function(shop, 'Orders', { ...node, code: code(), layers: [shopLibs] });

const legacy = new cdk.Stack(new Construct(app, 'Group'), 'Legacy', { synthesizer: new cdk.LegacyStackSynthesizer() });
const legacyLibs = new lambda.LayerVersion(legacy, 'Libs', { code: lambda.Code.fromAsset(path.join(__dirname, 'layer')) });
const legacyData = new s3assets.Asset(legacy, 'Greeting', { path: path.join(__dirname, 'data/greeting.txt') });
new lambda.Function(legacy, 'Reader', {
  ...node,
  code: code(),
  layers: [legacyLibs],
  environment: { BUCKET: legacyData.s3BucketName, KEY: legacyData.s3ObjectKey },
});
new s3deploy.BucketDeployment(legacy, 'Site', {
  sources: [s3deploy.Source.asset(path.join(__dirname, 'site'))],
  destinationBucket: new s3.Bucket(legacy, 'SiteBucket'),
});
new lambda.Function(new cdk.NestedStack(legacy, 'Inner'), 'Fn', { ...node, code: code() });

const images = new cdk.Stack(app, 'ImageStack');
new lambda.DockerImageFunction(images, 'Container', {
  code: lambda.DockerImageCode.fromImageAsset(path.join(__dirname, 'image')),
});
app.synth();
