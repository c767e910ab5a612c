/*
 * Opens the path once and asks everything else of that descriptor: fstat for the kind and size,
 * then a bounded read loop. A failed system call's errno is turned into words and thrown.
 */
#include "input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h> // open, read: the recorder is a tool, not a card

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace cardrec {

namespace {

std::string Reason(int error) {
    if (error == ENOENT) return "no such file";
    if (error == EACCES || error == EPERM) return "permission denied";
    if (error == ENOTDIR) return "a folder on its path is a file";
    if (error == ELOOP) return "too many symbolic links";
    return std::strerror(error);
}

// Sole owner of a descriptor, closing it on return and on throw alike. Copying is deleted because
// two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int Get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

const char* FileKindName(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    // Not reached from ReadSmallFile, whose open follows links.
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string ReadSmallFile(const std::string& path, std::size_t mostBytes) {
    // Non-blocking, so a FIFO nobody writes is seen for what it is instead of waited on.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) throw InputError(Reason(errno));
    struct stat status;
    // Asks the descriptor, not the path, so the answer holds for the very file read below even if
    // the path is replaced meanwhile.
    if (fstat(file.Get(), &status) != 0) throw InputError(Reason(errno));
    if (!S_ISREG(status.st_mode))
        throw InputError(std::string("it is ") + FileKindName(status.st_mode) + ", not a regular file");
    const auto tooLarge = [&](const std::string& size) {
        return InputError("too large: it holds " + size + " bytes, and at most " + std::to_string(mostBytes) +
                          " are read");
    };
    // Refuses before the buffer is allocated; a file of exactly mostBytes passes.
    if (static_cast<std::uintmax_t>(status.st_size) > mostBytes)
        throw tooLarge(std::to_string(static_cast<std::uintmax_t>(status.st_size)));
    // The file may grow while it is read: one byte more than allowed tells.
    std::string text(mostBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        // A read may give less than asked, so each pass continues at size.
        const ssize_t got = read(file.Get(), text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InputError(Reason(errno));
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    // With mostBytes 10 the buffer holds 11: a file grown to 15 stops at size 11 and is refused.
    if (size > mostBytes) throw tooLarge("more than " + std::to_string(mostBytes));
    text.resize(size);
    return text;
}

} // namespace cardrec
