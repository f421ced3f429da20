// libFuzzer harness of the deploy specification (corbelix.deployspec.yaml):
// any text is read or refused, and what is read is written and read back
// to the same stages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "buildV2/deploy_spec.h"
#include "yamlcore/yaml.h"

namespace {

bool same(const buildV2::DeploySpec& a, const buildV2::DeploySpec& b) {
  if (!a.Stages || !b.Stages) return !a.Stages == !b.Stages;
  const buildV2::Stages &x = *a.Stages, &y = *b.Stages;
  return x.Setup == y.Setup && x.Build == y.Build && x.AddIntegrations == y.AddIntegrations &&
         x.Package == y.Package && x.SubmitChangeSet == y.SubmitChangeSet && x.ExecuteChangeSet == y.ExecuteChangeSet;
}

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  buildV2::DeploySpec spec;
  if (!yamlcore::Unmarshal(in, &spec).ok()) return 0;
  auto written = yamlcore::Marshal(spec);
  if (!written.ok()) fail("a specification read cannot be written", in);
  buildV2::DeploySpec back;
  if (!yamlcore::Unmarshal(*written, &back).ok()) fail("the written specification cannot be read", *written);
  if (!same(spec, back)) fail("the written specification reads differently", *written);
  return 0;
}
