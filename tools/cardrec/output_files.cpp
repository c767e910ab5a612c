/*
 * Puts a finished file, or a folder of frames, in its place by building it under a random
 * temporary name nearby and renaming it. Single files go through link resolution, folder and
 * permission checks, an exclusive create, the write, the caller's last check and then the rename.
 * A folder is checked when its StagingFolder is constructed, filled by the caller, and moved by
 * Commit; without a successful Commit the destructor deletes it. Temporary names stay beside or
 * inside the target because a rename cannot cross file systems.
 */
#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h> // access, fchmod, fchown: the recorder is a tool, not a card

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

namespace cardrec {

namespace fs = std::filesystem;

namespace {

// A bare name such as "clip.webp" has an empty parent, which is_directory would reject, so it
// becomes ".".
fs::path FolderOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string RandomSuffix() {
    static std::mt19937 generator{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(generator()));
    return suffix;
}

// A name beside `path` that no other run picks: hidden, with a random suffix.
fs::path TemporaryBeside(const fs::path& path) {
    // For "out/clip.webp" this gives a name like "out/.clip.webp.part-0012ab34".
    return FolderOf(path) / ("." + path.filename().string() + ".part-" + RandomSuffix());
}

std::string Reason(int error) {
    if (error == EFBIG) return "file too large (beyond the file-size limit)";
    if (error == ENOSPC) return "no space left on device";
    if (error == EDQUOT) return "disk quota exceeded";
    return std::strerror(error);
}

// Throws unless the folder that will hold `path` exists; `shown` is only used in the message, so
// it can differ from the resolved path.
void CheckFolder(const fs::path& path, const std::string& shown) {
    const fs::path folder = FolderOf(path);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw OutputError("cannot write " + shown + ": " + folder.string() +
                          (fs::exists(folder, error) ? " is not a folder" : " does not exist"));
}

// Where writing `path` lands: through a symbolic link to what it names, so the link stays.
fs::path ThroughLinks(const fs::path& path) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) return path;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

// Refuses an existing file the user may not write, as opening it for writing would.
void CheckReplaceable(const fs::path& path, const std::string& shown) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return; // nothing there yet
    if (S_ISDIR(status.st_mode)) throw OutputError("cannot write " + shown + ": it is a folder");
    // Renaming over a file needs write permission on its folder only, so without this test a
    // read-only file would be silently replaced.
    if (access(path.c_str(), W_OK) != 0) throw OutputError("cannot write " + shown + ": " + Reason(errno));
}

// Creates the file only if nothing has that name yet.
std::FILE* CreateNew(const fs::path& path, const std::string& shown) {
    // The "x" makes fopen fail when the name is taken, so a clash of random suffixes ends in an
    // error and not in an overwritten file.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) throw OutputError("cannot write " + shown + ": " + Reason(errno));
    return file;
}

} // namespace

void CheckFileWritable(const fs::path& path) {
    const fs::path real = ThroughLinks(path);
    CheckFolder(real, path.string());
    CheckReplaceable(real, path.string());
    // Creating and removing a real file tests whether the folder takes new files, while any
    // existing result stays untouched.
    const fs::path probe = TemporaryBeside(real);
    std::fclose(CreateNew(probe, path.string()));
    std::error_code error;
    fs::remove(probe, error);
}

void WriteFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes,
                         const std::string& shownAs, const BeforeCommit& beforeCommit) {
    const std::string shown = shownAs.empty() ? path.string() : shownAs;
    const fs::path real = ThroughLinks(path);
    CheckFolder(real, shown);
    CheckReplaceable(real, shown);
    struct stat earlier;
    // `earlier` is filled in only when this is true, so it must not be read otherwise.
    const bool replacing = stat(real.c_str(), &earlier) == 0;
    const fs::path temporary = TemporaryBeside(real);
    std::FILE* file = CreateNew(temporary, shown);
    std::error_code ignored;
    int failure = 0;
    // Flushing here brings out errors still hidden in the buffer, such as a full disk, while errno
    // is fresh. An empty `bytes` passes, since 0 of 0 bytes were written.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)
        failure = errno;
    if (!failure && replacing) {
        // The replacement keeps the earlier file's permissions, and its owner where that is allowed.
        if (geteuid() == 0 && fchown(fileno(file), earlier.st_uid, earlier.st_gid) != 0) failure = errno;
        // The mode is set after the owner because changing the owner can clear the set-user-ID and
        // set-group-ID bits.
        if (!failure && fchmod(fileno(file), earlier.st_mode & 07777) != 0) failure = errno;
    }
    // The file is closed even after a failure, and the first error is the one kept for the
    // message.
    if (std::fclose(file) != 0 && !failure) failure = errno;
    if (failure) {
        fs::remove(temporary, ignored);
        throw OutputError("cannot write " + shown + ": " + Reason(failure));
    }
    try {
        // Runs once the temporary file is complete and closed, so a throw here costs only that
        // file.
        if (beforeCommit) beforeCommit();
    } catch (...) {
        fs::remove(temporary, ignored);
        throw;
    }
    std::error_code error;
    // The rename swaps the new file in as one step: a reader opens either the earlier version or
    // the whole new one.
    fs::rename(temporary, real, error);
    if (error) {
        fs::remove(temporary, ignored);
        throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
    }
}

