#include "startup.h"

#include "command_tail.h"
#include "console.h"
#include "dos.h"
#include "extraction_run.h"
#include "extractor_state.h"

namespace {

// The 16 KB that the program keeps of the memory it was loaded into.
constexpr uint16_t programParagraphs = 1024;

}  // namespace

uint8_t runExtractor(const DecoderTable& decoders) {
  // A word with characters DOS cannot spell would name some other directory: refused first.
  dos::dosRefuseUnspellableArguments();
  extractOptions = ExtractOptions{};
  const int directoryFits = parseCommandLine(dos::dosCommandTail(), &extractOptions, targetDir);
  uint16_t largestFree = 0;
  dos::dosResizeMemoryBlock(dos::dosGetProgramSegmentPrefix(), programParagraphs, &largestFree);
  exitLevel = 0;
  if (!directoryFits) {
    printLine(
        "The target directory is too long (at most 78 characters, or 79 when it ends in \\ or "
        ":); nothing extracted.");
    raiseExitLevel(2);
    return exitLevel;
  }
  extractArchive(targetDir, decoders);
  return exitLevel;
}
