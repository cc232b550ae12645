/*
 * Runs the extractor as a plain function call. startInProcess prepares directory, environment, DOS
 * layer and hooks, runInProcess calls the extractor, and stopInProcess detaches the hooks and
 * restores the directory. When the program ends itself through DOS, the terminate hook jumps back
 * to the setjmp in runInProcess. Jump target, exit code and key feed are shared by the whole file,
 * so only one run can be active at a time.
 */
#include "extractor_runner.h"

#include <unistd.h>

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "dos_embedding.h"
#include "extractor_state.h"
#include "extractor_testing.h"
#include "startup.h"

namespace runner {
namespace {

jmp_buf terminateJump;
int terminateCode = 0;

// Needs a runInProcess call still on the stack, since the jump goes to the point that it saved.
void onTerminate(uint8_t returnCode) {
  terminateCode = returnCode;
  std::longjmp(terminateJump, 1);
}

void collectConsole(const uint8_t* bytes, size_t count, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

struct KeyFeed {
  const std::string* keys;
  size_t next;
};

int nextKey(void* context) {
  auto* feed = static_cast<KeyFeed*>(context);
  if (feed->next >= feed->keys->size()) return -1;
  // The cast keeps key bytes from 0x80 up positive; a signed 0xFF would otherwise equal the -1
  // that means end of input.
  return static_cast<uint8_t>((*feed->keys)[feed->next++]);
}

void setOrUnset(const char* name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

}  // namespace

void setUpFields() {
  setFieldBlockForTests(imageSize, ownName);
  setOwnFileForTests(ownDosPath);
}

std::vector<uint8_t> selfExtractingFile(const std::vector<uint8_t>& archive) {
  // A 100-byte archive gives a file of 132 bytes with the archive at offset 32; apart from "MZ"
  // the image part stays zero.
  std::vector<uint8_t> file(imageSize + archive.size(), 0);
  file[0] = 'M';
  file[1] = 'Z';
  if (!archive.empty()) std::memcpy(file.data() + imageSize, archive.data(), archive.size());
  return file;
}

namespace {

// What a started program keeps until it stops.
struct Started {
  char savedDirectory[PATH_MAX];
  std::string keys;
  KeyFeed feed;
};
// Outlives startInProcess because the DOS layer keeps reading keys through a pointer to feed,
// which in turn points to keys.
Started started;

}  // namespace

bool startInProcess(const RunSetup& setup, std::string* console) {
  if (getcwd(started.savedDirectory, sizeof started.savedDirectory) == nullptr)
    started.savedDirectory[0] = '\0';
  // Fails before any variable or hook has been changed.
  if (chdir(setup.driveFolder.c_str()) != 0) return false;

  setOrUnset("DOS_DRIVE_C", setup.driveFolder);
  setOrUnset("DOS_VERSION", setup.dosVersion);
  setOrUnset("DOS_MEMORY", std::to_string(setup.memoryKilobytes));
  setOrUnset("DOS_FAULTS", setup.faults);

  std::vector<std::string> words{"1ZANTOR"};
  words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  started.keys = setup.keys;
  started.feed = KeyFeed{&started.keys, 0};
  dos::dosResetForTests();
  resetExtractorState();
  dos::dosSetTerminateHook(onTerminate);
  dos::dosSetConsoleSink(collectConsole, console);
  dos::dosSetKeySource(nextKey, &started.feed);
  dos::dosStartProgram(static_cast<int>(words.size()), argv.data());
  return true;
}

bool stopInProcess() {
  dos::dosResetForTests();
  dos::dosSetTerminateHook(nullptr);
  dos::dosSetConsoleSink(nullptr, nullptr);
  dos::dosSetKeySource(nullptr, nullptr);
  unsetenv("DOS_FAULTS");
  return started.savedDirectory[0] == '\0' || chdir(started.savedDirectory) == 0;
}

RunResult runInProcess(const RunSetup& setup) {
  RunResult result;
  if (!startInProcess(setup, &result.console)) return result;
  if (setjmp(terminateJump) == 0) {
    result.exitCode = runExtractor(*setup.decoders);
    dos::dosFlushConsole();
  } else {
    result.exitCode = terminateCode;
    result.terminated = true;
  }

#ifdef ZANTOR_DOS_FAULTS
  // Read before stopInProcess resets the layer.
  for (int i = 0; i < dos::faultOperationCount; ++i)
    result.calls[i] = dos::dosFaultCallCount(static_cast<dos::FaultOperation>(i));
#endif
  // A directory that could not be restored overrides the program's own exit code.
  if (!stopInProcess()) result.exitCode = -1;
  return result;
}

}  // namespace runner
