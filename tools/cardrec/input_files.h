// Reading a small file the user names (--lines FILE): only a regular file, only up to a stated size, and
// never waiting on a FIFO or a device to give something. A failure is an InputError whose message says
// why in words: no such file, permission denied, not a regular file (and what it is), too large.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace cardrec {

class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The whole of the file at `path`, at most `mostBytes` of it.
std::string ReadSmallFile(const std::string& path, std::size_t mostBytes);

// What a file that is not a regular one is, from its stat mode: "a FIFO", "a character device"...
const char* FileKindName(unsigned mode);

} // namespace cardrec