StagingFolder::StagingFolder(fs::path target, std::function<bool(const std::string&)> ownsName)
    : target_(std::move(target)), ownsName_(std::move(ownsName)) {
    // "out/" names the folder "out".
    if (target_.filename().empty()) target_ = target_.parent_path();
    const std::string shown = "frames to " + target_.string();
    CheckFolder(target_, shown);
    std::error_code error;
    // exists() follows links, so a link whose destination is missing looks like a missing target;
    // it is caught here before the code below treats it as one.
    if (fs::is_symlink(target_, error) && !fs::exists(target_, error))
        throw OutputError("cannot write " + shown + ": it is a link to nothing");
    if (fs::exists(target_, error)) {
        if (!fs::is_directory(target_, error))
            throw OutputError("cannot write " + shown + ": it is not a folder");
        for (const fs::directory_entry& entry : fs::directory_iterator(target_, error))
            if (!ownsName_(entry.path().filename().string()))
                throw OutputError("cannot write " + shown + ": it holds other files (" +
                                  entry.path().filename().string() + "); give a new or empty folder");
        if (error) throw OutputError("cannot read " + target_.string() + ": " + Reason(error.value()));
        inside_ = true;
    }
    for (int attempt = 0; attempt < 8 && staging_.empty(); ++attempt) {
        const fs::path candidate =
            inside_ ? target_ / (".frames.part-" + RandomSuffix()) : TemporaryBeside(target_);
        // create_directory returns false without an error when a folder of that name already
        // exists, which leads to another try with a new suffix; a real error ends the loop at
        // once.
        if (fs::create_directory(candidate, error)) staging_ = candidate;
        if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
    }
    if (staging_.empty()) throw OutputError("cannot write " + shown + ": no free name");
}

StagingFolder::~StagingFolder() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
}

void StagingFolder::Commit(const BeforeCommit& beforeCommit) {
    const std::string shown = "frames to " + target_.string();
    // A throw here leaves `committed_` false, so the destructor clears the staging folder and the
    // target is unchanged.
    if (beforeCommit) beforeCommit();
    std::error_code error;
    if (!inside_) {
        fs::rename(staging_, target_, error);
        if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
        committed_ = true;
        return;
    }
    // Frames first and the index last, so the index never names a frame not yet there.
    std::vector<std::string> names;
    // Names are gathered before anything moves, so the listing is not disturbed by the renames.
    for (const fs::directory_entry& entry : fs::directory_iterator(staging_, error))
        names.push_back(entry.path().filename().string());
    if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // False sorts before true, so "frames.txt" goes behind every other name: "b.png",
        // "frames.txt", "a.png" becomes "a.png", "b.png", "frames.txt".
        return (a == "frames.txt") < (b == "frames.txt") ||
               ((a == "frames.txt") == (b == "frames.txt") && a < b);
    });
    for (const std::string& name : names) {
        fs::rename(staging_ / name, target_ / name, error);
        if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
    }
    // If the earlier result had frames 1 to 5 and this one has 1 to 3, frames 4 and 5 are stale.
    // They are listed first and removed afterwards, so the folder does not change during
    // iteration.
    const std::set<std::string> fresh(names.begin(), names.end());
    std::vector<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(target_, error)) {
        const std::string name = entry.path().filename().string();
        if (ownsName_(name) && !fresh.count(name)) stale.push_back(entry.path());
    }
    // Errors are ignored from here on, because the new result is already in place.
    for (const fs::path& file : stale)
        fs::remove(file, error);
    fs::remove(staging_, error);
    committed_ = true;
}

} // namespace cardrec
