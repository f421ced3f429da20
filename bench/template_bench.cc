// Loading and writing a generated 10 MB SAM template through the template
// layer: tag expansion, decoding, and JSON and YAML output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "utils/fs.h"
#include "yaml/yaml.h"
#include "yamlcore/fast_events.h"
#include "yamlcore/yamlh.h"

namespace {

std::string resource(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "%05d", i);
  std::string n(id);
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

struct Fixture {
  std::string dir, input, json, yaml;
  size_t bytes = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    char tmpl[] = "/tmp/corbelix-bench-XXXXXX";
    f.dir = mkdtemp(tmpl);
    f.input = f.dir + "/template.yaml";
    f.json = f.dir + "/out.json";
    f.yaml = f.dir + "/out.yaml";
    std::string t =
        "AWSTemplateFormatVersion: 2010-09-09\n"
        "Transform: AWS::Serverless-2016-10-31\n"
        "Parameters: {Stage: {Type: String, Default: prod}}\n"
        "Mappings: {StageConfig: {prod: {MemorySize: 1024}}}\n"
        "Conditions: {IsProd: !Equals [!Ref Stage, prod]}\n"
        "Resources:\n";
    for (int i = 0; t.size() < 10 * 1024 * 1024; ++i) t += resource(i);
    std::ofstream(f.input) << t;
    f.bytes = t.size();
    return f;
  }();
  return f;
}

void BM_LoadTemplate(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto doc = yaml::LoadTemplate(f.input);
    if (!doc.ok()) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_LoadTemplate)->Unit(benchmark::kMillisecond);

// The parser's events of the same file alone, read as LoadTemplate reads
// it: what LoadTemplate spends beyond this is building the document.
void BM_TemplateEvents(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto text = utils::FsWrapper->ReadFile(f.input);
    if (!text.ok()) state.SkipWithError(text.error().message.c_str());
    yamlcore::yaml_parser_t parser;
    yamlcore::yaml_parser_initialize(parser);
    yamlcore::yaml_parser_set_input_string(parser, *text);
    int64_t events = 0;
    yamlcore::yaml_event_t event;
    for (;;) {
      if (!yamlcore::yaml_parser_parse(parser, event)) {
        state.SkipWithError(parser.problem.c_str());
        return;
      }
      if (event.typ == yamlcore::yaml_STREAM_END_EVENT) break;
      events++;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_TemplateEvents)->Unit(benchmark::kMillisecond);

// The fast event source's events of the same file alone: what the load
// reads its events from when the template is in the subset it takes.
void BM_TemplateFastEvents(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto text = utils::FsWrapper->ReadFile(f.input);
    if (!text.ok()) state.SkipWithError(text.error().message.c_str());
    int64_t events = 0;
    try {
      yamlcore::fastEvents source(*text);
      source.init();
      for (;;) {
        yamlcore::yaml_event_type_t t = source.peek();
        source.expect(t);
        if (t == yamlcore::yaml_STREAM_END_EVENT) break;
        events++;
      }
    } catch (const yamlcore::notSimple&) {
      state.SkipWithError("the fast event source declined the template");
      return;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_TemplateFastEvents)->Unit(benchmark::kMillisecond);

void BM_WriteTemplateYAML(benchmark::State& state) {
  const Fixture& f = fixture();
  auto doc = yaml::LoadTemplate(f.input);
  for (auto _ : state) yaml::WriteTemplate(*doc, f.yaml);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_WriteTemplateYAML)->Unit(benchmark::kMillisecond);

void BM_WriteTemplateJSON(benchmark::State& state) {
  const Fixture& f = fixture();
  auto doc = yaml::LoadTemplate(f.input);
  for (auto _ : state) yaml::WriteTemplate(*doc, f.json);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_WriteTemplateJSON)->Unit(benchmark::kMillisecond);

}  // namespace
