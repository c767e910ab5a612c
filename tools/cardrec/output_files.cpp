#include "output_files.h"

#include "input_files.h"
#include "interrupts.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h> // access, fchmod, fchown: the recorder is a tool, not a card

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// A temporary is named ".cardrec.part-PID-START-RANDOM" after the process that owns it (its id and its
// start time since boot, which tells a reused id apart), whatever the result's name: it takes no room
// from that name, and a later run can tell when its owner is gone.
constexpr char kTemporaryPrefix[] = ".cardrec.part-";

// A process's start time, in clock ticks since boot; 0 when /proc cannot say.
unsigned long long StartTime(long pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file) return 0;
    char text[1024];
    const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[size] = '\0';
    // The start time is the 20th field after the command name, which ends at the last ')'.
    const char* field = std::strrchr(text, ')');
    for (int i = 0; field && i < 20; ++i)
        field = std::strchr(field + 1, ' ');
    return field ? std::strtoull(field + 1, nullptr, 10) : 0;
}

std::string TemporaryName() {
    static const std::string owner = std::to_string(getpid()) + "-" + std::to_string(StartTime(getpid()));
    return kTemporaryPrefix + owner + "-" + RandomSuffix();
}

struct TemporaryOwner {
    long Pid = 0;
    unsigned long long Start = 0;
};

// The owner a temporary's name gives; nothing when the name is not one of ours.
std::optional<TemporaryOwner> OwnerOf(const std::string& name) {
    if (name.rfind(kTemporaryPrefix, 0) != 0) return std::nullopt;
    TemporaryOwner owner;
    unsigned random = 0;
    int used = 0;
    if (std::sscanf(name.c_str() + sizeof kTemporaryPrefix - 1, "%ld-%llu-%8x%n", &owner.Pid, &owner.Start,
                    &random, &used) != 3 ||
        name.size() != sizeof kTemporaryPrefix - 1 + static_cast<std::size_t>(used) || owner.Pid <= 0)
        return std::nullopt;
    return owner;
}

bool OwnerAlive(const TemporaryOwner& owner) {
    const unsigned long long start = StartTime(owner.Pid);
    if (start != 0) return start == owner.Start;
    return kill(static_cast<pid_t>(owner.Pid), 0) == 0 || errno == EPERM;
}

// Removes the temporaries in `folder` whose owner is gone (a run killed by SIGKILL, say). Only this
// user's: in a folder others write in, a name like ours may be a trap.
void RemoveAbandonedTemporaries(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> abandoned;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::optional<TemporaryOwner> owner = OwnerOf(entry.path().filename().string());
        struct stat status;
        if (owner && lstat(entry.path().c_str(), &status) == 0 && status.st_uid == geteuid() &&
            !OwnerAlive(*owner))
            abandoned.push_back(entry.path());
    }
    for (const fs::path& path : abandoned)
        fs::remove_all(path, error);
}

// A name in `folder` that no other run picks, held for the watchdog until released.
fs::path NewTemporary(const fs::path& folder) {
    const fs::path path = folder / TemporaryName();
    HoldTemporary(path);
    return path;
}

void RemoveTemporary(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    ReleaseTemporary(path);
}

std::string Reason(int error) {
    if (error == EFBIG) return "file too large (beyond the file-size limit)";
    if (error == ENOSPC) return "no space left on device";
    if (error == EDQUOT) return "disk quota exceeded";
    return std::strerror(error);
}

// How messages name a result written through links: "n.webp (a link to /dev/null)".
std::string Named(const fs::path& path, const fs::path& real, const std::string& shown) {
    return real == path ? shown : shown + " (a link to " + real.string() + ")";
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

// Where writing `path` lands: through a symbolic link, or a chain of them, to what it names, so the
// links stay. A link to nothing lands on the file it names, which the write then makes, as `cp` does.
fs::path ThroughLinks(const fs::path& path, const std::string& shown) {
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::error_code error;
        const fs::path next = fs::read_symlink(current, error);
        if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
        current = next.is_absolute() || current.parent_path().empty() ? next : current.parent_path() / next;
    }
    throw OutputError("cannot write " + shown + ": " + Reason(ELOOP));
}

// Refuses what is there unless it is a regular file the user may write, as opening it for writing
// would; a device, a FIFO or a socket is never replaced.
void CheckReplaceable(const fs::path& real, const std::string& named) {
    struct stat status;
    if (lstat(real.c_str(), &status) != 0) {
        if (errno == ENOENT) return; // nothing there yet
        throw OutputError("cannot write " + named + ": " + Reason(errno));
    }
    if (S_ISDIR(status.st_mode)) throw OutputError("cannot write " + named + ": it is a folder");
    if (!S_ISREG(status.st_mode))
        throw OutputError("cannot write " + named + ": it is " + FileKindName(status.st_mode) +
                          "; cardrec writes only regular files");
    if (access(real.c_str(), W_OK) != 0) throw OutputError("cannot write " + named + ": " + Reason(errno));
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
    const fs::path real = ThroughLinks(path, path.string());
    const std::string named = Named(path, real, path.string());
    CheckFolder(real, named);
    CheckReplaceable(real, named);
    RemoveAbandonedTemporaries(FolderOf(real));
    const fs::path probe = NewTemporary(FolderOf(real));
    std::fclose(CreateNew(probe, named));
    RemoveTemporary(probe);
}

void WriteFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes,
                         const std::string& shownAs, const BeforeCommit& beforeCommit) {
    const std::string shown = shownAs.empty() ? path.string() : shownAs;
    const fs::path real = ThroughLinks(path, shown);
    const std::string named = Named(path, real, shown);
    CheckFolder(real, named);
    CheckReplaceable(real, named);
    struct stat earlier;
    const bool replacing = stat(real.c_str(), &earlier) == 0;
    const fs::path temporary = NewTemporary(FolderOf(real));
    std::FILE* file = CreateNew(temporary, named);
    int failure = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)
        failure = errno;
    if (!failure && replacing) {
        // The replacement keeps the earlier file's permissions, and its owner where that is allowed.
        if (geteuid() == 0 && fchown(fileno(file), earlier.st_uid, earlier.st_gid) != 0) failure = errno;
        if (!failure && fchmod(fileno(file), earlier.st_mode & 07777) != 0) failure = errno;
    }
    if (std::fclose(file) != 0 && !failure) failure = errno;
    if (failure) {
        RemoveTemporary(temporary);
        throw OutputError("cannot write " + named + ": " + Reason(failure));
    }
    const auto locked = LockTemporaries();
    try {
        if (beforeCommit) beforeCommit();
        // What is there may have changed during the run: still never replace anything but a file.
        CheckReplaceable(real, named);
    } catch (...) {
        RemoveTemporary(temporary);
        throw;
    }
    std::error_code error;
    fs::rename(temporary, real, error);
    if (error) {
        RemoveTemporary(temporary);
        throw OutputError("cannot write " + named + ": " + Reason(error.value()));
    }
    ReleaseTemporary(temporary);
}

StagingFolder::StagingFolder(fs::path target, std::function<bool(const std::string&)> ownsName)
    : target_(std::move(target)), ownsName_(std::move(ownsName)) {
    // "out/" names the folder "out".
    if (target_.filename().empty()) target_ = target_.parent_path();
    const std::string shown = "frames to " + target_.string();
    CheckFolder(target_, shown);
    std::error_code error;
    if (fs::is_symlink(target_, error) && !fs::exists(target_, error))
        throw OutputError("cannot write " + shown + ": it is a link to nothing");
    RemoveAbandonedTemporaries(FolderOf(target_));
    if (fs::exists(target_, error)) {
        if (!fs::is_directory(target_, error))
            throw OutputError("cannot write " + shown + ": it is not a folder");
        RemoveAbandonedTemporaries(target_);
        // A live run's temporary is its own business: it removes it itself.
        for (const fs::directory_entry& entry : fs::directory_iterator(target_, error))
            if (!ownsName_(entry.path().filename().string()) && !OwnerOf(entry.path().filename().string()))
                throw OutputError("cannot write " + shown + ": it holds other files (" +
                                  entry.path().filename().string() + "); give a new or empty folder");
        if (error) throw OutputError("cannot read " + target_.string() + ": " + Reason(error.value()));
        inside_ = true;
    }
    for (int attempt = 0; attempt < 8 && staging_.empty(); ++attempt) {
        const fs::path candidate = NewTemporary(inside_ ? target_ : FolderOf(target_));
        if (fs::create_directory(candidate, error))
            staging_ = candidate;
        else
            ReleaseTemporary(candidate);
        if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
    }
    if (staging_.empty()) throw OutputError("cannot write " + shown + ": no free name");
}

StagingFolder::~StagingFolder() {
    if (!committed_ && !staging_.empty()) RemoveTemporary(staging_);
}

void StagingFolder::Commit(const BeforeCommit& beforeCommit) {
    const std::string shown = "frames to " + target_.string();
    const auto locked = LockTemporaries();
    if (beforeCommit) beforeCommit();
    std::error_code error;
    if (!inside_) {
        fs::rename(staging_, target_, error);
        if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
        ReleaseTemporary(staging_);
        committed_ = true;
        return;
    }
    // Frames first and the index last, so the index never names a frame not yet there.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(staging_, error))
        names.push_back(entry.path().filename().string());
    if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return (a == "frames.txt") < (b == "frames.txt") ||
               ((a == "frames.txt") == (b == "frames.txt") && a < b);
    });
    for (const std::string& name : names) {
        fs::rename(staging_ / name, target_ / name, error);
        if (error) throw OutputError("cannot write " + shown + ": " + Reason(error.value()));
    }
    const std::set<std::string> fresh(names.begin(), names.end());
    std::vector<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(target_, error)) {
        const std::string name = entry.path().filename().string();
        if (ownsName_(name) && !fresh.count(name)) stale.push_back(entry.path());
    }
    for (const fs::path& file : stale)
        fs::remove(file, error);
    RemoveTemporary(staging_);
    committed_ = true;
}

} // namespace cardrec
