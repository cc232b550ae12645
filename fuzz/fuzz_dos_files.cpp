// The DOS layer's file functions under a sequence of calls that the fuzzer writes, against a model
// of what each file holds and where each handle stands. Two files over a temporary folder mapped
// as C:, a temporary one (function 5Ah, whose host file may grow ahead of what was written) and
// an ordinary one, each reachable through further handles opened by path. After every call:
//   - its result, count and bytes are the model's (a write under the file-size limit stores what
//     fits below it, as on a full disk);
//   - a call that looks at a file, by handle or by path (any but a close, or a write through the
//     temporary file's own handle), leaves the host file exactly as long as the model's;
// and at the end, with every handle closed, each host file holds exactly the model's bytes.
//
// With bit 2 of byte 0 set, the temporary file is made after the ordinary one and after another
// temporary file made and deleted in the folder: it is then held by the layer, or unnamed, until a
// call by path names it, and only from then on is its host file looked at.
//
// Layout of a fuzz input: byte 0 the file-size limit (low 2 bits, below) and the way the
// temporary file is made (bit 2), then calls of 4 bytes each: the call in the low 3 bits of the
// first byte, the handle it uses in the rest, and 3 parameters.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos.h"

namespace fs = std::filesystem;

namespace {

enum Call : uint8_t {
  writeCall,
  readCall,
  seekCall,
  openCall,
  closeCall,
  setDateTimeCall,
  findFirstCall,
  getAttributesCall
};

// The file-size limits a run may choose, as a full disk would meet a write: none near, and three
// a few large writes past 8 MB, one inside the zeros a temporary file is written ahead with. (The
// fuzzer's own log must stay below them.) A seek may go to a place just below the limit.
constexpr int64_t limits[4] = {32 << 20, (8 << 20) + 200000, (8 << 20) + 3 * 65536 + 1000,
                               (8 << 20) + 131000};

struct ModelFile {
  std::string dosPath;
  std::string hostPath;
  std::string bytes;
};

struct ModelHandle {
  uint16_t handle;
  int file;
  uint8_t accessMode;  // 0 read, 1 write, 2 both
  int64_t position;
};

std::string driveFolder;
uint8_t source[2 * 65536];
rlim_t hardFileSizeLimit = RLIM_INFINITY;

void limitFileSize(rlim_t limit) {
  const rlimit fileSize{limit, hardFileSizeLimit};
  setrlimit(RLIMIT_FSIZE, &fileSize);
}

[[noreturn]] void finding(const std::string& what) {
  limitFileSize(hardFileSizeLimit);
  std::fprintf(stderr, "fuzz_dos_files: %s\n", what.c_str());
  std::abort();
}

int64_t hostSize(const ModelFile& file) {
  struct stat status;
  if (stat(file.hostPath.c_str(), &status) != 0) finding("the host file is gone: " + file.hostPath);
  return status.st_size;
}

std::string hostBytes(const ModelFile& file) {
  std::string bytes;
  if (FILE* in = std::fopen(file.hostPath.c_str(), "rb")) {
    char piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, in)) > 0) bytes.append(piece, got);
    std::fclose(in);
  }
  return bytes;
}

