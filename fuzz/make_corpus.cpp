// Writes the seed corpora of the fuzz targets: small inputs made with the archive writer and
// the encoders, each a well-formed case or a typical damage, so that the fuzzers start from
// inputs that reach deep into the code. Usage: make_corpus FOLDER (fuzz/corpus); files are
// written to FOLDER/<target>/ and existing files of the same name are replaced.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "method10_encoder.h"
#include "method11_encoder.h"

namespace fs = std::filesystem;
using archive::Bytes;

namespace {

fs::path corpusFolder;
int written = 0;

void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = corpusFolder / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ++written;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sample contents: prose, runs (and the run marker 0x90), every byte value, noise, a sound.
std::vector<std::pair<std::string, Bytes>> samples() {
  std::vector<std::pair<std::string, Bytes>> all;
  all.emplace_back("empty", Bytes{});
  all.emplace_back("prose", text("It was a dark and stormy night; the rain fell in torrents, "
                                 "except at occasional intervals, when it was checked by a "
                                 "violent gust of wind which swept up the streets. It was a "
                                 "dark and stormy night; the rain fell in torrents.\r\n"));
  Bytes runs;
  for (int i = 0; i < 300; ++i) runs.push_back('a');
  for (int i = 0; i < 40; ++i) runs.push_back(0x90);
  for (int i = 0; i < 5; ++i) runs.push_back('b');
  runs.push_back(0x90);
  runs.push_back(0);
  all.emplace_back("runs", runs);
  Bytes everyByte;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<uint8_t>(b));
  all.emplace_back("every-byte", everyByte);
  Bytes noise;
  uint32_t x = 12345;
  for (int i = 0; i < 1500; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<uint8_t>(x >> 16));
  }
  all.emplace_back("noise", noise);
  Bytes sound;
  for (int i = 0; i < 6000; ++i) {
    const int phase = (i * 7) % 64;
    sound.push_back(static_cast<uint8_t>(128 + (phase < 32 ? phase * 3 : (64 - phase) * 3) - 48 +
                                         (i / 500) % 5));
  }
  all.emplace_back("sound", sound);
  return all;
}

// Long enough to fill method 10's dictionary (7935 entries) and recycle it, and to take
// method 11's distances to their widest and its output count to its stop.
std::vector<std::pair<std::string, Bytes>> longSamples() {
  std::vector<std::pair<std::string, Bytes>> all;
  Bytes words;
  const char* vocabulary[] = {"sound ", "level ", "game ",         "disk ",    "the ",
                              "of ",    "\x90",   "Brontelworth ", "install ", "\r\n"};
  uint32_t x = 777;
  while (words.size() < 70000) {
    x = x * 1103515245u + 12345u;
    for (const char* c = vocabulary[(x >> 16) % 10]; *c != '\0'; ++c) words.push_back(*c);
    if ((x >> 8) % 7 == 0) words.push_back(static_cast<uint8_t>(x >> 24));
  }
  all.emplace_back("long-words", words);
  Bytes noise;
  for (int i = 0; i < 24000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<uint8_t>(x >> 16));
  }
  all.emplace_back("long-noise", noise);
  return all;
}

// Decoder inputs: a plan byte, a 4-byte seed, then the packed stream (see decoder_harness.h).
void decoderSeeds() {
  for (const auto& [name, data] : longSamples()) {
    for (int method : {10, 11}) {
      Bytes packed;
      const bool ok = method == 10 ? encoders::encodeMethod10(data.data(), data.size(), packed)
                                   : encoders::encodeMethod11(data.data(), data.size(), packed);
      if (!ok || packed.size() > 65024) continue;
      Bytes input{0x0B, 0x11, 0x5A, 0x17, 0x03};  // chunks of up to 4096, 501 to 4096 of space
      input.insert(input.end(), packed.begin(), packed.end());
      save(method == 10 ? "method10" : "method11", "encoded-" + name, input);
    }
  }
  const uint8_t plans[] = {0x00, 0x09, 0x0E, 0x47, 0x2D};
  for (const auto& [name, data] : samples()) {
    for (int method : {10, 11}) {
      Bytes packed;
      const bool ok = method == 10 ? encoders::encodeMethod10(data.data(), data.size(), packed)
                                   : encoders::encodeMethod11(data.data(), data.size(), packed);
      if (!ok) continue;
      int k = 0;
      for (uint8_t plan : plans) {
        Bytes input{plan, static_cast<uint8_t>(k * 37 + 1), 0x5A, 0x17, 0x03};
        input.insert(input.end(), packed.begin(), packed.end());
        save(method == 10 ? "method10" : "method11", "encoded-" + name + "-" + std::to_string(k++),
             input);
      }
    }
  }
}

