// mkzantor extract: the members written into a host folder through the extractor's streaming
// loop, walked one by one. A file that is not there yet is written under its own name and
// removed again unless its CRC-16 matched; one that is there is replaced through a temporary
// file that takes its place once the CRC-16 matched.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "archive_scan.h"
#include "command_line.h"
#include "listing_text.h"
#include "dos.h"
#include "dos_embedding.h"
#include "dos_time.h"
#include "member_decoding.h"
#include "member_names.h"
#include "member_streaming.h"
#include "mode_options.h"
#include "temporary_files.h"

namespace commands {

namespace {

using namespace listingText;

// The text goes to readReadingCommandLine and to each usageError call below. Its option names,
// defaults and exit codes restate what extractOptions, overwriteWords, ExtractSettings and
// endExtraction do, so a change in one of them needs the same change here.
const char extractHelp[] =
    "Usage: mkzantor extract [OPTIONS] ARCHIVE [FOLDER]\n"
    "       mkzantor extract -p [OPTIONS] ARCHIVE\n"
    "Extracts the members of ARCHIVE into the host FOLDER (default: the current folder).\n"
    "Names are code page 437 and become UTF-8; the DOS date and time (local time) become\n"
    "the files' modification times. A file that is there already is replaced through a\n"
    "temporary file beside it, renamed over it only when the member's CRC-16 matched; a new\n"
    "file of a member that fails is removed again. Names and stored paths that would lead\n"
    "outside FOLDER (\"..\", a drive letter, a leading backslash) are refused.\n"
    "Each member extracted is reported on standard output, damage and failures on standard\n"
    "error. ARCHIVE - reads the archive from standard input.\n"
    "ARCHIVE may be a file inside a FAT disk image, IMAGE::DOSPATH (DISK1.IMG::1ZANTOR.DAT,\n"
    "disk.img::\\SUB\\X.EXE; \\ or /, any case), or an image alone: then every file on it\n"
    "that holds an archive is extracted into FOLDER in turn, under a heading naming it.\n"
    "The image is only read.\n"
    "\n"
    "  --overwrite ask|always|never   an existing file: ask on the terminal (the default;\n"
    "                                 the end of input answers no), replace it, or keep it\n"
    "  --paths keep|flat              keep the members' stored paths below FOLDER (default)\n"
    "                                 or put every member directly into FOLDER\n"
    "  -p, --stdout                   the members' data to standard output, one after the\n"
    "                                 other, and nothing else there (CRCs are still checked;\n"
    "                                 a mismatch is told on standard error)\n"
    "  -m, --member PATTERN           only the members PATTERN matches (repeatable): DOS\n"
    "                                 wildcards * and ?, letters in either case, against the\n"
    "                                 stored path and name (SOUND\\*.VOC), or the name alone\n"
    "                                 when PATTERN holds no \\ (*.* every name, * the names\n"
    "                                 without an extension)\n"
    "  -x, --exclude PATTERN          leave out the members PATTERN matches (repeatable)\n"
    "  -q, --quiet                    no lines but those of damage and errors\n"
    "  -V, --version                  the version of mkzantor\n"
    "  --help                         this text\n"
    "\n"
    "Exit code: 0 every member extracted (or kept by the overwrite policy), 1 a member was\n"
    "damaged, refused or not supported, the readers met damage, or a -m PATTERN matched\n"
    "no member, 2 the file is no archive (an image with no archive, a DOS path that is not\n"
    "on it), a mistaken command line, or writing failed (extraction stops there); of an\n"
    "image alone, the worst of its archives.\n";

// The long options that have a one-letter form return that letter, so both spellings reach the
// same branch; --overwrite and --paths have no letter and return codes from modeOptions. The row
// of nulls ends the table, as getopt_long expects. A new letter must also go into the short option
// string in readExtractOptions.
const option extractOptions[] = {
    {"overwrite", required_argument, nullptr, modeOptions::optionOverwrite},
    {"paths", required_argument, nullptr, modeOptions::optionPaths},
    {"stdout", no_argument, nullptr, 'p'},
    {"member", required_argument, nullptr, 'm'},
    {"exclude", required_argument, nullptr, 'x'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// What writeToTarget needs to write and to report a failure. The struct does not own the
// descriptor: extractArchive closes its own, while standard output stays open from member to
// member. The errno is kept in error because later calls may change errno before the message is
// printed.
struct OutputTarget {
  int descriptor = -1;
  int error = 0;
};

// The sink handed to decodeMember, with context pointing to an OutputTarget. It returns true only
// when all count bytes are written; on false the reason is in the target's error.
bool writeToTarget(const uint8_t* bytes, uint32_t count, void* context) {
  auto* target = static_cast<OutputTarget*>(context);
  uint32_t done = 0;
  while (done < count) {
    // write may take fewer bytes than asked. With count 4096 and 1000 taken, the next round starts
    // at bytes + 1000 and asks for 3096.
    const ssize_t wrote = write(target->descriptor, bytes + done, count - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would keep the loop turning for ever, so it is reported
    // as a full disk.
    if (wrote <= 0) {
      target->error = wrote < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<uint32_t>(wrote);
  }
  return true;
}

// Consulted only when a regular file already has the target's name; a member whose file is new is
// written under any policy.
enum class OverwritePolicy { ask, always, never };

// The question goes to standard error, apart from the report lines on standard output. A whole
// line is read, so the rest of an answer such as "yes" is not taken for the answer to the next
// question. Only a first letter y or Y agrees; an empty line means no.
bool askOverwrite(const std::string& path) {
  std::fprintf(stderr, "%s exists.  Overwrite it? [y/N] ", path.c_str());
  std::fflush(stderr);
  std::string answer;
  // At the end of input nobody has typed a line end, so one is put out here to keep the next
  // message off the line of the question.
  if (!std::getline(std::cin, answer)) {
    std::fputc('\n', stderr);
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// DOS runs a .EXE or .COM file and a .BAT batch file by name: on the host, as the extractor
// makes them, they get the execute bits.
bool isProgramName(const std::string& dosName) {
  // Only the last dot counts: "SETUP.EXE" gives "EXE", and a name without a dot is no program.
  const size_t dot = dosName.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = dosName.substr(dot + 1);
  // Names hold code page 437 bytes, and those from 80h up may be negative as a char, which toupper
  // must not be given; hence the cast to unsigned char first.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == "EXE" || extension == "COM" || extension == "BAT";
}

// Filled once by readExtractOptions and then only read, the same for every archive of an image.
// The initial values are the defaults of options that were not given. With -p the folder, policy
// and keepPaths are not used.
struct ExtractSettings {
  modeOptions::ReadingOptions reading;
  bool toStandardOutput = false;  // -p
  std::string folder;
  OverwritePolicy policy = OverwritePolicy::ask;
  bool keepPaths = true;
};

// Makes the directory and any missing parents. Directories that are there already are no failure,
// and the error_code overload reports trouble through error instead of throwing.
bool makeDirectories(const std::string& directory, std::string* error) {
  std::error_code failure;
  std::filesystem::create_directories(directory, failure);
  if (failure) {
    *error = failure.message();
    return false;
  }
  return true;
}

// extract -p: the chosen members' data one after the other on standard output, which holds
// nothing else; what goes wrong is told on standard error.
// The end of a run over the archive: its handle closed, the readers' last lines after a run
// that went to the end, and the exit code.
int endExtraction(uint16_t archiveHandle, archiveScan::ArchiveWalk* walk,
                  const ArchiveListing& listing, bool stopped, bool damaged) {
  dos::dosCloseFile(archiveHandle);
  // A stopped run outranks damage: it returns exitCannotRun even if members failed before. The
  // walk is broken off with endWalk, and the end report is left out because the walk did not reach
  // the end.
  if (stopped) {
    endWalk(walk);
    return exitCannotRun;
  }
  // The report goes to standard error since this function also ends -p runs, whose standard output
  // holds member data only.
  printReport(listing.endReport, "  ", stderr);
  return damaged || readersDamaged(listing) ? exitDamaged : exitIntact;
}

// No file is made here, so the name and path checks of extractArchive are not needed. Data goes
// out while it is decoded and cannot be taken back, so a CRC mismatch can only be told after the
// damaged bytes were written.
int extractToStandardOutput(const archiveSource::Source& source,
                            modeOptions::MemberChoice* choice) {
  ArchiveListing listing;
  archiveScan::ArchiveWalk walk;
  uint16_t archiveHandle = 0;
  // The true stands where extractArchive passes its quiet setting: a -p run is opened as quiet
  // whether or not -q was given.
  if (!openForDecoding(source, true, &listing, &walk, &archiveHandle)) return exitCannotRun;
  bool damaged = false;  // a member failed; the readers' damage is added at the end
  bool stopped = false;
  while (nextMember(&walk)) {
    const MemberEntry& m = walk.member;
    if (!modeOptions::chooses(choice, m.storedPath, m.name)) continue;
    printReport(m.headerReport, "  ", stderr);
    printReport(m.recordReport, "  ", stderr);
    const std::string label = memberLabel(m);
    if (!isSupportedMethod(m.method)) {
      std::fprintf(stderr, "%s: compression type %u not supported, not extracted\n", label.c_str(),
                   m.method);
      damaged = true;
      continue;
    }
    // A fresh target for each member, so that an error always belongs to the member being
    // reported.
    OutputTarget output;
    output.descriptor = STDOUT_FILENO;
    const decoding::DecodeResult result =
        decoding::decodeMember(archiveHandle, m, writeToTarget, nullptr, &output);
    // A CRC mismatch concerns one member and the walk goes on; a read or write error would meet
    // the following members too, so it ends the run.
    switch (result.outcome) {
      case decoding::DecodeOutcome::intact: break;
      case decoding::DecodeOutcome::crcMismatch:
        std::fprintf(stderr, "%s: CRC mismatch, the data written is damaged\n", label.c_str());
        damaged = true;
        break;
      case decoding::DecodeOutcome::readFailed:
        std::fprintf(stderr, "%s: read error: %s\n", label.c_str(),
                     std::strerror(result.readError));
        stopped = true;
        break;
      case decoding::DecodeOutcome::sinkFailed:
        std::fprintf(stderr, "%s: write error: %s\n", label.c_str(), std::strerror(output.error));
        stopped = true;
        break;
      case decoding::DecodeOutcome::unsupported: break;
    }
    // The breaks above leave only the switch, so the loop needs this test of its own.
    if (stopped) break;
  }
  return endExtraction(archiveHandle, &walk, listing, stopped, damaged);
}

// A member's file that is not there yet is made under its own name at once (one call, where a
// temporary file and its rename take three and a look for the name); a member that fails
// removes it again, so no file that was there before is touched. Any other case (the name is
// there, its folder is not, the folder refuses files) goes the way of a temporary file.
int openNewTarget(const std::string& target, mode_t mode) {
  for (;;) {
    // O_EXCL joins the look for the name and the making of the file into one step: an existing
    // file is not opened or cut short, and a symbolic link under that name is not followed. On
    // failure the caller gets -1.
    const int descriptor = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

// Each member passes its checks before anything in the folder is touched. Then a file is opened,
// either the target itself or a temporary one, the data is decoded into it, mode and time are set,
// and it is closed and, if temporary, renamed. Whatever fails on the way leaves complete false,
// and the one unlink near the end removes the partial file. Refused or damaged members let the
// loop go on; failures of reading or writing set stopped.
int extractArchive(const archiveSource::Source& source, const ExtractSettings& settings,
                   modeOptions::MemberChoice* choice) {
  const bool quiet = settings.reading.quiet;
  ArchiveListing listing;
  archiveScan::ArchiveWalk walk;
  uint16_t archiveHandle = 0;
  if (!openForDecoding(source, quiet, &listing, &walk, &archiveHandle)) return exitCannotRun;
  const std::string& folder = settings.folder;
  const OverwritePolicy policy = settings.policy;
  const bool keepPaths = settings.keepPaths;
  bool damaged = false;  // a member refused or failed; the readers' damage is added at the end
  bool stopped = false;
  const bool terminal = !quiet && isatty(STDOUT_FILENO) != 0;
  // The mask can only be read by setting it, so it is set to 0 and put back at once. It is needed
  // because fchmod, unlike open, does not apply it.
  const mode_t mask = umask(0);
  umask(mask);
  while (nextMember(&walk)) {
    const MemberEntry& m = walk.member;
    if (!modeOptions::chooses(choice, m.storedPath, m.name)) continue;
    // A truncated member makes the exit code report damage even if its data decodes and its file
    // is kept.
    damaged = damaged || truncated(m);
    printReport(m.headerReport, "  ", stderr);
    printReport(m.recordReport, "  ", stderr);
    // With --paths flat the stored path is dropped before the checks and the label, so only the
    // name is judged. Members of the same name from different stored paths then share one target,
    // and the later one meets the earlier one's file under the overwrite policy.
    const std::string storedPath = keepPaths ? m.storedPath : "";
    const std::string label = utf8Of(storedPath + m.name);
    if (!isSupportedMethod(m.method)) {
      std::fprintf(problemStream(), "%s: compression type %u not supported, not extracted\n",
                   label.c_str(), m.method);
      damaged = true;
      continue;
    }
    // The extractor's own rule: neither the name, nor the stored path, nor both joined may
    // lead out of the target folder.
    const std::string joined = storedPath + m.name;
    // Without a name the target would be the folder itself.
    if (m.name.empty()) {
      std::fprintf(problemStream(), "Not extracted, member %u has no name\n", m.number);
      damaged = true;
      continue;
    }
    // The joined form needs its own test because two parts can make a new component: "." and ".\X"
    // join to "..\X".
    if (!staysInTargetDirectory(m.name.c_str()) || !staysInTargetDirectory(storedPath.c_str()) ||
        !staysInTargetDirectory(joined.c_str())) {
      std::fprintf(problemStream(),
                   "Not extracted, the name leads outside the target directory: %s\n",
                   label.c_str());
      damaged = true;
      continue;
    }
    if (isDosDeviceName(m.name.c_str())) {
      std::fprintf(problemStream(), "Not extracted, the name is a DOS device: %s\n", label.c_str());
      damaged = true;
      continue;
    }
    // The checks above work on the DOS bytes; only now does "SUB\A.TXT" become "SUB/A.TXT" in
    // UTF-8 below the folder.
    const std::string target = commandLine::inFolder(folder, hostNameOf(joined));
    // With a mask of 022 a program gets 0755 and any other file 0644.
    const mode_t mode = (isProgramName(m.name) ? 0777 : 0666) & ~mask;
    OutputTarget output;
    output.descriptor = openNewTarget(target, mode);
    // From here on madeNew tells the two ways apart: true means the target itself is open and was
    // not there before, false means nothing is open yet and an existing file must survive a
    // failure.
    const bool madeNew = output.descriptor >= 0;
    struct stat existing {};
    // openNewTarget also fails when the folder is missing; lstat then fails too, and the code goes
    // on to make the folder.
    if (!madeNew && lstat(target.c_str(), &existing) == 0) {
      // lstat does not follow links, so a symbolic link is refused like a directory or a device,
      // even when it points to a regular file.
      if (!S_ISREG(existing.st_mode)) {
        std::fprintf(problemStream(), "%s: not extracted, %s is there and is no file\n",
                     label.c_str(), target.c_str());
        damaged = true;
        continue;
      }
      bool replace = policy == OverwritePolicy::always;
      if (policy == OverwritePolicy::ask) replace = askOverwrite(target);
      // Keeping a file is what the user chose, so damaged is not set and the exit code is not
      // affected.
      if (!replace) {
        if (!quiet) std::printf("%s: kept the existing file\n", label.c_str());
        continue;
      }
    }
    // The file written: the target itself when it was made new, else a temporary one.
    std::string temporary = target;
    if (!madeNew) {
      const std::string directory = std::filesystem::path(target).parent_path().string();
      std::string failure;
      // A folder or file that cannot be made is a failed write: extraction stops there.
      if (!makeDirectories(directory, &failure)) {
        std::fprintf(problemStream(), "%s: cannot make %s: %s\n", label.c_str(), directory.c_str(),
                     failure.c_str());
        stopped = true;
        break;
      }
      // The temporary file lies in the target's own folder because rename does not work across
      // file systems.
      temporary = directory + "/.mkzantor-XXXXXX";
      // mkstemp writes the name it chose over the X's, so temporary must be passed as writable
      // storage and holds the real name afterwards.
      output.descriptor = mkstemp(temporary.data());
      if (output.descriptor < 0) {
        std::fprintf(problemStream(), "%s: cannot create a file in %s: %s\n", label.c_str(),
                     directory.c_str(), std::strerror(errno));
        stopped = true;
        break;
      }
    }
    // From here until release the file at this name is incomplete. A new target is held as well,
    // since it too must go if the member fails. No path between the two calls leaves the loop
    // early.
    temporaryFiles::hold(temporary);
    if (terminal) {
      std::printf("Extracting %s", label.c_str());
      std::fflush(stdout);
    }
    const decoding::DecodeResult result =
        decoding::decodeMember(archiveHandle, m, writeToTarget, nullptr, &output);
    bool complete = result.outcome == decoding::DecodeOutcome::intact;
    std::string verdict = "OK";
    if (complete) {
      std::time_t when = 0;
      // mkstemp makes its file readable and writable by the owner only; a new target got its mode
      // from open.
      if (!madeNew) fchmod(output.descriptor, mode);
      // The time is set after the last write, which would otherwise change it again, and before
      // close, as futimens needs the open descriptor. A date that cannot be unpacked leaves the
      // file with the time of writing.
      if (dos::unpackDosDateTime(m.date, m.time, &when)) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        futimens(output.descriptor, times);
      }
    }
    // The descriptor is closed whatever happened, but a close error counts only for a member that
    // was intact until then; an earlier failure keeps its own verdict. Some write errors show only
    // at close, so this comes before the rename.
    if (close(output.descriptor) != 0 && complete) {
      output.error = errno;
      complete = false;
      verdict = std::string("write error: ") + std::strerror(output.error);
      stopped = true;
    }
    // The existing file is replaced in one step and only here, so until then it keeps its old
    // contents. If the rename fails, the temporary file is removed below.
    if (complete && !madeNew && rename(temporary.c_str(), target.c_str()) != 0) {
      verdict = std::string("cannot rename into place: ") + std::strerror(errno);
      complete = false;
      stopped = true;
    }
    // Verdicts set by a failed close or rename survive this switch, because those are reached only
    // with the outcome intact, and that case changes nothing.
    switch (result.outcome) {
      case decoding::DecodeOutcome::intact: break;
      case decoding::DecodeOutcome::crcMismatch:
        verdict = "CRC mismatch, file damaged, not extracted";
        damaged = true;
        break;
      case decoding::DecodeOutcome::readFailed:
        verdict = std::string("read error: ") + std::strerror(result.readError);
        stopped = true;
        break;
      case decoding::DecodeOutcome::sinkFailed:
        verdict = std::string("write error: ") + std::strerror(output.error);
        stopped = true;
        break;
      case decoding::DecodeOutcome::unsupported: break;
    }
    // For a new target temporary is the target's own name, so this removes the partial file
    // itself; otherwise it removes the temporary file and leaves the old one in place.
    if (!complete) unlink(temporary.c_str());
    temporaryFiles::release();
    // Returns to the start of the line and clears it, so that the final line takes the place of
    // the "Extracting" shown during decoding.
    if (terminal) std::printf("\r\033[K");
    if (!complete || !quiet) {
      std::fprintf(complete ? stdout : problemStream(), "Extracting %s  %s\n", label.c_str(),
                   verdict.c_str());
    }
    std::fflush(stdout);
    if (stopped) break;
  }
  return endExtraction(archiveHandle, &walk, listing, stopped, damaged);
}

}  // namespace

// Backslashes are replaced while the name is still in code page 437, where each character is one
// byte and 5Ch cannot be part of another character.
std::string hostNameOf(const std::string& dosBytes) {
  std::string name = dosBytes;
  std::replace(name.begin(), name.end(), '\\', '/');
  return utf8Of(name);
}

namespace {

const std::pair<const char*, OverwritePolicy> overwriteWords[] = {
    {"ask", OverwritePolicy::ask},
    {"always", OverwritePolicy::always},
    {"never", OverwritePolicy::never}};

// Reads extract's command line; goOn, or the exit code of a run that ends there.
int readExtractOptions(const Arguments& arguments, ExtractSettings* settings) {
  // Handles the options that belong to extract alone. notShared tells the shared reader that the
  // code is not one of these; badValue goes with a text in problem.
  auto own = [settings](int code, const std::string& value, std::string* problem) {
    if (code == modeOptions::optionOverwrite) {
      const OverwritePolicy* found = nullptr;
      for (const auto& [word, policy] : overwriteWords) {
        // policy names a field of the static table, not a copy, so the pointer stays valid after
        // the loop.
        if (value == word) found = &policy;
      }
      if (found == nullptr) {
        *problem = "--overwrite takes ask, always or never";
        return modeOptions::badValue;
      }
      settings->policy = *found;
      return modeOptions::taken;
    }
    if (code == 'p') {
      settings->toStandardOutput = true;
      return modeOptions::taken;
    }
    if (code != modeOptions::optionPaths) return modeOptions::notShared;
    if (value != "keep" && value != "flat") {
      *problem = "--paths takes keep or flat";
      return modeOptions::badValue;
    }
    settings->keepPaths = value == "keep";
    return modeOptions::taken;
  };
  const int read = modeOptions::readReadingCommandLine(arguments, "hqVpm:x:", extractOptions,
                                                       extractHelp, &settings->reading, own);
  if (read != modeOptions::goOn) return read;
  const std::vector<std::string>& words = settings->reading.words;
  // This comes before the general count so that -p with a FOLDER gets its own message; three or
  // more words fall through to the next test.
  if (settings->toStandardOutput && words.size() == 2)
    return commandLine::usageError("-p writes to standard output and takes no FOLDER", extractHelp);
  if (words.empty() || words.size() > 2)
    return commandLine::usageError("extract takes ARCHIVE [FOLDER]", extractHelp);
  // An empty word (a shell variable that was never set) would put every member under "/".
  if (words.size() == 2 && words[1].empty())
    return commandLine::usageError("the FOLDER to extract into is an empty word", extractHelp);
  settings->folder = words.size() == 2 ? words[1] : ".";
  return modeOptions::goOn;
}

}  // namespace

// Reads the command line, then runs one of the two extraction loops for each archive that
// forEachArchive finds in the first word. That word exists, since readExtractOptions returns goOn
// only with one or two words.
int extractCommand(const Arguments& arguments) {
  ExtractSettings settings;
  const int read = readExtractOptions(arguments, &settings);
  if (read != modeOptions::goOn) return read;
  // One choice serves every archive of an image and is handed to reportUnmatched only after the
  // last, so it must live outside the callback.
  modeOptions::MemberChoice choice = modeOptions::choiceOf(settings.reading);
  const int code = archiveSource::forEachArchive(
      settings.reading.words[0], [&settings, &choice](const archiveSource::Source& source) {
        return settings.toStandardOutput ? extractToStandardOutput(source, &choice)
                                         : extractArchive(source, settings, &choice);
      });
  return modeOptions::reportUnmatched(choice, code);
}

}  // namespace commands
