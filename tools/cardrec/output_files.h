// Writing results so that no reader ever finds half of one: each file is written under a temporary name
// beside its final place and renamed once complete, a folder of frames is built the same way, and any
// failure removes what was written. Failures are OutputError, naming the path and the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cardrec {

class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Checks, before the work that produces it, that a file can be created beside `path` and that `path`
// itself is not a folder.
void CheckFileWritable(const std::filesystem::path& path);

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A folder of results built under a temporary name beside `target` and moved into place by Commit().
// `target` may be missing, empty, or hold only an earlier result (names `ownsName` accepts), which
// Commit() replaces; anything else in it is an OutputError at construction, before any work is done.
class StagingFolder {
  public:
    StagingFolder(std::filesystem::path target, std::function<bool(const std::string&)> ownsName);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Removes the temporary folder unless committed.
    ~StagingFolder();

    const std::filesystem::path& Path() const { return staging_; }
    void Commit();

  private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    std::function<bool(const std::string&)> ownsName_;
    bool committed_ = false;
};

} // namespace cardrec