// Encoder inputs: a byte saying how often the data is repeated and how far apart, a byte for the
// method-11 level (see fuzz_encoders.cpp), then the data, within the target's 4096 bytes.
void encoderSeeds() {
  // Each widening with another level: 9 (the optimal parse), 1 (greedy), 4 (lazy).
  const std::pair<uint8_t, uint8_t> widenings[] = {{0x00, 8}, {0x13, 0}, {0x2F, 3}};
  for (const auto& [name, data] : samples()) {
    int k = 0;
    for (const auto& [how, level] : widenings) {
      Bytes input{how, level};
      input.insert(input.end(), data.begin(), data.begin() + std::min<size_t>(data.size(), 4000));
      save("encoders", "sample-" + name + "-" + std::to_string(k++), input);
    }
  }
}

archive::Member member(const std::string& name, const Bytes& data, archive::MethodChoice how) {
  archive::Member m;
  m.dosName = name;
  m.date = 0x5A21;  // 2025-01-01
  m.time = 0x6000;  // 12:00
  m.original = data;
  if (!archive::packMember(m, how)) archive::packMember(m, archive::MethodChoice::stored);
  return m;
}

// Extractor inputs: the options byte, the key count and keys, then the archive (see
// fuzz_extractor.cpp).
// No fault unless one is given: its operation (as numbered in dos::FaultOperation), the number
// of the call and the way it fails (see fuzz_extractor.cpp).
struct Fault {
  uint8_t operation = 0xFF;
  uint8_t call = 0;
  uint8_t way = 0;
};

void saveArchive(const std::string& name, uint8_t options, const std::string& keys,
                 const Bytes& archiveBytes, Fault fault = {}) {
  Bytes input{options, fault.operation, fault.call, fault.way, static_cast<uint8_t>(keys.size())};
  input.insert(input.end(), keys.begin(), keys.end());
  input.insert(input.end(), archiveBytes.begin(), archiveBytes.end());
  save("extractor", name, input);
}

