#include "quenlo/readers.h"
namespace quenlo {
platform::Result<Value::Map> parseYAML(std::string_view) { return platform::Result<Value::Map>::Fail("yaml: reader not built yet"); }
}
