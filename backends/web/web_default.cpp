// A program linked with the web backend runs on it by default.
#include "web_backend.h"

namespace vcl {
std::unique_ptr<Backend> CreateDefaultBackend() {
    return std::make_unique<WebBackend>();
}
} // namespace vcl
