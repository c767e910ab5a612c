#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace cardrec {

namespace fs = std::filesystem;

namespace {

fs::path FolderOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// A name beside `path` that no other run picks: hidden, with a random suffix.
fs::path TemporaryBeside(const fs::path& path) {
    static std::mt19937 generator{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(generator()));
    return FolderOf(path) / ("." + path.filename().string() + ".part-" + suffix);
}

void CheckFolder(const fs::path& path) {
    const fs::path folder = FolderOf(path);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw OutputError("cannot write " + path.string() + ": " + folder.string() +
                          (fs::exists(folder, error) ? " is not a folder" : " does not exist"));
}

// Creates the file only if nothing has that name yet.
std::FILE* CreateNew(const fs::path& path, const fs::path& shownAs) {
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) throw OutputError("cannot write " + shownAs.string() + ": " + std::strerror(errno));
    return file;
}

} // namespace

void CheckFileWritable(const fs::path& path) {
    CheckFolder(path);
    std::error_code error;
    if (fs::is_directory(path, error))
        throw OutputError("cannot write " + path.string() + ": it is a folder");
    const fs::path probe = TemporaryBeside(path);
    std::fclose(CreateNew(probe, path));
    fs::remove(probe, error);
}

void WriteFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    CheckFolder(path);
    const fs::path temporary = TemporaryBeside(path);
    std::FILE* file = CreateNew(temporary, path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code error;
    if (!written || !closed) {
        fs::remove(temporary, error);
        throw OutputError("cannot write " + path.string() + ": " +
                          std::strerror(written ? errno : writeErrno));
    }
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw OutputError("cannot write " + path.string() + ": " + error.message());
    }
}

StagingFolder::StagingFolder(fs::path target, std::function<bool(const std::string&)> ownsName)
    : target_(std::move(target)), ownsName_(std::move(ownsName)) {
    // "out/" names the folder "out".
    if (target_.filename().empty()) target_ = target_.parent_path();
    CheckFolder(target_);
    std::error_code error;
    if (fs::exists(target_, error)) {
        if (!fs::is_directory(target_, error))
            throw OutputError("cannot write frames to " + target_.string() + ": it is not a folder");
        for (const fs::directory_entry& entry : fs::directory_iterator(target_, error))
            if (!ownsName_(entry.path().filename().string()))
                throw OutputError("cannot write frames to " + target_.string() + ": it holds other files (" +
                                  entry.path().filename().string() + "); give a new or empty folder");
        if (error) throw OutputError("cannot read " + target_.string() + ": " + error.message());
    }
    for (int attempt = 0; attempt < 8 && staging_.empty(); ++attempt) {
        const fs::path candidate = TemporaryBeside(target_);
        if (fs::create_directory(candidate, error)) staging_ = candidate;
        if (error) throw OutputError("cannot write frames to " + target_.string() + ": " + error.message());
    }
    if (staging_.empty()) throw OutputError("cannot write frames to " + target_.string() + ": no free name");
}

StagingFolder::~StagingFolder() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
}

void StagingFolder::Commit() {
    std::error_code error;
    if (fs::exists(target_, error)) {
        // Only the earlier result goes; the constructor made sure there is nothing else.
        std::vector<fs::path> earlier;
        for (const fs::directory_entry& entry : fs::directory_iterator(target_, error))
            if (ownsName_(entry.path().filename().string())) earlier.push_back(entry.path());
        for (const fs::path& file : earlier)
            fs::remove(file, error);
        fs::remove(target_, error);
        if (error) throw OutputError("cannot replace " + target_.string() + ": " + error.message());
    }
    fs::rename(staging_, target_, error);
    if (error) throw OutputError("cannot write frames to " + target_.string() + ": " + error.message());
    committed_ = true;
}

} // namespace cardrec
