// The compiled-in page files and how a page request finds its file. Every
// file is stored as a Brotli stream and unpacked only when it is served.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

struct AssetEntry {
    std::string_view key;            // "/" + path inside the page folder
    const unsigned char* packed;     // Brotli stream
    std::size_t packed_size;
    std::size_t unpacked_size;       // the file's length
};

struct AssetTable {
    std::span<const AssetEntry> files;  // sorted by key
    // Content-security-policy sources ("'sha256-...'") of the script files.
    std::vector<std::string> global_script_hashes;
    std::map<std::string, std::vector<std::string>> page_script_hashes;

    const AssetEntry* find(std::string_view key) const;
    // The unpacked bytes of the entry with exactly `key`.
    std::optional<std::string> get(std::string_view key) const;
};

// Unpacks one Brotli stream; nullopt when it is not a complete valid stream.
std::optional<std::string> brotli_unpack(const unsigned char* data, std::size_t size, std::size_t size_hint = 0);

// "%41" -> "A"; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The media type of a served file: from its leading bytes where they tell
// the kind, else from the key's extension.
std::string media_type_for(std::string_view key, std::string_view bytes);

struct ServedAsset {
    std::string key;
    std::string bytes;
    std::string media_type;
};
// A page request's path (as sent, percent-encoded) to the file that answers
// it: the exact key, then key + ".html", key + "/index.html", "/index.html".
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace nuvra
