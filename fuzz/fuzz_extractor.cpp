// The whole extractor over a self-extracting file that the fuzzer writes: both passes, the
// trailer records, comments, stored paths, all three methods, the questions, small memory. The
// DOS layer runs over a temporary folder mapped as C:, with the target directory OUT in it and
// a folder beside C:'s that nothing may touch. After every run:
//   - the exit code is one the extractor has (0, 1, 2 or 7), and a "Continue?" No ended with 0;
//   - nothing was created, changed or removed outside OUT;
//   - every file in OUT is an old file left as it was (a read-only one always) or a complete
//     member: a file whose CRC-16 is that of a member header of its name somewhere in the
//     archive. A partial or temporary file left behind is neither.
// The run must end: libFuzzer's -timeout reports one that does not. Files are limited in size,
// so a member that decodes to endless output meets a full disk.
//
// A fuzz input may also make one DOS call fail, as a failing disk does; the same must hold then
// (but for a failed delete, which leaves the failed member's temporary file).
//
// Layout of a fuzz input: byte 0 the options (below), bytes 1 to 3 the fault (operation, the
// number of its call, the way it fails in the low 3 bits of byte 3, whose next two bits choose
// a long target directory), byte 4 the number k of keys, k bytes of keys for the
// questions (then the end of input), the rest the archive behind the image.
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crc16.h"
#include "drives.h"
#include "extractor_runner.h"
#include "fault_injection.h"

namespace fs = std::filesystem;

namespace {

enum OptionBit : uint8_t {
  optionOverwrite = 0x01,       // /W
  optionUsePaths = 0x02,        // /P
  optionNoQuestion = 0x04,      // /N
  optionMemory = 0x18,          // two bits: the memory the program is loaded into
  optionOldFiles = 0x20,        // OUT holds an old file, a read-only file and a folder
  optionRelativeTarget = 0x40,  // the target is "OUT" rather than "C:\OUT"
  optionOldDos = 0x80,          // DOS 2: the program finds itself as ownName
};
constexpr unsigned memoryChoices[4] = {640, 96, 80, 72};  // small ones give small buffers

// The fault's operation byte: below faultOperationCount one of dos::FaultOperation, as named in
// DOS_FAULTS; anything above, no fault.
constexpr const char* faultNames[dos::faultOperationCount] = {
    "read",  "write",  "create", "seek",     "mkdir",     "open",
    "close", "delete", "rename", "datetime", "attributes"};
constexpr const char* faultWays[8] = {"2", "3", "5", "15", "31", "short=0", "short=7", "6"};

std::string faultText(const uint8_t* fault) {
  if (fault[0] >= dos::faultOperationCount || fault[1] == 0) return {};
  const char* way = faultWays[fault[2] & 7];
  // Only a write can be short.
  if (std::strncmp(way, "short", 5) == 0 && fault[0] != int(dos::FaultOperation::write)) way = "31";
  return std::string(faultNames[fault[0]]) + ":" + std::to_string(fault[1]) + ":" + way;
}

constexpr const char* oldName = "OLD.DAT";
constexpr const char* readOnlyName = "RO.DAT";
const std::string oldContent = "the old file, which only a complete member may replace\n";
const std::string readOnlyContent = "a read-only old file\n";
const std::string outsideContent = "beside the drive, never touched\n";

fs::path rootFolder;   // holds drive C:'s folder and the one beside it
fs::path driveFolder;  // C:
fs::path targetFolder;
fs::path outsideFile;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "extractor: %s\n", what.c_str());
  std::abort();
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const void* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) finding("cannot write " + path.string());
}

// The names and CRCs of everything in the archive that looks like a member header: the
// extractor may find headers anywhere by its search, so every position counts.
struct HeaderSeen {
  std::string lastComponent;  // of the name, as DOS bytes
  uint16_t crc;
};

std::vector<HeaderSeen> headersIn(const uint8_t* archive, size_t size) {
  std::vector<HeaderSeen> headers;
  for (size_t i = 0; i + 2 <= size; ++i) {
    if (archive[i] != 0x1A) continue;
    // A header cut short by the end of the file keeps 0xFF where nothing was read.
    uint8_t header[29];
    std::memset(header, 0xFF, sizeof header);
    std::memcpy(header, archive + i, std::min<size_t>(29, size - i));
    std::string name;
    for (size_t k = 2; k < 14 && header[k] != 0; ++k) name += static_cast<char>(header[k]);
    const size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    headers.push_back({name, static_cast<uint16_t>(header[23] | header[24] << 8)});
  }
  return headers;
}

void prepareFolders(uint8_t options, const std::vector<uint8_t>& selfExtractor) {
  std::error_code ignored;
  fs::remove_all(driveFolder, ignored);
  fs::create_directories(targetFolder);
  writeFile(driveFolder / runner::ownName, selfExtractor.data(), selfExtractor.size());
  if (options & optionOldFiles) {
    writeFile(targetFolder / oldName, oldContent.data(), oldContent.size());
    writeFile(targetFolder / readOnlyName, readOnlyContent.data(), readOnlyContent.size());
    chmod((targetFolder / readOnlyName).c_str(), 0444);
    fs::create_directories(targetFolder / "SUB");
  }
}

