#pragma once

#include <string>

namespace beatwire::testing
{

// Moves the calling process, before it starts any thread, into a network
// namespace of its own with only `lo` up, and a private mount namespace with
// a fresh tmpfs on /tmp and another on the user's real home folder (entries
// holding the test binary or the working folder stay reachable through both).
// The user database then names "/tmp/home" as the user's home and HOME points
// there, so settings files stay inside the test, even if the machine replaces
// /etc/passwd meanwhile. Children inherit all of it. Throws
// std::runtime_error when that fails.
void enterIsolatedNamespaces();

// Inside the isolated namespaces: makes the user database give the current
// user `home` as home folder (any text, the empty string included).
void setUserDatabaseHome(const std::string& home);

// The home folder that enterIsolatedNamespaces set up.
inline constexpr const char* kIsolatedHome = "/tmp/home";

} // namespace beatwire::testing
