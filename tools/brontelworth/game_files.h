// What the game's installation consists of, shared by the game (which checks it) and the
// sample generator (which writes it): the manifest BR.LST lists every other file of the game
// with its size and CRC-32, one "NAME SIZE CRC" line each, ended by CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brontelworth {

constexpr const char* manifestName = "BR.LST";
// The sound effects are raw 8-bit unsigned mono samples at this rate.
constexpr unsigned soundRate = 11025;

struct ManifestEntry {
  std::string name;
  uint32_t size = 0;
  uint32_t crc = 0;
};

// CRC-32 (the common reflected 0xEDB88320 one), to tell a damaged file from a good one.
inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string manifestLine(const ManifestEntry& entry) {
  char line[80];
  std::snprintf(line, sizeof line, "%s %u %08X\r\n", entry.name.c_str(), entry.size, entry.crc);
  return line;
}

// The entries of a manifest's text; lines that do not parse are left out.
inline std::vector<ManifestEntry> parseManifest(const std::string& text) {
  std::vector<ManifestEntry> entries;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(position, end - position);
    position = end + 1;
    char name[32];
    unsigned size = 0;
    unsigned crc = 0;
    if (std::sscanf(line.c_str(), "%31s %u %x", name, &size, &crc) == 3) {
      entries.push_back(ManifestEntry{name, size, crc});
    }
  }
  return entries;
}

}  // namespace brontelworth
