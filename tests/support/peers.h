// Where the tests' peer programs are: moto_server and a Python with botocore
// and PyYAML. Each is found the usual way: the variable that names it, then
// PATH, then the places scripts/setup and the image put it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The variables that name the peers.
inline constexpr const char* kMotoServerVariable = "CORBELIX_TEST_MOTO_SERVER";
inline constexpr const char* kPythonVariable = "CORBELIX_TEST_PYTHON";

// The first of: the variable's value (when set, it alone counts), the
// executable `name` found on PATH, then each fallback that is executable.
// Empty when none is.
std::string FindPeerProgram(const std::string& name, const char* variable,
                            const std::vector<std::string>& fallbacks);

// moto_server, or throws naming the variable that can point at one.
const std::string& MotoServerProgram();

// A Python whose modules include each of `modules`, from the candidates in
// order (the variable's, else python3 on PATH, then the fallbacks); throws a
// message that names the first candidate and what it lacks.
std::string FindPython(const std::vector<std::string>& modules, const char* variable,
                       const std::vector<std::string>& fallbacks);

// The Python with botocore and PyYAML, found and checked once per process;
// throws with what is missing.
const std::string& TestPython();

}  // namespace testsupport
