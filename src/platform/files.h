// Whole-file reads and writes with the system's failure texts. A write
// replaces the file so that a crash leaves the old or the new content,
// never a truncated file; what a killed write leaves beside it is removed
// at the next start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nuvra {

// Writes `bytes` to a temporary file beside the file replaced, flushes it to
// the disk and renames it over that file. On Linux the file replaced is the
// end of `path`'s chain of symbolic links (the links stay), and it keeps its
// permission bits; on Windows it is `path` itself. The failure is the
// system's text with " (os error {code})"; the temporary file is removed
// again on every failure. An existing file that the user may not write is
// not replaced: on Linux it is refused before anything is made ("Permission
// denied (os error 13)"; root may write any file), as is one that is not a
// regular file (with the texts of read_file_bytes); on Windows a file marked
// read-only is refused alike, with the system's access-denied text.
Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes; the failure is the system's text with " (os error {code})".
// Never waits on a pipe or a device: anything but a regular file is refused,
// a folder with "Is a directory (os error 21)", the rest with
// NOT_REGULAR_FILE_TEXT followed by its kind, e.g. "Not a regular file (named pipe)".
Result<std::string> read_file_bytes(const std::filesystem::path& path);

inline constexpr const char* NOT_REGULAR_FILE_TEXT = "Not a regular file";

// Removes what saves of `path` by processes that no longer run left behind
// (a save killed midway leaves its temporary file): only regular files named
// exactly as replace_file_contents names its temporary files for that file,
// beside the file it replaces. Failures are ignored: the next start tries again.
void remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace nuvra
