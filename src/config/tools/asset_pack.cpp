// Build tool: packs a page folder into a C++ asset table. Every file becomes
// a Brotli stream keyed "/" + its relative path; each script file adds the
// content-security-policy form of its SHA-256 hash.
//
//   nuvra_asset_pack <page folder> <output .cpp> <function name>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::array<std::uint8_t, 32> sha256(const std::string& msg) {
    static const std::uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string m = msg;
    std::uint64_t bits = static_cast<std::uint64_t>(msg.size()) * 8;
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (i * 8)) & 0xff);
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t off = 0; off < m.size(); off += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const auto* b = reinterpret_cast<const unsigned char*>(m.data() + off + i * 4);
            w[i] = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        }
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            std::uint32_t ch = (e & f) ^ (~e & g);
            std::uint32_t t1 = hh + S1 + ch + K[i] + w[i];
            std::uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            std::uint32_t mj = (a & b) ^ (a & c) ^ (b & c);
            std::uint32_t t2 = S0 + mj;
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

std::string base64(const std::uint8_t* d, std::size_t n) {
    static const char* T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        std::uint32_t v = std::uint32_t(d[i]) << 16;
        if (i + 1 < n) v |= std::uint32_t(d[i + 1]) << 8;
        if (i + 2 < n) v |= d[i + 2];
        out += T[(v >> 18) & 63];
        out += T[(v >> 12) & 63];
        out += i + 1 < n ? T[(v >> 6) & 63] : '=';
        out += i + 2 < n ? T[v & 63] : '=';
    }
    return out;
}

std::string brotli(const std::string& in) {
    std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
    if (cap == 0) cap = in.size() + 1024;
    std::string out(cap, '\0');
    std::size_t size = cap;
    // Best compression for the page's text files; the large images pack
    // nearly as well at a quality that keeps the build quick.
    int quality = in.size() < (512u << 10) ? BROTLI_MAX_QUALITY : 9;
    int window = in.size() < (512u << 10) ? BROTLI_DEFAULT_WINDOW : 24;
    if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string cpp_quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: nuvra_asset_pack <page folder> <output.cpp> <function>\n";
        return 2;
    }
    fs::path dir = argv[1];
    if (!fs::exists(dir / "index.html")) {
        std::cerr << "page folder " << dir << " has no index.html (build the page first: cd frontend && npm run build)\n";
        return 1;
    }
    struct File {
        std::string key, packed;
        std::size_t size;
    };
    std::vector<File> files;
    std::vector<std::string> hashes;
    std::vector<fs::path> paths;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) paths.push_back(e.path());
    for (auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string key = "/" + fs::relative(p, dir).generic_string();
        if (p.extension() == ".js" || p.extension() == ".mjs") {
            auto d = sha256(bytes);
            hashes.push_back("'sha256-" + base64(d.data(), d.size()) + "'");
        }
        files.push_back({key, brotli(bytes), bytes.size()});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    std::sort(hashes.begin(), hashes.end());

    std::ostringstream o;
    o << "// Generated from the page folder by nuvra_asset_pack. Do not edit.\n"
         "#include \"framework/assets.h\"\n\nnamespace nuvra {\n\nconst AssetTable& "
      << argv[3] << "();\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        o << "const unsigned char packed_" << i << "[] = {";
        for (std::size_t k = 0; k < files[i].packed.size(); ++k) {
            if (k % 24 == 0) o << "\n    ";
            o << unsigned(static_cast<unsigned char>(files[i].packed[k])) << ",";
        }
        o << "\n};\n";
    }
    o << "\nconst AssetEntry ENTRIES[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        o << "    {" << cpp_quote(files[i].key) << ", packed_" << i << ", sizeof packed_" << i << ", "
          << files[i].size << "},\n";
    o << "};\n\n}  // namespace\n\nconst AssetTable& " << argv[3]
      << "() {\n    static const AssetTable table{ENTRIES, {";
    for (auto& h : hashes) o << cpp_quote(h) << ", ";
    o << "}, {}};\n    return table;\n}\n\n}  // namespace nuvra\n";

    fs::path out = argv[2];
    std::string text = o.str();
    std::ofstream f(out.string() + ".tmp", std::ios::binary);
    f << text;
    f.close();
    fs::rename(out.string() + ".tmp", out);
    return 0;
}