void extractorSeeds() {
  using archive::MethodChoice;
  const auto all = samples();
  const Bytes& prose = all[1].second;
  const Bytes& runs = all[2].second;
  const Bytes& sound = all[5].second;
  constexpr uint8_t overwrite = 0x01, usePaths = 0x02, noQuestion = 0x04, smallMemory = 0x18,
                    oldFiles = 0x20, relative = 0x40;

  // The three methods side by side, as the disks have them (one empty path record each).
  std::vector<archive::Member> three{member("STORED.TXT", prose, MethodChoice::stored),
                                     member("PACKED10.DAT", runs, MethodChoice::packed10),
                                     member("PACKED11.SND", sound, MethodChoice::packed11)};
  saveArchive("three-methods", 0, "", archive::buildArchive(three, {}));
  saveArchive("three-methods-small-memory", smallMemory, "", archive::buildArchive(three, {}));
  // A failing disk: a read of member data, a short write, a rename, with the delete after it.
  saveArchive("three-methods-read-fails", smallMemory, "", archive::buildArchive(three, {}),
              {0, 14, 4});
  saveArchive("three-methods-disk-full", smallMemory, "", archive::buildArchive(three, {}),
              {1, 2, 6});
  saveArchive("three-methods-rename-fails", 0, "", archive::buildArchive(three, {}), {8, 2, 2});

  // Comments: the archive's own with its question, and a member's.
  archive::ArchiveRecords commented;
  commented.archiveComments = {"Welcome to the disk.", "Second comment."};
  commented.memberComments = {{2, "A comment for the second member."}};
  saveArchive("comments-yes", 0, "xY7y", archive::buildArchive(three, commented));
  saveArchive("comments-no", 0, "n", archive::buildArchive(three, commented));
  saveArchive("comments-no-question", noQuestion, "", archive::buildArchive(three, commented));

  // Stored paths under /P, with directories to make.
  archive::ArchiveRecords paths;
  paths.storedPaths = {{1, "SUB\\"}, {2, "DEEP\\ER\\"}, {3, ""}};
  saveArchive("stored-paths", usePaths, "", archive::buildArchive(three, paths));
  // The longest target directory: with a long stored path the output path passes 159.
  archive::ArchiveRecords longPaths;
  longPaths.storedPaths = {{1, std::string(60, 'P') + "\\"}, {2, std::string(78, 'Q') + "\\"}};
  saveArchive("long-paths", usePaths, "", archive::buildArchive(three, longPaths), {0xFF, 0, 0x08});
  // An output path of 159 characters with a one-letter name: its temporary name is longer.
  archive::ArchiveRecords longest;
  longest.storedPaths = {{1, std::string(78, 'P') + "\\"}};
  saveArchive("longest-path-short-name", usePaths, "",
              archive::buildArchive({member("A", prose, MethodChoice::stored)}, longest),
              {0xFF, 0, 0x08});

  // Old files: a member of the old file's name (asked, answered either way, or /W), one over
  // the read-only file, one over a folder.
  std::vector<archive::Member> over{member("OLD.DAT", prose, MethodChoice::packed11),
                                    member("RO.DAT", runs, MethodChoice::stored),
                                    member("SUB", runs, MethodChoice::packed10)};
  saveArchive("overwrite-asked-yes", oldFiles, "YY", archive::buildArchive(over, {}));
  saveArchive("overwrite-asked-no", oldFiles, "NN", archive::buildArchive(over, {}));
  saveArchive("overwrite-without-asking", oldFiles | overwrite | relative, "",
              archive::buildArchive(over, {}));

  // Damage: garbage in front of a header, a wrong CRC, a cut-short member, an unsupported
  // method, records of an unknown type and out of order, a damaged record.
  Bytes damaged;
  archive::appendMember(damaged, three[0]);
  archive::appendText(damaged, "garbage\x1A in front");
  archive::appendMember(damaged, three[1]);
  archive::MemberHeaderFields wrongCrc = archive::headerFor(three[2]);
  wrongCrc.crc ^= 0x1234;
  archive::appendHeader(damaged, wrongCrc);
  archive::appendBytes(damaged, three[2].packed);
  archive::MemberHeaderFields method8 = archive::headerFor(three[0]);
  method8.method = 8;
  archive::appendHeader(damaged, method8);
  archive::appendBytes(damaged, three[0].packed);
  archive::appendEndMarker(damaged);
  archive::appendRecord(damaged, 7, 0, "seven");
  archive::appendRecord(damaged, 1, 3, "member three");
  archive::appendText(damaged, "xx");
  archive::appendRecord(damaged, 1, 2, "member two, too late");
  archive::appendListEnd(damaged);
  saveArchive("damaged", noQuestion, "", damaged);
  Bytes cut = archive::buildArchive(three, {});
  cut.resize(cut.size() / 2);
  saveArchive("cut-short", 0, "", cut);
  // The damaged member's temporary file cannot be deleted: it stays, the rest does not change.
  saveArchive("cut-short-delete-fails", 0, "", cut, {7, 1, 4});

  // Names and stored paths that would leave the target directory.
  std::vector<archive::Member> hostile{member("..\\EVIL.TXT", prose, MethodChoice::stored),
                                       member("C:EVIL.TXT", prose, MethodChoice::stored),
                                       member("\\EVIL.TXT", prose, MethodChoice::stored),
                                       member(".\\EVIL.TXT", prose, MethodChoice::stored),
                                       member("GOOD.TXT", prose, MethodChoice::stored)};
  archive::ArchiveRecords hostilePaths;
  hostilePaths.storedPaths = {{1, "SUB\\"}, {2, "..\\"}, {3, "SUB\\..\\..\\"}, {4, "."}, {5, "/"}};
  saveArchive("hostile-names", usePaths, "", archive::buildArchive(hostile, hostilePaths));
}

