// Scanning and parsing a generated 10 MB CloudFormation-style template, with
// libyaml's events and yaml-cpp's load of the same text for comparison, the
// peak memory of decoding it into a generic value, and writing it back next
// to yaml-cpp's emitter.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "yamlcore/scanner_internal.h"
#include "yamlcore/yaml.h"

// Gives the number of events, or a negative value on failure, which BM_LibyamlParse turns into a
// skipped run.
int64_t LibyamlEvents(const std::string& text);

// Bytes held through operator new, and their peak: what the decoder holds;
// and the number of allocations.
namespace {
// The usable sizes of the blocks allocated through operator new and not yet deleted.
std::atomic<int64_t> liveBytes{0};
// The highest liveBytes seen since the last reset; BM_YamlcoreDecodeValue sets it back to the
// current level before each decode.
std::atomic<int64_t> peakBytes{0};
// Only ever grows, so a reader takes a snapshot and subtracts it later.
std::atomic<int64_t> allocations{0};
void* counted(size_t n) {
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a pointer for size zero; so one byte is asked for.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  allocations.fetch_add(1, std::memory_order_relaxed);
  // Counts the block's usable size, which may exceed n. uncounted can ask for the same figure from
  // the pointer alone, so additions and subtractions match without a stored size.
  int64_t now = liveBytes += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load();
  // A failed exchange reloads peak. With now at 120 and peak at 100, another thread storing 110
  // causes a retry, while one storing 130 ends the loop, since the higher peak must stay.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  // The size has to be asked before the block is freed.
  liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// These replace the global operators for the whole program, so yaml-cpp's and the benchmark
// library's allocations through new are counted too; direct calls to malloc are not.
void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// The size passed in is ignored: it is the requested one, while counted added the usable one.
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

// One function and one table as text, mixing short tags, flow and block collections, plain and
// quoted scalars, a trailing comment, and literal and folded blocks, so that many of the scanner's
// paths are exercised.
std::string resource(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "%05d", i);
  std::string n(id);
  return "  Function" + n + ":\n"
         "    Type: AWS::Lambda::Function\n"
         "    DependsOn: [Role" + n + ", Table" + n + "]\n"
         "    Properties:\n"
         "      FunctionName: !Sub \"${AWS::StackName}-handler-" + n + "\"\n"
         "      Handler: index.handler\n"
         "      Runtime: nodejs18.x\n"
         "      MemorySize: 256\n"
         "      Timeout: 30\n"
         "      Role: !GetAtt [Role" + n + ", Arn]\n"
         "      Environment:\n"
         "        Variables:\n"
         "          TABLE_NAME: !Ref Table" + n + "\n"
         "          STAGE: prod  # set per stage\n"
         "          LOG_LEVEL: 'info'\n"
         "      Code:\n"
         "        ZipFile: |\n"
         "          exports.handler = async (event) => {\n"
         "            return { statusCode: 200, body: JSON.stringify(event) };\n"
         "          };\n"
         "      Tags:\n"
         "        - Key: team\n"
         "          Value: platform\n"
         "        - {Key: cost-center, Value: \"1234\"}\n"
         "  Table" + n + ":\n"
         "    Type: AWS::DynamoDB::Table\n"
         "    Properties:\n"
         "      BillingMode: PAY_PER_REQUEST\n"
         "      AttributeDefinitions:\n"
         "        - AttributeName: pk\n"
         "          AttributeType: S\n"
         "      KeySchema:\n"
         "        - AttributeName: pk\n"
         "          KeyType: HASH\n"
         "      Description: >\n"
         "        Table for handler " + n + ", folded over\n"
         "        two lines.\n";
}

// Built on the first call and kept to the program's end. The benchmarks fetch it before their
// loops, so its generation is not timed.
const std::string& templateText() {
  static const std::string text = [] {
    std::string t =
        "AWSTemplateFormatVersion: \"2010-09-09\"\n"
        "Description: Generated benchmark template\n"
        "Parameters:\n"
        "  Stage:\n"
        "    Type: String\n"
        "    Default: prod\n"
        "Resources:\n";
    for (int i = 0; t.size() < 10 * 1024 * 1024; i++) t += resource(i);
    // Added after the size is reached, so the text runs slightly over 10 MiB and still ends with a
    // complete top-level section.
    t += "Outputs:\n  Count:\n    Value: done\n";
    return t;
  }();
  return text;
}

// Drives the scanner without the parser, so the loop must take tokens off the queue itself.
void BM_YamlcoreScan(benchmark::State& state) {
  const std::string& text = templateText();
  for (auto _ : state) {
    yamlcore::yaml_parser_t parser;
    yamlcore::yaml_parser_initialize(parser);
    yamlcore::yaml_parser_set_input_string(parser, text);
    int64_t tokens = 0;
    for (;;) {
      if (!parser.token_available && !yamlcore::yaml_parser_fetch_more_tokens(parser)) {
        state.SkipWithError(parser.problem.c_str());
        return;
      }
      // The type is copied out before the head moves past the token.
      auto typ = parser.tokens[parser.tokens_head].typ;
      // Taking a token means clearing the flag, so that the next pass asks for more, and advancing
      // both the total taken and the queue's head.
      parser.token_available = false;
      parser.tokens_parsed++;
      parser.tokens_head++;
      tokens++;
      // The parser hands comment records over as it goes; do the same here.
      if (parser.comments.size() > 4096) {
        // Keeps the last 16 records: of 4097, 4081 go. The erasure shifts the rest to the front,
        // so the head index returns to 0.
        parser.comments.erase(parser.comments.begin(), parser.comments.end() - 16);
        parser.comments_head = 0;
      }
      // Tested after the count, so the stream's end is one of the tokens.
      if (typ == yamlcore::yaml_STREAM_END_TOKEN) break;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_YamlcoreParse(benchmark::State& state) {
  const std::string& text = templateText();
  // Taken after templateText() has run, so that building the text does not show in the allocation
  // count.
  const int64_t allocated = allocations.load();
  for (auto _ : state) {
    yamlcore::yaml_parser_t parser;
    yamlcore::yaml_parser_initialize(parser);
    yamlcore::yaml_parser_set_input_string(parser, text);
    int64_t events = 0;
    for (;;) {
      yamlcore::yaml_event_t event;
      if (!yamlcore::yaml_parser_parse(parser, event)) {
        state.SkipWithError(parser.problem.c_str());
        return;
      }
      // The loop goes on past the stream's end until the parser has no event left, so the stream's
      // end is counted as well.
      if (event.typ == yamlcore::yaml_NO_EVENT) break;
      events++;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  // kAvgIterations divides the difference by the number of iterations, giving allocations per
  // parse.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - allocated),
                                                benchmark::Counter::kAvgIterations);
}

// Flow sequences nested state.range(0) deep, on one line: "[[[...]]]".
void BM_YamlcoreParseDeepFlow(benchmark::State& state) {
  const auto depth = static_cast<size_t>(state.range(0));
  // A depth of 3 gives "[[[]]]" and a newline, so the text's length grows linearly with the depth.
  const std::string text = std::string(depth, '[') + std::string(depth, ']') + "\n";
  for (auto _ : state) {
    yamlcore::yaml_parser_t parser;
    yamlcore::yaml_parser_initialize(parser);
    yamlcore::yaml_parser_set_input_string(parser, text);
    int64_t events = 0;
    for (;;) {
      yamlcore::yaml_event_t event;
      if (!yamlcore::yaml_parser_parse(parser, event)) {
        state.SkipWithError(parser.problem.c_str());
        return;
      }
      if (event.typ == yamlcore::yaml_NO_EVENT) break;
      events++;
    }
    benchmark::DoNotOptimize(events);
  }
  // Hands the depth to the library as N, against which Complexity() at the registration fits the
  // times.
  state.SetComplexityN(state.range(0));
}

void BM_LibyamlParse(benchmark::State& state) {
  const std::string& text = templateText();
  for (auto _ : state) {
    int64_t events = LibyamlEvents(text);
    if (events < 0) {
      state.SkipWithError("libyaml failed");
      return;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Unmarshal into a generic value; peak_ratio is the most memory held while
// decoding, the text not counted, over the text's size.
void BM_YamlcoreDecodeValue(benchmark::State& state) {
  const std::string& text = templateText();
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = liveBytes.load();
    // Starting the peak at the current level hides earlier, higher peaks, and subtracting base
    // later leaves out the text and whatever else was already held.
    peakBytes = base;
    {
      yamlcore::Value v;
      if (auto st = yamlcore::Unmarshal(text, &v); !st.ok()) {
        state.SkipWithError(st.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(v);
    }
    // The value is gone by now, but freeing does not lower the peak. With a base of 11 MiB and a
    // peak of 41 MiB, the decode counts as 30 MiB, a ratio of about 3 for this text.
    peak = std::max(peak, peakBytes.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["peak_ratio"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_YamlCppLoad(benchmark::State& state) {
  const std::string& text = templateText();
  for (auto _ : state) {
    YAML::Node doc = YAML::Load(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The decoded template written back as YAML text in memory, at yaml-cpp's
// indentation; yaml-cpp's emitter writes its own tree of the same text.
class stringSink : public yamlcore::Writer {
 public:
  // Keeps a reference, so the string must outlive the sink.
  explicit stringSink(std::string& out) : out_(out) {}
  platform::Status Write(std::string_view bytes) override {
    out_.append(bytes);
    return platform::Status::Ok();
  }

 private:
  std::string& out_;
};

// Decodes once ahead of the loop; the time covers encoding into a fresh string.
void BM_YamlcoreWrite(benchmark::State& state) {
  const std::string& text = templateText();
  yamlcore::Value doc;
  if (auto st = yamlcore::Unmarshal(text, &doc); !st.ok()) {
    state.SkipWithError(st.error().message.c_str());
    return;
  }
  size_t written = 0;
  for (auto _ : state) {
    std::string out;
    // The sink refers to the string and the encoder is given the sink, so they are declared in
    // this order and destroyed in reverse.
    stringSink sink(out);
    yamlcore::Encoder enc(sink);
    enc.SetIndent(2);
    if (auto st = enc.Encode(doc); !st.ok()) {
      state.SkipWithError(st.error().message.c_str());
      return;
    }
    (void)enc.Close();
    // Read after Close, so anything the encoder writes on closing is included.
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // The rate is over the bytes written, unlike the parsing benchmarks, which use the size of the
  // text read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
}

void BM_YamlCppEmit(benchmark::State& state) {
  // Parsing is left out of the time; each iteration emits this one tree into a new emitter.
  const YAML::Node doc = YAML::Load(templateText());
  size_t written = 0;
  for (auto _ : state) {
    YAML::Emitter out;
    out << doc;
    written = out.size();
    benchmark::DoNotOptimize(out.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
}

BENCHMARK(BM_YamlcoreScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlcoreParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyamlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlcoreDecodeValue)->Unit(benchmark::kMillisecond);
// Each depth doubles the one before, so linear cost shows as doubling times and quadratic cost as
// times growing fourfold.
BENCHMARK(BM_YamlcoreParseDeepFlow)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_YamlCppLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlcoreWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlCppEmit)->Unit(benchmark::kMillisecond);

}  // namespace
