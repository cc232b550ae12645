/*
 * Runs archive members through the decoder in two ways: without a sink, where only the outcome
 * counts, and with a sink that reads an installed file in step with the decoded bytes. The test
 * lists the archive first, since the entries found there drive the decoding, and ends at the first
 * bad member. The comparison takes one such entry, opens the archive again and turns the sink's
 * stopping point into words. Each call opens and closes its own handles, so no state passes
 * between calls.
 */
#include "archive_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos.h"
#include "dos_embedding.h"
#include "member_decoding.h"

namespace archiveCheck {

namespace {

using archiveScan::ArchiveListing;
using archiveScan::MemberEntry;

bool truncated(const MemberEntry& member) { return member.dataAvailable < member.compressedSize; }

// An empty result means intact, and testDiskFile goes on only on that. Truncation is tested before
// the outcome, so a short file is reported as cut off whatever the decoder made of it.
std::string memberProblem(const MemberEntry& member, const decoding::DecodeResult& result) {
  const std::string name = member.storedPath + member.name;
  if (truncated(member)) return name + " is cut short by the end of the file";
  switch (result.outcome) {
    case decoding::DecodeOutcome::intact:
      // An intact outcome does not settle the length, so the count produced is also held against
      // the recorded size.
      if (result.produced != member.originalSize) return name + " decodes to another length";
      return "";
    case decoding::DecodeOutcome::crcMismatch: return name + " fails its CRC check";
    case decoding::DecodeOutcome::unsupported:
      return name + " has compression type " + std::to_string(member.method) +
             ", which is not supported";
    case decoding::DecodeOutcome::readFailed:
      return name + " cannot be read: " + std::strerror(result.readError);
    case decoding::DecodeOutcome::sinkFailed: break;
  }
  return name + " cannot be decoded";
}

// The installed file read alongside the member's decoded bytes.
struct Comparing {
  FILE* installed = nullptr;
  // Counts the bytes matched so far; once differs is set, it is the offset where the comparison
  // stopped.
  uint64_t position = 0;
  bool differs = false;
  std::vector<uint8_t> buffer;
};

// Sink for decodeMember, called with successive pieces. If a 2000-byte file meets 1024-byte
// pieces, the first leaves position at 1024, the second reads 976 bytes and stops at i = 976,
// giving 2000.
bool compareBytes(const uint8_t* bytes, uint32_t count, void* context) {
  auto* comparing = static_cast<Comparing*>(context);
  comparing->buffer.resize(count);
  const size_t got = std::fread(comparing->buffer.data(), 1, count, comparing->installed);
  for (size_t i = 0; i < count; ++i) {
    // The test against got comes first because the buffer holds nothing from this read beyond it.
    if (i == got || comparing->buffer[i] != bytes[i]) {
      comparing->position += i;
      comparing->differs = true;
      return false;  // the first difference is all the report needs
    }
  }
  comparing->position += count;
  return true;
}

}  // namespace

bool testDiskFile(const std::string& hostPath, ArchiveListing* listing, std::string* problem) {
  if (!archiveScan::listArchive(hostPath, listing, problem)) return false;
  if (!listing->totalReport.empty() || listing->dosErrorStopped) {
    *problem = listing->totalReport.lines.empty()
                   ? "the archive cannot be read to its end"
                   : "the archive's headers are damaged (" + listing->totalReport.lines[0] + ")";
    return false;
  }
  if (listing->members.empty()) {
    *problem = "the archive holds no member";
    return false;
  }
  uint16_t handle = 0;
  if (dos::dosOpenHostFile(hostPath.c_str(), &handle) != dos::errorNone) {
    *problem = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  bool intact = true;
  for (const MemberEntry& member : listing->members) {
    const decoding::DecodeResult result =
        decoding::decodeMember(handle, member, nullptr, nullptr, nullptr);
    *problem = memberProblem(member, result);
    if (!problem->empty()) {
      intact = false;
      // Leaves the loop instead of returning, so the handle is closed on this path too.
      break;
    }
  }
  dos::dosCloseFile(handle);
  return intact;
}

Comparison compareMember(const std::string& archivePath, const MemberEntry& member,
                         const std::string& installedPath, std::string* detail) {
  detail->clear();
  struct stat status {};
  // stat follows links, so a link to a regular file is compared like the file itself.
  if (stat(installedPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return Comparison::missing;
  const auto installedSize = static_cast<uint64_t>(status.st_size);
  Comparing comparing;
  comparing.installed = std::fopen(installedPath.c_str(), "rb");
  if (comparing.installed == nullptr) {
    *detail = std::string("(it cannot be read: ") + std::strerror(errno) + ")";
    return Comparison::different;
  }
  uint16_t handle = 0;
  if (dos::dosOpenHostFile(archivePath.c_str(), &handle) != dos::errorNone) {
    std::fclose(comparing.installed);
    *detail = "(the disk file cannot be read again)";
    return Comparison::different;
  }
  const decoding::DecodeResult result =
      decoding::decodeMember(handle, member, compareBytes, nullptr, &comparing);
  dos::dosCloseFile(handle);
  std::fclose(comparing.installed);
  // Stopping exactly at the installed size means the file ran out first. Differences are handled
  // before the decode outcome, which would otherwise hide them behind a general message.
  if (comparing.differs && comparing.position == installedSize) {
    *detail = "in length (" + std::to_string(installedSize) + " bytes, the member has " +
              std::to_string(member.originalSize) + ")";
    return Comparison::different;
  }
  if (comparing.differs) {
    *detail = "from byte " + std::to_string(comparing.position) + " on";
    return Comparison::different;
  }
  if (result.outcome != decoding::DecodeOutcome::intact) {
    *detail = "(the member no longer decodes)";
    return Comparison::different;
  }
  // The sink reads no further than the member's end, so extra bytes after a full match show only
  // in the sizes.
  if (installedSize != result.produced) {
    *detail = "in length (" + std::to_string(installedSize) + " bytes, the member has " +
              std::to_string(result.produced) + ")";
    return Comparison::different;
  }
  return Comparison::same;
}

}  // namespace archiveCheck