void expect(bool holds, size_t call, const char* what) {
  if (!holds) finding("call " + std::to_string(call) + ": " + what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
  std::string pattern = std::string(base) + "/zantor-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) finding("cannot make a temporary folder");
  driveFolder = pattern;
  setenv("DOS_DRIVE_C", driveFolder.c_str(), 1);
  rlimit fileSize;
  if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0) hardFileSizeLimit = fileSize.rlim_max;
  uint32_t state = 0x9E3779B9u;
  for (uint8_t& b : source) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state >> 24);
  }
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(driveFolder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t limit = limits[data[0] & 3];
  limitFileSize(static_cast<rlim_t>(limit));
  char program[] = "FUZZ";
  char* arguments[] = {program, nullptr};
  dos::dosStartProgram(1, arguments);

  std::vector<ModelFile> files(2);
  std::vector<ModelHandle> handles(2);
  // Whether the temporary file has a host name yet (the ordinary one always has).
  const bool heldFirst = (data[0] & 4) != 0;
  bool named = !heldFirst;
  {
    char path[176];
    uint16_t handle;
    const auto makePlain = [&] {
      if (dos::dosCreateFile("C:\\PLAIN.BIN", 0, &handle) != 0) finding("3Ch failed");
      files[1] = {"C:\\PLAIN.BIN", driveFolder + "/PLAIN.BIN", {}};
      handles[1] = {handle, 1, 2, 0};
    };
    if (heldFirst) {
      makePlain();
      if (dos::dosCreateTemporaryFile("C:\\", path, &handle) != 0) finding("5Ah failed");
      if (dos::dosCloseFile(handle) != 0 || dos::dosDeleteFile(path) != 0) {
        finding("the first temporary file stayed");
      }
    }
    if (dos::dosCreateTemporaryFile("C:\\", path, &handle) != 0) finding("5Ah failed");
    files[0] = {path, driveFolder + "/" + (path + 3), {}};
    handles[0] = {handle, 0, 2, 0};
    if (!heldFirst) makePlain();  // a call by path: the temporary file gets its name
  }

  static uint8_t buffer[65536];
  for (size_t at = 1, call = 0; at + 4 <= size; at += 4, ++call) {
    const uint8_t kind = data[at] & 7;
    const uint8_t p0 = data[at + 1];
    const unsigned p12 = data[at + 2] | data[at + 3] << 8;
    // The handle of the call, among those open; a call on a file by path names one of the two.
    std::vector<size_t> openOnes;
    for (size_t i = 0; i < handles.size(); ++i) {
      if (handles[i].handle != 0xFFFF) openOnes.push_back(i);
    }
    const bool byPath = kind == openCall || kind == findFirstCall || kind == getAttributesCall;
    named = named || byPath;
    if (openOnes.empty() && !byPath) continue;
    ModelHandle* h =
        openOnes.empty() ? nullptr : &handles[openOnes[(data[at] >> 3) % openOnes.size()]];
    ModelFile* f = h != nullptr ? &files[h->file] : nullptr;
    int touched = h != nullptr ? h->file : -1;

    switch (kind) {
      case writeCall: {
        unsigned count;
        switch (p0 & 3) {
          case 0: count = p12 % 4096; break;
          case 1: count = 49152 + p12 % 16384; break;
          case 2: count = 65535 - p12 % 16; break;
          default: count = 0; break;
        }
        // Past the limit a host file cannot even be lengthened: that is a host error of its own.
        if (count == 0 && h->position > limit) count = 1;
        const uint8_t* bytes = source + p12 % (sizeof source - count + 1);
        uint16_t put = 0xFFFF;
        const uint16_t error =
            dos::dosWriteFile(h->handle, bytes, static_cast<uint16_t>(count), &put);
        if (h->accessMode == 0) {
          expect(error == dos::errorAccessDenied, call, "a write through a read handle");
          break;
        }
        expect(error == dos::errorNone, call, "a write failed");
        if (count == 0) {
          f->bytes.resize(static_cast<size_t>(h->position), '\0');
          break;
        }
        const int64_t room = limit - h->position;
        const auto stored = static_cast<unsigned>(std::clamp<int64_t>(room, 0, count));
        expect(put == stored, call, "a write stored another count than fits");
        if (stored != 0) {
          const auto position = static_cast<size_t>(h->position);
          if (f->bytes.size() < position) f->bytes.resize(position, '\0');
          f->bytes.replace(position, std::min<size_t>(stored, f->bytes.size() - position),
                           reinterpret_cast<const char*>(bytes), stored);
          h->position += stored;
        }
        // The temporary file's own handle may grow it ahead of its bytes.
        if (h == &handles[0]) touched = -1;
        break;
      }
      case readCall: {
        const unsigned count = (p0 & 1) ? p12 % 64 : p12;
        uint16_t got = 0xFFFF;
        const uint16_t error =
            dos::dosReadFile(h->handle, buffer, static_cast<uint16_t>(count), &got);
        if (h->accessMode == 1 && count != 0) {
          expect(error == dos::errorAccessDenied, call, "a read through a write handle");
          break;
        }
        expect(error == dos::errorNone, call, "a read failed");
        const int64_t left = static_cast<int64_t>(f->bytes.size()) - h->position;
        const auto wanted = static_cast<unsigned>(std::clamp<int64_t>(left, 0, count));
        expect(got == wanted, call, "a read gave another count than the file holds");
        expect(std::memcmp(buffer, f->bytes.data() + (wanted ? h->position : 0), wanted) == 0, call,
               "a read gave other bytes than the file holds");
        h->position += wanted;
        break;
      }
      case seekCall: {
        const uint8_t origin = (p0 & 0x80) ? dos::seekFromStart : p0 % 3;
        const int32_t offset = (p0 & 0x80) ? static_cast<int32_t>(limit - p12)
                                           : static_cast<int16_t>(p12) * (1 << ((p0 >> 2) & 7));
        const int64_t base = origin == dos::seekFromStart ? 0
                             : origin == dos::seekFromCurrent
                                 ? h->position
                                 : static_cast<int64_t>(f->bytes.size());
        const int64_t target = origin == dos::seekFromStart
                                   ? static_cast<int64_t>(static_cast<uint32_t>(offset))
                                   : base + offset;
        uint32_t position = 0;
        const uint16_t error = dos::dosMoveFilePointer(h->handle, origin, offset, &position);
        if (target < 0 || target > 0xFFFFFFFFll) {
          expect(error == dos::errorInvalidFunction, call, "a seek outside 4 GB was taken");
          // The host offset went to the end to find it, and the DOS position with it.
          if (origin == dos::seekFromEnd) h->position = base;
          break;
        }
        expect(error == dos::errorNone && position == target, call, "a seek went elsewhere");
        h->position = target;
        break;
      }
      case openCall: {
        touched = p0 & 1;
        const uint8_t mode = p12 % 3;
        uint16_t handle = 0;
        const uint16_t error = dos::dosOpenFile(files[touched].dosPath.c_str(), mode, &handle);
        if (error == dos::errorTooManyOpenFiles) break;
        expect(error == dos::errorNone, call, "an open failed");
        handles.push_back({handle, touched, mode, 0});
        break;
      }
      case closeCall:
        expect(dos::dosCloseFile(h->handle) == dos::errorNone, call, "a close failed");
        h->handle = 0xFFFF;
        touched = -1;  // nothing looks at the file
        break;
      case setDateTimeCall:
        expect(dos::dosSetFileDateTime(h->handle, (41 << 9) | (7 << 5) | 4, (13 << 11) | 7) ==
                   dos::errorNone,
               call, "setting the date failed");
        break;
      case findFirstCall: {
        touched = p0 & 1;
        expect(dos::dosFindFirst(files[touched].dosPath.c_str(), 0) == dos::errorNone, call,
               "find-first failed");
        const uint8_t* area = dos::dosGetDiskTransferArea();
        const uint32_t found = area[26] | area[27] << 8 | area[28] << 16 | uint32_t{area[29]} << 24;
        expect(found == files[touched].bytes.size(), call, "find-first gave another size");
        break;
      }
      case getAttributesCall: {
        touched = p0 & 1;
        uint16_t attributes = 0;
        expect(dos::dosGetFileAttributes(files[touched].dosPath.c_str(), &attributes) ==
                   dos::errorNone,
               call, "getting the attributes failed");
        break;
      }
    }
    if (touched == 0 && !named) touched = -1;  // no host file to look at yet
    if (touched >= 0 &&
        hostSize(files[touched]) != static_cast<int64_t>(files[touched].bytes.size()))
      finding("call " + std::to_string(call) +
              ": the host file is not as long as what was written");
  }

  for (ModelHandle& h : handles) {
    if (h.handle != 0xFFFF) dos::dosCloseFile(h.handle);
  }
  // A call by path names the temporary file, as the end of a program would.
  uint16_t attributes = 0;
  if (dos::dosGetFileAttributes(files[0].dosPath.c_str(), &attributes) != dos::errorNone) {
    finding("the temporary file is not there at the end");
  }
  for (const ModelFile& file : files) {
    if (hostBytes(file) != file.bytes)
      finding("the file holds other bytes at the end: " + file.dosPath);
    unlink(file.hostPath.c_str());
  }
  limitFileSize(hardFileSizeLimit);
  return 0;
}
