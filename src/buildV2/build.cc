// The Build stage's action: the project's tool by its framework.
#include "buildV2/actions.h"
#include "buildV2/build.h"
#include "fatal/fatal.h"

namespace buildV2 {

void build(StageInfo& info) {
  if (info.Framework == "CDK") {
    buildCDK(info);
  } else if (info.Framework == "SAM") {
    if (info.UseSamNested)
      buildSamUsingSamNested(info);
    else
      buildSamUsingCorbelixNested(info);
  } else if (info.Framework == "SERVERLESS") {
    buildSLS(info);
  } else {
    fatal::Fprintf(stdout, "Unknown framework '%s' - no default actions available\n", info.Framework);
  }
}

}  // namespace buildV2