void commandLineSeeds() {
  const char* tails[] = {"",          "C:\\GAMES", "/W C:\\X /p", "/WP dir/W",
                         "/w\tC:\\X", "A B",       "/Q / C:",     "C:\\GAMES\\ /N"};
  int k = 0;
  for (const char* tail : tails) save("command_line", "tail-" + std::to_string(k++), text(tail));
}

void doscmdSeeds() {
  const char* lines[] = {"@MD C:\\GAMES\r\n",
                         "@COPY 1ZANTOR.DAT C:\\GAMES\\Z1.EXE >NUL\r\n",
                         "@C:\\GAMES\\Z1.EXE C:\\GAMES >NUL\r\n",
                         "@DEL C:\\GAMES\\Z1.EXE\r\n",
                         "echo. hello >> LOG.TXT\r\n",
                         "  sort < IN.TXT > OUT.TXT",
                         "REM <not> a redirection",
                         "md\\new",
                         "PROG /X<IN>>OUT\tTAIL"};
  int k = 0;
  for (const char* line : lines) save("doscmd_line", "line-" + std::to_string(k++), text(line));
}

// Calls on the DOS layer's files (fuzz_dos_files.cpp): 4 bytes each, the call and the handle it
// uses, then its parameters.
void dosFilesSeeds() {
  enum : uint8_t { write, read, seek, open, close, setDateTime, findFirst, getAttributes };
  const auto call = [](Bytes& calls, uint8_t kind, uint8_t handle, uint8_t p0, unsigned p12) {
    calls.insert(calls.end(), {static_cast<uint8_t>(kind | handle << 3), p0,
                               static_cast<uint8_t>(p12), static_cast<uint8_t>(p12 >> 8)});
  };
  // Handle 0 is the temporary file's, 1 the ordinary file's; a write with p0 1 and p12 15872
  // stores 65,024 bytes, as the extraction loop writes them.
  Bytes grown{0};
  for (int i = 0; i < 3; ++i) call(grown, write, 0, 1, 15872);
  call(grown, open, 0, 0, 0);  // handle 2 reads the temporary file
  call(grown, read, 2, 0, 65535);
  call(grown, read, 2, 0, 65535);
  call(grown, seek, 0, 2, 0);  // the end
  call(grown, write, 0, 1, 15872);
  call(grown, findFirst, 0, 0, 0);
  call(grown, setDateTime, 0, 0, 0);
  call(grown, close, 0, 0, 0);
  save("dos_files", "grown-and-read", grown);

  // The limit inside the zeros ahead of the written bytes: writes 60,000 bytes below it.
  Bytes limited{3};
  call(limited, seek, 0, 0x80, 60000);
  for (int i = 0; i < 3; ++i) call(limited, write, 0, 1, 15872);
  call(limited, getAttributes, 0, 0, 0);
  call(limited, write, 0, 0, 100);
  save("dos_files", "limit-in-the-zeros", limited);

  // Both files in turn, a write of no bytes cutting the temporary one, a second handle writing.
  Bytes mixed{1};
  call(mixed, write, 0, 1, 0);
  call(mixed, write, 1, 0, 3000);
  call(mixed, write, 0, 2, 0);
  call(mixed, open, 0, 0, 2);  // handle 2 reads and writes the temporary file
  call(mixed, seek, 0, 1, 0xFF00);
  call(mixed, write, 0, 3, 0);
  call(mixed, write, 2, 0, 500);
  call(mixed, read, 0, 1, 40);
  call(mixed, findFirst, 0, 1, 0);
  call(mixed, close, 2, 0, 0);
  save("dos_files", "both-files", mixed);
}

