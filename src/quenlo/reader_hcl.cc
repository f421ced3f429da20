#include "quenlo/readers.h"
namespace quenlo {
platform::Result<Value::Map> parseHCL(std::string_view) { return platform::Result<Value::Map>::Fail("hcl: reader not built yet"); }
}
