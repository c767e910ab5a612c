// A program linked with the headless backend alone runs on it by default.
#include "headless_backend.h"

namespace vcl {
std::unique_ptr<Backend> CreateDefaultBackend() {
    return std::make_unique<HeadlessBackend>();
}
} // namespace vcl
