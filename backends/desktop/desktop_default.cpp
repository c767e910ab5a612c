// A program linked with the desktop backend runs on it by default.
#include "desktop_backend.h"

namespace vcl {
std::unique_ptr<Backend> CreateDefaultBackend() {
    return std::make_unique<DesktopBackend>();
}
} // namespace vcl
