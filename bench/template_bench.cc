// Loading and writing a generated 10 MB SAM template through the template
// layer: tag expansion, decoding, and JSON and YAML output, with yaml-cpp
// writing the same document for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "sam_template.h"
#include "yaml/yaml.h"
#include "yamlcore/fast_events.h"
#include "yamlcore/yamlh.h"

namespace {

// The number is padded to five digits, so 7 becomes "00007" and resource names keep one width up
// to 99999.
std::string resource(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "%05d", i);
  return testsupport::SamResourcePair(id);
}

// The paths of the generated input and of each benchmark's output, with the input's size, which
// every benchmark here uses for its bytes per second, the writers included.
struct Fixture {
  std::string dir, input, json, yaml, peer;
  size_t bytes = 0;
};

// The first call builds the fixture and later calls return the same object. Each benchmark calls
// it ahead of its loop, so generating the template is not timed.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/corbelix-bench-XXXXXX";
    f.dir = mkdtemp(tmpl);
    f.input = f.dir + "/template.yaml";
    f.json = f.dir + "/out.json";
    f.yaml = f.dir + "/out.yaml";
    f.peer = f.dir + "/peer.yaml";
    std::string t = testsupport::kSamTemplateHead;
    // The size is tested before each append, so the text ends past 10485759 bytes by no more than
    // one resource pair.
    for (int i = 0; t.size() < 10 * 1024 * 1024; ++i) t += resource(i);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a benchmark opens it.
    std::ofstream(f.input) << t;
    f.bytes = t.size();
    return f;
  }();
  return f;
}

void BM_LoadTemplate(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // The document lives for one iteration, so the time covers reading the file, building the
    // document and freeing it.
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
    auto text = platform::ReadRegularFile(f.input);
    if (!text.ok()) state.SkipWithError(text.error().message.c_str());
    // A parser is used up once it reaches the end of the stream, so each iteration sets up a new
    // one.
    yamlcore::yaml_parser_t parser;
    yamlcore::yaml_parser_initialize(parser);
    yamlcore::yaml_parser_set_input_string(parser, *text);
    int64_t events = 0;
    yamlcore::yaml_event_t event;
    for (;;) {
      if (!yamlcore::yaml_parser_parse(parser, event)) {
        // SkipWithError only records the failure; the return is what leaves the loop.
        state.SkipWithError(parser.problem.c_str());
        return;
      }
      // The test comes before the count, so the stream's end is not among the events.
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
    auto text = platform::ReadRegularFile(f.input);
    if (!text.ok()) state.SkipWithError(text.error().message.c_str());
    int64_t events = 0;
    // The try spans construction, init and the whole walk, so a refusal at any point is reported
    // as an error and a partial run is not timed as a full one.
    try {
      yamlcore::fastEvents source(*text);
      source.init();
      for (;;) {
        // Expecting the very type just peeked accepts whatever comes next and moves the source on
        // by one event.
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
  // Loaded once ahead of the loop, so that only the writing is timed.
  auto doc = yaml::LoadTemplate(f.input);
  for (auto _ : state) yaml::WriteTemplate(*doc, f.yaml);
  // The rate counts the input's bytes, not those written, so the YAML, JSON and yaml-cpp writers
  // are measured against the same amount.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_WriteTemplateYAML)->Unit(benchmark::kMillisecond);

// yaml-cpp's tree of the loaded document, keys in the document's order.
YAML::Node yamlCppTree(const yaml::Document& v) {
  switch (v.type()) {
    case yaml::Document::Type::Null: return YAML::Node(YAML::NodeType::Null);
    case yaml::Document::Type::Bool: return YAML::Node(v.AsBool());
    case yaml::Document::Type::Int: return YAML::Node(v.AsInt());
    case yaml::Document::Type::Uint: return YAML::Node(v.AsUint());
    case yaml::Document::Type::Float: return YAML::Node(v.AsFloat());
    case yaml::Document::Type::String: return YAML::Node(std::string(v.AsString()));
    // The tree gets a time as its RFC 3339 text, an ordinary string scalar.
    case yaml::Document::Type::Time: return YAML::Node(v.AsTime().RFC3339Nano());
    case yaml::Document::Type::List: {
      YAML::Node n(YAML::NodeType::Sequence);
      for (const auto& item : v.AsList()) n.push_back(yamlCppTree(item));
      return n;
    }
    case yaml::Document::Type::Map: {
      YAML::Node n(YAML::NodeType::Map);
      // force_insert appends the pair without searching for an equal key, which spares a large map
      // a scan of its entries on each insertion.
      for (const auto& [k, e] : v.AsMap()) n.force_insert(std::string(k), yamlCppTree(e));
      return n;
    }
    // Keys here are documents themselves, so they go through the same conversion as the values.
    case yaml::Document::Type::MapAny: {
      YAML::Node n(YAML::NodeType::Map);
      for (const auto& [k, e] : v.AsMapAny()) n.force_insert(yamlCppTree(k), yamlCppTree(e));
      return n;
    }
  }
  return YAML::Node();
}

// The peer of BM_WriteTemplateYAML: yaml-cpp's emitter, and the file put in
// place the way WriteTemplate puts it.
void BM_YamlCppWriteTemplate(benchmark::State& state) {
  const Fixture& f = fixture();
  auto doc = yaml::LoadTemplate(f.input);
  // The conversion stays outside the loop; the time covers emitting the tree and writing the file.
  const YAML::Node tree = yamlCppTree(*doc);
  for (auto _ : state) {
    // An emitter accumulates its output, so each iteration needs an empty one.
    YAML::Emitter out;
    out << tree;
    auto st = platform::WriteFileAtomic(f.peer, std::string_view(out.c_str(), out.size()), 0644);
    if (!st.ok()) state.SkipWithError(st.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_YamlCppWriteTemplate)->Unit(benchmark::kMillisecond);

void BM_WriteTemplateJSON(benchmark::State& state) {
  const Fixture& f = fixture();
  auto doc = yaml::LoadTemplate(f.input);
  // The same call as in BM_WriteTemplateYAML; only the path differs, and its name selects JSON.
  for (auto _ : state) yaml::WriteTemplate(*doc, f.json);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_WriteTemplateJSON)->Unit(benchmark::kMillisecond);

}  // namespace
