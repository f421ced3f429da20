// A generated SAM template in the shape real ones have: a head, then pairs
// of a function and a table that use every short form of the intrinsics.
#pragma once

#include <string>

namespace testsupport {

inline const char* const kSamTemplateHead =
    "AWSTemplateFormatVersion: 2010-09-09\n"
    "Transform: AWS::Serverless-2016-10-31\n"
    "Parameters: {Stage: {Type: String, Default: prod}}\n"
    "Mappings: {StageConfig: {prod: {MemorySize: 1024}}}\n"
    "Conditions: {IsProd: !Equals [!Ref Stage, prod]}\n"
    "Resources:\n";

// The same head with anchors and aliases, as hand-written templates have
// them.
inline const char* const kSamTemplateAliasedHead =
    "AWSTemplateFormatVersion: 2010-09-09\n"
    "Transform: AWS::Serverless-2016-10-31\n"
    "Parameters: {Stage: &stage {Type: String, Default: prod}, Previous: *stage}\n"
    "Mappings: &m {StageConfig: {prod: {MemorySize: 1024}}}\n"
    "Metadata: *m\n"
    "Conditions: {IsProd: !Equals [!Ref Stage, prod], AlsoProd: &prod !Equals [!Ref Stage, prod], Prod: *prod}\n"
    "Resources:\n";

// The function and the table numbered n, under Resources.
inline std::string SamResourcePair(const std::string& n) {
  return "  Function" + n + ":\n"
       "    Type: AWS::Serverless::Function\n"
       "    Condition: IsProd\n"
       "    Properties:\n"
       "      FunctionName: !Sub \"${AWS::StackName}-handler-" + n + "\"\n"
       "      CodeUri: src/handler" + n + "/\n"
       "      Handler: index.handler\n"
       "      MemorySize: !FindInMap [StageConfig, !Ref Stage, MemorySize]\n"
       "      Timeout: 30\n"
       "      Role: !GetAtt Role" + n + ".Arn\n"
       "      Environment:\n"
       "        Variables:\n"
       "          TABLE_NAME: !Ref Table" + n + "\n"
       "          RELEASED: 2024-03-01\n"
       "          LOG_LEVEL: 'info'\n"
       "          ENDPOINT: !Join ['', ['https://', !GetAtt [Api, Outputs.Host], /v1]]\n"
       "      Policies:\n"
       "        - DynamoDBCrudPolicy: {TableName: !Ref Table" + n + "}\n"
       "        - AWSLambdaBasicExecutionRole\n"
       "      Events:\n"
       "        Get:\n"
       "          Type: HttpApi\n"
       "          Properties: {Path: /items/" + n + ", Method: get, ApiId: !Ref Api}\n"
       "  Table" + n + ":\n"
       "    Type: AWS::DynamoDB::Table\n"
       "    Properties:\n"
       "      BillingMode: PAY_PER_REQUEST\n"
       "      TableName: !If [IsProd, !Sub 'items-" + n + "', !Ref AWS::NoValue]\n"
       "      AttributeDefinitions:\n"
       "        - {AttributeName: pk, AttributeType: S}\n"
       "      KeySchema:\n"
       "        - {AttributeName: pk, KeyType: HASH}\n";
}

}  // namespace testsupport
