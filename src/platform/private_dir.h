// The folder for the single-instance socket, which only the user may enter,
// and the uid at the other end of a local socket. POSIX only: the Windows
// build keys its single instance on a named mutex instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace nuvra {

// Success when `dir` itself (not a symlink to it) is a directory owned by
// `uid` with no group or other permission bits; otherwise the reason.
Status check_private_dir(const std::filesystem::path& dir, std::uint32_t uid);

// `runtime_dir` when it is absolute and passes the check; else
// "<temp_dir>/nuvra-<uid>", created with mode 0700 when missing and checked
// the same way. A folder that fails is never repaired: the failure says why.
Result<std::filesystem::path> choose_private_dir(const std::optional<std::filesystem::path>& runtime_dir,
                                                 const std::filesystem::path& temp_dir, std::uint32_t uid);

// choose_private_dir for this process: XDG_RUNTIME_DIR, TMPDIR (else /tmp),
// the effective uid.
Result<std::filesystem::path> user_private_dir();

std::uint32_t current_user_id();

// The effective uid of the process at the other end of a connected local
// socket (as of its connect or listen); nothing when `fd` is not one.
std::optional<std::uint32_t> socket_peer_uid(int fd);

}  // namespace nuvra
