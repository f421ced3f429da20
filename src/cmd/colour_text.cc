#include "cmd/colour_text.h"

namespace cmd {

const fatal::Printer boldText{1};
const fatal::Printer cyanText{36};
const fatal::Printer errorText{31, 1};
const fatal::Printer greenText{32};
const fatal::Printer redText{31};
const fatal::Printer yellowText{33};

}  // namespace cmd
