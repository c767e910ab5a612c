// Writing results so that no reader ever finds half of one: each file is written under a temporary name
// beside its final place and renamed once complete, a new folder of frames is built the same way, and any
// failure removes what was written. Nothing but a result's own earlier version is ever replaced: only a
// regular file is written (a device, a FIFO or a socket, or a link to one, is refused untouched), a file
// the user may not write is refused as `cp` would refuse it, a replaced file keeps its mode (and, for
// root, its owner), and a symbolic link is written through, never replaced; a link to nothing makes the
// file it names. Temporaries are named after the run that owns them, not after the result, so any name
// the folder takes works; a later run removes those whose owner has gone (killed, say) from the folders
// it writes in. Failures are OutputError, naming the user's path and the reason.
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

// Called just before a result takes its final place; throwing there abandons it, leaving what was there.
using BeforeCommit = std::function<void()>;

// Checks, before the work that produces it, that `path` can be written: its folder takes new files,
// `path` is not a folder, and an existing file there is one the user may write.
void CheckFileWritable(const std::filesystem::path& path);

// `shownAs` names the result in messages (default: `path`).
void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         const std::string& shownAs = {}, const BeforeCommit& beforeCommit = nullptr);

// A folder of results built under a temporary name and put in place by Commit(). `target` may be
// missing, or a folder (or a link to one) that is empty or holds only an earlier result (names `ownsName`
// accepts); anything else in it is an OutputError at construction, before any work is done. A missing
// target is created by renaming the finished folder; an existing one keeps its identity: the new files
// are moved into it and only the earlier result's files that were not replaced are removed.
class StagingFolder {
  public:
    StagingFolder(std::filesystem::path target, std::function<bool(const std::string&)> ownsName);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Removes the temporary folder unless committed.
    ~StagingFolder();

    const std::filesystem::path& Path() const { return staging_; }
    // The folder as the user named it.
    std::string Shown() const { return target_.string(); }
    void Commit(const BeforeCommit& beforeCommit = nullptr);

  private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    std::function<bool(const std::string&)> ownsName_;
    bool inside_ = false; // the staging folder lies inside an existing target
    bool committed_ = false;
};

} // namespace cardrec
