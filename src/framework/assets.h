// The compiled-in page files and how a page request finds its file. Every
// file is stored as a Brotli stream and unpacked only while it is served,
// piece by piece, so that a large file is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct BrotliDecoderStateStruct;  // brotli/decode.h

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

// Unpacks one Brotli stream as it is read.
class BrotliReader {
public:
    BrotliReader(const unsigned char* data, std::size_t size);
    ~BrotliReader();
    BrotliReader(const BrotliReader&) = delete;
    BrotliReader& operator=(const BrotliReader&) = delete;

    // Writes up to `max` next bytes to `out` and says how many; 0 at the end
    // of a complete stream, -1 (then and from then on) when the stream is
    // broken, cut short or followed by more bytes.
    std::ptrdiff_t read(char* out, std::size_t max);
    // The next bytes, at most `n`, without consuming them (fewer at the end;
    // nullopt for a broken stream).
    std::optional<std::string_view> peek(std::size_t n);

private:
    std::ptrdiff_t unpack(char* out, std::size_t max);

    ::BrotliDecoderStateStruct* state_;
    const std::uint8_t* next_in_;
    std::size_t avail_in_;
    bool ended_ = false;
    bool failed_ = false;
    std::string peeked_;
};

// Unpacks one Brotli stream whole; nullopt when it is not a complete valid stream.
std::optional<std::string> brotli_unpack(const unsigned char* data, std::size_t size, std::size_t size_hint = 0);

// "%41" -> "A"; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The media type of a served file: from its leading bytes where they tell
// the kind, else from the key's extension.
std::string media_type_for(std::string_view key, std::string_view bytes);

struct ServedAsset {
    std::string key;
    std::string media_type;
    const AssetEntry* entry = nullptr;    // the file in the table
    std::unique_ptr<BrotliReader> body;   // its bytes, unpacked as they are read
};
// A page request's path (as sent, percent-encoded) to the file that answers
// it: the exact key, then key + ".html", key + "/index.html", "/index.html".
// Nullopt when nothing answers or the file's stream is broken at its start.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace nuvra
