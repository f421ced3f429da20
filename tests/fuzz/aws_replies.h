// The AWS harnesses' transport: instead of sending, every request gets the
// reply made from the fuzzer's input. The reply's bytes are one byte that
// picks the status, then header lines ("Name: value") up to a blank line
// when the input has one, then the body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aws/session.h"

namespace fuzzaws {

void SetReply(const uint8_t* data, size_t size);

// A session on fixed keys in us-east-1 that tries each request once.
aws::Session NewSession();

}  // namespace fuzzaws
