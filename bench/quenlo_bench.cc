// Key lookups through the registry's layers.
#include <benchmark/benchmark.h>

#include "quenlo/quenlo.h"

namespace {

class Flag : public quenlo::FlagValue {
 public:
  explicit Flag(std::string name) : name_(std::move(name)) {}
  // Reports every flag as not given on the command line, so its value can only stand as a default.
  bool HasChanged() const override { return false; }
  std::string Name() const override { return name_; }
  std::string ValueString() const override { return "flag-default"; }
  std::string ValueType() const override { return "string"; }

 private:
  std::string name_;
};

class Flags : public quenlo::FlagValueSet {
 public:
  void VisitAll(const std::function<void(std::shared_ptr<quenlo::FlagValue>)>& fn) const override {
    // Each visit builds new Flag objects, and shared ownership lets the callback keep one after
    // the visit ends.
    for (const char* n : {"stack-name", "env", "region", "profile", "non-interactive", "framework"})
      fn(std::make_shared<Flag>(n));
  }
};

// A registry shaped like the project settings registry after a command's
// argument hook: prefix, automatic environment, replacer, bound flags,
// a few defaults and nested values.
std::unique_ptr<quenlo::Quenlo> shaped() {
  auto q = quenlo::New();
  q->SetEnvPrefix("CORBELIX");
  q->AutomaticEnv();
  // Turns hyphens into underscores, so "stack-name" becomes "stack_name" when a variable name is
  // formed from a key.
  q->SetEnvKeyReplacer(quenlo::NewStringReplacer({{"-", "_"}}));
  q->BindPFlags(Flags());
  // Names a variable outright for "env", which is also one of the flags bound above.
  q->BindEnv("env", "_CORBELIX_ENV");
  // The defaults run from "setting0" to "setting19" and are integers.
  for (int i = 0; i < 20; ++i) q->SetDefault("setting" + std::to_string(i), i);
  q->SetDefault("aws.region", "eu-west-1");
  // This key is also a bound flag, so the explicit value competes with that flag's "flag-default".
  q->Set("non-interactive", true);
  return q;
}

void BM_GetStringFromDefaults(benchmark::State& state) {
  auto q = shaped();
  // The capital S differs from the stored "setting7", and the integer 7 is read as a string. The
  // registry is built before the loop, so set-up stays out of the timing.
  for (auto _ : state) benchmark::DoNotOptimize(q->GetString("Setting7"));
}
BENCHMARK(BM_GetStringFromDefaults);

void BM_GetStringFlagDefault(benchmark::State& state) {
  // Every layer is consulted before the flag's own default answers.
  auto q = shaped();
  for (auto _ : state) benchmark::DoNotOptimize(q->GetString("stack-name"));
}
BENCHMARK(BM_GetStringFlagDefault);

void BM_GetBoolOverride(benchmark::State& state) {
  auto q = shaped();
  for (auto _ : state) benchmark::DoNotOptimize(q->GetBool("non-interactive"));
}
BENCHMARK(BM_GetBoolOverride);

void BM_GetNestedDefault(benchmark::State& state) {
  auto q = shaped();
  // The dotted key is distinct from the flag "region".
  for (auto _ : state) benchmark::DoNotOptimize(q->GetString("aws.region"));
}
BENCHMARK(BM_GetNestedDefault);

void BM_GetAbsentKey(benchmark::State& state) {
  auto q = shaped();
  // No flag, default or explicit value has this key, so the lookup finds nothing in those layers.
  for (auto _ : state) benchmark::DoNotOptimize(q->GetString("no-such-key"));
}
BENCHMARK(BM_GetAbsentKey);

}  // namespace
