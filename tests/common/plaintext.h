#pragma once

// Finds a known marker in what a killed run left: in a file's bytes as they
// are, or in the data of a zip entry it holds, whole or cut short, stored or
// deflated (a plain archive is plaintext too, though its bytes hide the
// marker).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileOps.h"

namespace plaintext {

// What raw deflate data from `from` inflates to, as far as it goes; at most
// `limit` bytes.
inline std::string InflateFrom(const std::string& bytes, std::size_t from, std::size_t limit = 64u << 20) {
  z_stream z {};
  if (inflateInit2(&z, -15) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + from));
  z.avail_in = static_cast<uInt>(bytes.size() - from);
  std::string out;
  char chunk[16384];
  while (out.size() < limit) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    const int r = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (r != Z_OK || z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return out;
}

inline std::uint16_t Le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// True when the bytes hold the marker, as they are or in a deflated zip entry.
inline bool Holds(const std::string& bytes, const std::string& marker) {
  if (bytes.find(marker) != std::string::npos) return true;
  static const std::string kLocal("PK\x03\x04", 4);
  for (std::size_t at = bytes.find(kLocal); at != std::string::npos; at = bytes.find(kLocal, at + 1)) {
    if (at + 30 > bytes.size()) break;
    const std::size_t data = at + 30 + Le16(bytes, at + 26) + Le16(bytes, at + 28);
    if (Le16(bytes, at + 8) == 8 && data < bytes.size() && InflateFrom(bytes, data).find(marker) != std::string::npos)
      return true;
  }
  return false;
}

// Every file below root (links not followed) that holds the marker.
inline void CollectHolding(const std::string& root, const std::string& marker, std::vector<std::string>& out) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(root, entries);
  for (const auto& e : entries) {
    const std::string path = root + "/" + e.name;
    if (e.isFolder && !e.isLink) {
      CollectHolding(path, marker, out);
      continue;
    }
    if (!e.isRegular) continue;
    std::string bytes;
    platform::fileops::ReadWhole(path, bytes);  // one that cannot be read holds nothing to find
    if (Holds(bytes, marker)) out.push_back(path);
  }
}

inline std::vector<std::string> FilesHolding(const std::string& root, const std::string& marker) {
  std::vector<std::string> out;
  CollectHolding(root, marker, out);
  return out;
}

}  // namespace plaintext