// FAT images for the file system reader (fuzz_fat_volume.cpp): floppies of eight 512-byte
// sectors (boot sector, one FAT, a root of 16 entries, five data clusters), small enough for
// the fuzzer to change any byte.
struct TinyFloppy {
  Bytes bytes = Bytes(8 * 512, 0);
  void put16(size_t at, unsigned value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
  }
  void put32(size_t at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
  }
  TinyFloppy() {
    const uint8_t jump[] = {0xEB, 0x3C, 0x90};
    std::copy(jump, jump + 3, bytes.begin());
    put16(11, 512);
    bytes[13] = 1;
    put16(14, 1);
    bytes[16] = 1;
    put16(17, 16);
    put16(19, 8);
    bytes[21] = 0xF0;
    put16(22, 1);
    put16(24, 8);  // sectors per track
    put16(26, 1);  // heads
    bytes[38] = 0x29;
    put32(39, 0x12345678);
    std::copy_n("TINY       FAT12   ", 19, bytes.begin() + 43);
    put16(510, 0xAA55);
    setCluster(0, 0xFF0);
    setCluster(1, 0xFFF);
  }
  void setCluster(uint32_t cluster, unsigned value) {
    const size_t at = 512 + cluster + cluster / 2;
    unsigned pair = bytes[at] | bytes[at + 1] << 8;
    pair = (cluster & 1) != 0 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
    put16(at, pair);
  }
  // A 32-byte entry at a byte offset: name (11 bytes), attributes, first cluster, size.
  void entry(size_t at, const char* name, uint8_t attributes, unsigned cluster, uint32_t size) {
    std::copy_n(name, 11, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    bytes[at + 11] = attributes;
    put16(at + 22, 0x6000);
    put16(at + 24, 0x5A21);
    put16(at + 26, cluster);
    put32(at + 28, size);
  }
  static size_t root(int index) { return 2 * 512 + 32 * static_cast<size_t>(index); }
  static size_t cluster(unsigned number) { return (3 + number - 2) * 512; }
};

void fatVolumeSeeds() {
  TinyFloppy floppy;
  floppy.entry(TinyFloppy::root(0), "TINY       ", 0x08, 0, 0);
  floppy.entry(TinyFloppy::root(1), "\x41\x00\x2E\x00\x74\x00\x78\x00\x74\x00\x00", 0x0F, 0, 0);
  floppy.entry(TinyFloppy::root(2), "A       TXT", 0x20, 2, 600);  // clusters 2 and 4
  floppy.entry(TinyFloppy::root(3), "\xE5OLD    TXT", 0x20, 6, 10);
  floppy.entry(TinyFloppy::root(4), "SUB        ", 0x10, 3, 0);
  floppy.setCluster(2, 4);
  floppy.setCluster(4, 0xFFF);
  floppy.setCluster(3, 0xFFF);
  floppy.entry(TinyFloppy::cluster(3), ".          ", 0x10, 3, 0);
  floppy.entry(TinyFloppy::cluster(3) + 32, "..         ", 0x10, 0, 0);
  floppy.entry(TinyFloppy::cluster(3) + 64, "B       BIN", 0x21, 5, 100);
  floppy.setCluster(5, 0xFFF);
  for (size_t i = 0; i < 512; ++i) {
    floppy.bytes[TinyFloppy::cluster(2) + i] = static_cast<uint8_t>('a' + i % 26);
    floppy.bytes[TinyFloppy::cluster(4) + i] = static_cast<uint8_t>('A' + i % 26);
    floppy.bytes[TinyFloppy::cluster(5) + i] = static_cast<uint8_t>(i);
  }
  save("fat_volume", "floppy", floppy.bytes);

  // The same floppy behind a partition table, as the first partition after another type.
  Bytes disk(512, 0);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  disk[446 + 16 + 4] = 0x01;
  disk[446 + 16 + 8] = 1;
  disk[446 + 16 + 12] = 8;
  disk[446 + 4] = 0x83;
  disk.insert(disk.end(), floppy.bytes.begin(), floppy.bytes.end());
  save("fat_volume", "partitioned", disk);

  // A directory that holds itself and a chain that loops: the walk and reads must end.
  TinyFloppy looped = floppy;
  looped.entry(TinyFloppy::cluster(3), "SELF       ", 0x10, 3, 0);
  looped.setCluster(4, 2);
  save("fat_volume", "loops", looped.bytes);

  // Cut off in the data area: the last file's cluster is not there.
  Bytes cut = floppy.bytes;
  cut.resize(7 * 512 + 100);
  save("fat_volume", "cut-off", cut);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER\n");
    return 2;
  }
  corpusFolder = argv[1];
  decoderSeeds();
  encoderSeeds();
  extractorSeeds();
  commandLineSeeds();
  doscmdSeeds();
  dosFilesSeeds();
  fatVolumeSeeds();
  std::printf("%d seed inputs written to %s\n", written, corpusFolder.c_str());
  return 0;
}
