// The environment as the desktop backend's files read it, the Wayland seat check included (which sees no
// SDL and so not desktop_internal.h).
#pragma once

#include <string>

namespace vcl {

// An environment variable's value; empty when unset.
std::string EnvText(const char* name);

} // namespace vcl
