// A program linked with the Windows backend runs on it by default.
#include "windows_backend.h"

namespace vcl {
std::unique_ptr<Backend> CreateDefaultBackend() {
    return std::make_unique<WindowsBackend>();
}
} // namespace vcl
