// Reads a file the program takes in (template, settings, credentials, stage
// and change-set files) whole. Only regular files are read: a FIFO, device
// or socket would block or never end, so it is refused at once without a
// blocking open. A file larger than the limit is refused before it is read.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

// No file the program reads whole comes near this.
inline constexpr std::size_t kReadFileLimit = std::size_t{256} << 20;

// Settings and credential files (the project's and the home settings, the
// credentials file, the AWS config and credentials files): room for tens of
// thousands of AWS profiles, while a stray large file fails at once rather
// than after a long parse.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{8} << 20;

// The file's bytes, read at the size the file has. Errors: "open PATH:
// <reason>" (code "ENOENT" for a missing file), "read PATH: Is a directory",
// "open PATH: not a regular file" (code "NotRegular"), "read PATH: file is
// larger than 256 MiB" (code "TooLarge").
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit = kReadFileLimit);

// The opening half of it: the file opened for reading, with the checks and
// errors above, and its size at this moment in *size.
Result<UniqueFd> OpenRegularFile(const std::string& path, std::size_t limit, std::size_t* size);
// The reading half: a file so opened read from its start, at least size
// bytes, on to its end within the limit.
Result<std::string> ReadOpenedFile(const std::string& path, int fd, std::size_t size, std::size_t limit);

// The error says that the file does not exist (code "ENOENT").
bool IsNotExist(const Error& e);

}  // namespace platform
