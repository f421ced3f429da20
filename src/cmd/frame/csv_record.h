// One record of comma-separated values (RFC 4180), the text form of list
// and map flags.
#pragma once

#include <string>
#include <vector>

namespace cmd::frame {

// The fields of one record; false when the text is malformed.
bool ReadCsvRecord(const std::string& text, std::vector<std::string>& out);
// The record of the fields, quoting those that need it.
std::string WriteCsvRecord(const std::vector<std::string>& fields);

}  // namespace cmd::frame
