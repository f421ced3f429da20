// The organisation's build environment, exported into the process
// environment before a build.
#pragma once

namespace buildutils {

// Exports the organisation's "build-environment" setting into the process
// environment, every member as it stands (PATH and LD_* included), in name
// order; this program's own CORBELIX_* and _CORBELIX_* variables are
// refused with a warning each. A value that is not text ends the process,
// with the variables before it already set.
void SetupBuildEnvironment(bool debug);

}  // namespace buildutils
