// mkzantor test: every member decoded through the extractor's streaming loop and its CRC-16
// checked, nothing written.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "archive_scan.h"
#include "command_line.h"
#include "listing_text.h"
#include "dos.h"
#include "dos_embedding.h"
#include "member_decoding.h"
#include "mode_options.h"

namespace commands {

namespace {

using namespace listingText;

// Runs each archive named on the command line through the decoder and turns the outcomes into
// report lines and an exit code. testCommand reads the options, builds one member choice and
// passes testArchive to forEachArchive for every word; testArchive opens a source, walks its
// members and decodes the chosen ones. The choice is shared by all the archives, so a -m pattern
// counts as met once any of them holds a match. The highest exit code is kept, and unmatched
// patterns can still raise it at the end.
const char testHelp[] =
    "Usage: mkzantor test [OPTIONS] ARCHIVE...\n"
    "Decodes every member of each ARCHIVE without writing anything and checks its CRC-16,\n"
    "reporting each member as it goes (with a progress display on a terminal); a member\n"
    "in good order on standard output, damage on standard error. Several archives are\n"
    "each tested under a heading naming it (mkzantor test disks/*.DAT). ARCHIVE - reads\n"
    "the archive from standard input.\n"
    "ARCHIVE may be a file inside a FAT disk image, IMAGE::DOSPATH (DISK1.IMG::1ZANTOR.DAT,\n"
    "disk.img::\\SUB\\X.EXE; \\ or /, any case), or an image alone: then every file on it\n"
    "that holds an archive is tested under a heading naming it, IMAGE::DOSPATH.\n"
    "\n"
    "  -m, --member PATTERN   test only the members PATTERN matches (repeatable): DOS\n"
    "                         wildcards * and ?, letters in either case, against the stored\n"
    "                         path and name (SOUND\\*.VOC), or the name alone when PATTERN\n"
    "                         holds no \\ (*.* every name, * the names without an extension)\n"
    "  -x, --exclude PATTERN  leave out the members PATTERN matches (repeatable)\n"
    "  -q, --quiet            no lines but those of damage and errors\n"
    "  -V, --version          the version of mkzantor\n"
    "  --help                 this text\n"
    "\n"
    "Exit code: 0 every member intact and no damage reported by the readers; 1 a member\n"
    "failed its CRC, has a method other than 2, 10 and 11, the readers met damage, or a\n"
    "-m PATTERN matched no member; 2 the file is no archive or cannot be read (an image\n"
    "with no archive, a DOS path that is not on it), or a mistaken command line; of\n"
    "several archives (or an image alone), the worst of them.\n";

// Each long option answers with the letter of its short form, so the reader sees one code for
// both. The letters must agree with the short option string in readTestOptions; the row of zeros
// ends the table for getopt.
const option testOptions[] = {
    {"member", required_argument, nullptr, 'm'}, {"exclude", required_argument, nullptr, 'x'},
    {"quiet", no_argument, nullptr, 'q'},        {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
};

// Reaches showTestProgress through the decoder's untyped context pointer. One record serves a
// whole archive: terminal is set once, the other fields anew for each member.
struct TestProgress {
  bool terminal = false;
  std::string label;
  uint64_t total = 0;
  // No real percentage is -1, so the first call for a member gets past the comparison and prints
  // even 0%.
  int shownPercent = -1;
};

void showTestProgress(uint64_t produced, void* context) {
  auto* progress = static_cast<TestProgress*>(context);
  if (!progress->terminal) return;
  int percent = 100;
  // An empty member shows 100% at once, which also avoids dividing by zero. Otherwise 30000 of
  // 60000 bytes gives 50, and 70000 of 60000 gives 116, held to 100.
  if (progress->total != 0)
    percent = static_cast<int>(std::min<uint64_t>(100, produced * 100 / progress->total));
  // The decoder may call far more often than the figure changes; only a new whole percent is worth
  // a write.
  if (percent == progress->shownPercent) return;
  progress->shownPercent = percent;
  std::printf("\r%s %3d%%", progress->label.c_str(), percent);
  // The progress line has no newline, so without the flush it could sit in the buffer unseen.
  std::fflush(stdout);
}

int testArchive(const archiveSource::Source& source, modeOptions::MemberChoice* choice) {
  const bool quiet = choice->options->quiet;
  ArchiveListing listing;
  archiveScan::ArchiveWalk walk;
  uint16_t archiveHandle = 0;
  if (!openForDecoding(source, quiet, &listing, &walk, &archiveHandle)) return exitCannotRun;
  TestProgress progress;
  // Output sent to a file or a pipe gets no carriage returns or escape sequences.
  progress.terminal = !quiet && isatty(STDOUT_FILENO) != 0;
  size_t tested = 0;
  size_t intact = 0;
  size_t damaged = 0;
  size_t unsupported = 0;
  bool readFailed = false;
  while (nextMember(&walk)) {
    const MemberEntry& m = walk.member;
    if (!modeOptions::chooses(choice, m.storedPath, m.name)) continue;
    ++tested;
    printReport(m.headerReport, "  ", stderr);
    printReport(m.recordReport, "  ", stderr);
    progress.label = "Testing " + memberLabel(m);
    progress.total = m.originalSize;
    progress.shownPercent = -1;
    showTestProgress(0, &progress);
    const decoding::DecodeResult result =
        decoding::decodeMember(archiveHandle, m, nullptr, showTestProgress, &progress);
    std::string verdict;
    switch (result.outcome) {
      case decoding::DecodeOutcome::intact: verdict = "OK"; break;
      case decoding::DecodeOutcome::crcMismatch:
        verdict = format("CRC mismatch (header %04X, data %04X)", m.crc, result.crc);
        break;
      case decoding::DecodeOutcome::unsupported:
        verdict = format("compression type %u not supported", m.method);
        break;
      case decoding::DecodeOutcome::readFailed:
        verdict = std::string("read error: ") + std::strerror(result.readError);
        break;
      case decoding::DecodeOutcome::sinkFailed: verdict = "stopped"; break;
    }
    const bool good = result.outcome == decoding::DecodeOutcome::intact;
    if (good && result.produced != m.originalSize) {
      verdict += format(" (but %llu bytes, the header says %u)",
                        static_cast<unsigned long long>(result.produced), m.originalSize);
    }
    if (truncated(m)) verdict += "; " + truncatedText(m);
    // Back to the first column and clear to the end of the line, so that no progress text is left
    // beside the verdict.
    if (progress.terminal) std::printf("\r\033[K");
    // A member in good order is reported on standard output, damage on standard error.
    const bool whole = good && result.produced == m.originalSize && !truncated(m);
    if (!whole || !quiet) {
      std::fprintf(whole ? stdout : problemStream(), "Testing %s  %s\n", memberLabel(m).c_str(),
                   verdict.c_str());
    }
    // Puts the verdict out before the next member's reports reach standard error, even where
    // standard output is fully buffered.
    std::fflush(stdout);
    // Each tested member lands in exactly one counter, so the three add up to tested; a failed
    // read counts as damaged.
    if (result.outcome == decoding::DecodeOutcome::unsupported) {
      ++unsupported;
    } else if (good && !truncated(m)) {
      ++intact;
    } else {
      ++damaged;
    }
    // Leaves by break, not return, so that the summary is still printed and the handle closed
    // below.
    if (result.outcome == decoding::DecodeOutcome::readFailed) {
      readFailed = true;
      break;
    }
  }
  // The summary tells the readers' reports to the archive's end.
  while (nextMember(&walk)) {
  }
  printReport(listing.endReport, "  ", stderr);
  dos::dosCloseFile(archiveHandle);
  // Damage met by the readers spoils the result even when every chosen member decoded well.
  const bool clean = damaged == 0 && unsupported == 0 && !readersDamaged(listing) && !readFailed;
  if (!quiet) {
    std::printf("%zu member%s: %zu intact, %zu damaged, %zu not supported; readers: %s\n", tested,
                tested == 1 ? "" : "s", intact, damaged, unsupported,
                damageSummary(listing.totalReport).c_str());
    std::printf("%s\n", clean ? "All members intact." : "The archive is damaged.");
  }
  // Must come before the test of clean: a failed read has also counted as damage, and would
  // otherwise end with 1 instead of 2.
  if (readFailed) return exitCannotRun;
  return clean ? exitIntact : exitDamaged;
}

// Reads test's command line; goOn, or the exit code of a run that ends there.
int readTestOptions(const Arguments& arguments, modeOptions::ReadingOptions* options) {
  // The null function means that test has no options beyond the shared ones.
  const int read = modeOptions::readReadingCommandLine(arguments, "hqVm:x:", testOptions, testHelp,
                                                       options, nullptr);
  if (read != modeOptions::goOn) return read;
  // Checked only after the options are read, so --help and -V work without an archive.
  if (options->words.empty()) return commandLine::usageError("test needs an archive", testHelp);
  return modeOptions::goOn;
}

}  // namespace

int testCommand(const Arguments& arguments) {
  modeOptions::ReadingOptions options;
  const int read = readTestOptions(arguments, &options);
  if (read != modeOptions::goOn) return read;
  // The choice holds a pointer to the options, which must therefore outlive it.
  modeOptions::MemberChoice choice = modeOptions::choiceOf(options);
  int worst = exitIntact;
  for (const std::string& word : options.words) {
    const int code = archiveSource::forEachArchive(
        word,
        [&choice](const archiveSource::Source& source) { return testArchive(source, &choice); },
        options.words.size() > 1);
    // The codes rise with severity, so the maximum is the worst: 0, 2 and 1 leave 2.
    worst = std::max(worst, code);
  }
  return modeOptions::reportUnmatched(choice, worst);
}

}  // namespace commands
