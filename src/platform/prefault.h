// Fresh memory made resident in one call rather than one fault per page on
// first touch: for a buffer about to be filled whole.
#pragma once

#include <cstddef>

namespace platform {

// The whole pages inside [p, p + n) made resident and writable; a system
// that cannot do it leaves them to fault in as they are touched.
void PrefaultWrite(void* p, std::size_t n) noexcept;

}  // namespace platform