void checkFolders(uint8_t options, const std::vector<uint8_t>& selfExtractor,
                  const std::vector<HeaderSeen>& headers, bool deleteFails) {
  // Outside OUT: exactly what was there before.
  for (const auto& entry : fs::directory_iterator(rootFolder)) {
    if (entry.path() != driveFolder && entry.path() != outsideFile)
      finding("created outside the drive: " + entry.path().string());
  }
  if (readFile(outsideFile) != outsideContent) finding("the file beside the drive changed");
  for (const auto& entry : fs::directory_iterator(driveFolder)) {
    if (entry.path() != targetFolder && entry.path() != driveFolder / runner::ownName)
      finding("created outside the target directory: " + entry.path().string());
  }
  const std::string own = readFile(driveFolder / runner::ownName);
  if (own.size() != selfExtractor.size() ||
      std::memcmp(own.data(), selfExtractor.data(), own.size()) != 0)
    finding("the self-extracting file changed");

  // Inside OUT: old files as they were, or complete members.
  for (const auto& entry : fs::recursive_directory_iterator(targetFolder)) {
    if (entry.is_symlink()) finding("a link in the target directory: " + entry.path().string());
    if (entry.is_directory()) continue;
    const fs::path relative = entry.path().lexically_relative(targetFolder);
    const std::string content = readFile(entry.path());
    if ((options & optionOldFiles) && relative == readOnlyName) {
      struct stat status {};
      if (content != readOnlyContent || stat(entry.path().c_str(), &status) != 0 ||
          (status.st_mode & S_IWUSR) != 0)
        finding("the read-only old file was replaced");
      continue;
    }
    if ((options & optionOldFiles) && relative == oldName && content == oldContent) continue;
    // With its delete failing, a failed member's temporary file stays (and only that).
    const std::string leaf = relative.filename().string();
    if (deleteFails && leaf.size() == 12 && leaf.compare(0, 2, "ZT") == 0 &&
        leaf.compare(8, 4, ".TMP") == 0)
      continue;
    // A stored path without its closing "\" joins the name: the member's name ends the file's.
    const std::string hostName = dos::utf8ToDosBytes(entry.path().filename().string());
    const uint16_t crc =
        crc16Update(0, reinterpret_cast<const uint8_t*>(content.data()), content.size());
    bool complete = false;
    for (const HeaderSeen& header : headers) {
      const std::string& name = header.lastComponent;
      if (header.crc != crc || hostName.size() < name.size()) continue;
      const std::string ending = hostName.substr(hostName.size() - name.size());
      if (dos::dosNameMatches(name, dos::dosBytesToUtf8(ending))) {
        complete = true;
        break;
      }
    }
    if (!complete) finding("a partial, damaged or temporary file left: " + relative.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
  std::string pattern = std::string(base) + "/zantor-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) finding("cannot make a temporary folder");
  rootFolder = pattern;
  driveFolder = rootFolder / "c";
  targetFolder = driveFolder / "OUT";
  outsideFile = rootFolder / "outside.txt";
  writeFile(outsideFile, outsideContent.data(), outsideContent.size());
  runner::setUpFields();
  // A full disk long before the machine's: endless output ends as a short write.
  const rlimit limit{32u << 20, 32u << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(rootFolder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t fixedBytes = 5;
  if (size < fixedBytes) return 0;
  const uint8_t options = data[0];
  const size_t keyCount = std::min<size_t>(data[4], size - fixedBytes);
  runner::RunSetup setup;
  setup.faults = faultText(data + 1);
  setup.keys.assign(reinterpret_cast<const char*>(data + fixedBytes), keyCount);
  const uint8_t* archive = data + fixedBytes + keyCount;
  const size_t archiveSize = size - fixedBytes - keyCount;

  setup.driveFolder = driveFolder.string();
  setup.memoryKilobytes = memoryChoices[(options & optionMemory) >> 3];
  if (options & optionOldDos) setup.dosVersion = "2.10";
  if (options & optionOverwrite) setup.arguments.push_back("/W");
  if (options & optionUsePaths) setup.arguments.push_back("/P");
  if (options & optionNoQuestion) setup.arguments.push_back("/N");
  // The fault's third byte also says how deep the target lies: in OUT itself, at the longest
  // directory word that fits (so output paths can pass 159 characters), or one too long.
  std::string target = options & optionRelativeTarget ? "OUT" : "C:\\OUT";
  if (data[3] & 0x08) target += "\\" + std::string(77 - target.size(), 'D');
  if (data[3] & 0x10) target += "\\" + std::string(80, 'E');
  setup.arguments.push_back(target);

  const std::vector<uint8_t> selfExtractor =
      runner::selfExtractingFile(std::vector<uint8_t>(archive, archive + archiveSize));
  prepareFolders(options, selfExtractor);
  const runner::RunResult result = runner::runInProcess(setup);
  // For a look at one input: FUZZ_SHOW_CONSOLE=1 fuzz_extractor FILE.
  static const bool showConsole = std::getenv("FUZZ_SHOW_CONSOLE") != nullptr;
  if (showConsole) {
    std::fprintf(stderr, "faults %s, exit code %d, console:\n", setup.faults.c_str(),
                 result.exitCode);
    std::fwrite(result.console.data(), 1, result.console.size(), stderr);
  }

  if (result.exitCode != 0 && result.exitCode != 1 && result.exitCode != 2 && result.exitCode != 7)
    finding("exit code " + std::to_string(result.exitCode));
  if (result.terminated && result.exitCode != 0) finding("a \"Continue?\" No ended with non-zero");
  // An exit code always has its message (an archive's comments can only add text).
  const std::string& console = result.console;
  const auto holds = [&](const char* text) { return console.find(text) != std::string::npos; };
  if (result.exitCode == 7 && !holds("Disk Error\r\n") && !holds("Invalid drive\r\n") &&
      !holds("Disk full or write error\r\n"))
    finding("exit code 7 without a DOS error text");
  if (result.exitCode == 2 && !holds("Insufficient Memory\r\n") &&
      !holds("No archive is attached") && !holds("The target directory is too long"))
    finding("exit code 2 without its message");
  checkFolders(options, selfExtractor, headersIn(archive, archiveSize),
               data[1] == int(dos::FaultOperation::deleteFile) && !setup.faults.empty());
  return 0;
}
