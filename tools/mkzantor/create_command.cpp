// mkzantor create: a self-extracting file from host files and folders.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "archive_writer.h"
#include "codepage437.h"
#include "command_line.h"
#include "dos_names.h"
#include "member_packing.h"
#include "mode_options.h"

namespace commands {

namespace {

// Turns create's command line into one self-extracting file. createCommand has readCreateOptions
// fill a PackingOptions and, unless the run ends there (help, version or a mistake), hands it to
// runCreate, which gathers the host files, settles the stored paths, loads the image, packs the
// members, builds the archive and writes the output. A step that fails answers with something
// other than goOn, or with false, and the steps after it are skipped. The write comes last, so a
// run that fails earlier has not begun on the output. This first text goes before usageText when
// --help comes without a mode word.
const char modesText[] =
    "Usage: mkzantor MODE [OPTIONS] ...   (mkzantor MODE --help for each mode)\n"
    "  create   build a self-extracting file (the default mode: mkzantor OUTPUT FILES...)\n"
    "  add      add files to an archive, or replace its members of the same names\n"
    "  delete   delete an archive's members that DOS wildcard patterns match\n"
    "  list     list an archive's members, comments and damage (--json for scripts)\n"
    "  test     decode every member and check its CRC-16, writing nothing\n"
    "  extract  extract the members into a host folder\n"
    "  disks    make the installer's disks 1ZANTOR.DAT, 2ZANTOR.DAT, 3ZANTOR.DAT (or\n"
    "           floppy images holding them, --disk-images)\n"
    "Every mode takes -q (--quiet), -V (--version) and --help; a mistaken command line is\n"
    "exit code 2 in every mode. list, test and extract take -m PATTERN and -x PATTERN to\n"
    "choose members, and - for an archive on standard input.\n"
    "\n"
    "What users of other archivers type, and what does it here:\n"
    "  unzip -l A, tar -tvf A, 7z l A     mkzantor list A\n"
    "  unzip -Z1 A, tar -tf A             mkzantor list -1 A\n"
    "  unzip -t A, 7z t A                 mkzantor test A\n"
    "  unzip -d D, tar -C D, 7z x -oD     mkzantor extract A D\n"
    "  unzip -o, 7z x -aoa                mkzantor extract --overwrite always A\n"
    "  unzip -n, 7z x -aos                mkzantor extract --overwrite never A\n"
    "  unzip -j, 7z e                     mkzantor extract --paths flat A\n"
    "  unzip A 'S/*', tar --wildcards     mkzantor extract -m 'S\\*.*' A\n"
    "  unzip -x, tar --exclude            mkzantor extract -x PATTERN A\n"
    "  unzip -p, tar -xO, 7z x -so        mkzantor extract -p -m F A\n"
    "  tar -tf -, 7z l -si                mkzantor list - < A\n"
    "  zip A F, tar -cf A F, 7z a A F     mkzantor A.EXE F\n"
    "  zip - F, tar -cf - F               mkzantor - F > A.EXE\n"
    "  zip A F, tar -rf A F (A exists)    mkzantor add A F\n"
    "  zip -d A F, tar --delete, 7z d     mkzantor delete A F\n"
    "  unzip -v, tar --version            mkzantor -V\n"
    "\n";

// Printed on standard output for --help (exit code 0), and on standard error below the message
// when the output or the member files are missing (exit code 2). A change to createOptions or to
// the short option letters has to be made here by hand too.
const char usageText[] =
    "Usage: mkzantor [create] [OPTIONS] OUTPUT HOSTFILE[=DOSNAME]|FOLDER...\n"
    "Builds the self-extracting file OUTPUT: the 1ZANTOR image with an archive of the host\n"
    "files appended. Each member is named DOSNAME (default: the file's name in DOS's upper\n"
    "case) and dated with the file's modification time. A DOSNAME of the form DIR\\NAME\n"
    "gives the member the stored path DIR\\ (unless --path names one). A FOLDER adds the\n"
    "regular files below it in name order, the folders between FOLDER and each file\n"
    "becoming its stored path (SUB\\DEEP\\), so that the extractor's /P rebuilds the tree.\n"
    "Every name must be a DOS name: 1 to 8 characters, an optional dot and 1 to 3 more,\n"
    "no blank and none of \"*+,/:;<=>?[\\]|, one member of a name per stored path.\n"
    "A host name may hold = itself: a word that names a file whole is that file, and\n"
    "otherwise DOSNAME is what follows the last =. OUTPUT - (or /dev/stdout) writes the\n"
    "file to standard output, the summary to standard error.\n"
    "\n"
    "Options:\n"
    "  --image PATH           another bare extractor image (default: the one built with\n"
    "                         this mkzantor, carried inside it)\n"
    "  --dos                  a small DOS program of our own in place of the image, the\n"
    "                         archive behind its load image (as on the original disks)\n"
    "  --own-name NAME        the name the extractor finds itself by under DOS 2\n"
    "                         (default 1ZANTOR.EXE)\n"
    "  --method auto|2|10|11  how the members that follow are stored (default auto: the\n"
    "                         smallest of stored and every encoder that takes the file)\n"
    "  --level N, -1 ... -9   how hard the encoders try, 1 the fastest, 9 the smallest\n"
    "                         (default 9); auto below level 4 leaves method 10 untried\n"
    "  -j, --jobs N           pack N members at once (default: the cores this process\n"
    "                         may use); the output is the same for every N\n"
    "  --short-names          names that are no DOS names get the short names DOS gives\n"
    "                         them (LONGFI~1.TXT, ~2 and on for clashes), folders too\n"
    "  --comment TEXT         an archive comment (repeatable; each one is followed by the\n"
    "                         extractor's \"Continue?\" question unless it runs with /N)\n"
    "  --member-comment N=TEXT  a comment for member N (1 is the first member)\n"
    "  --path N=DIR\\          the stored path of member N, used by the extractor's /P\n"
    "  --no-path-records      no empty stored-path record per member\n"
    "  -q, --quiet            no progress line and no summary line\n"
    "  --help                 this text\n"
    "  -V, --version          the version of mkzantor\n"
    "\n"
    "Exit code: 0 written; 1 a file cannot be read, named or packed, or the write failed\n"
    "(an old OUTPUT is then as it was); 2 a mistaken command line (an unknown option, a\n"
    "wrong value, no member file).\n";

// Adds the program's name and the line end, so a message is passed without either. The result lets
// a caller report and return in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "mkzantor: %s\n", message.c_str());
  return 1;
}

// A mistaken command line, as in every mode: exit code 2.
int usage(const std::string& message) {
  // Called for its message alone: its result, 1, is dropped in favour of 2.
  fail(message);
  return 2;
}

using namespace modeOptions;

// An option that also has a short form carries that letter as its code, so -j and --jobs reach the
// reader as the same result. The digits have no row here, as they exist in the short option string
// alone. The row of zeros ends the table for getopt_long.
const option createOptions[] = {
    {"image", required_argument, nullptr, optionImage},
    {"dos", no_argument, nullptr, optionDos},
    {"own-name", required_argument, nullptr, optionOwnName},
    {"method", required_argument, nullptr, optionMethod},
    {"short-names", no_argument, nullptr, optionShortNames},
    {"comment", required_argument, nullptr, optionComment},
    {"member-comment", required_argument, nullptr, optionMemberComment},
    {"path", required_argument, nullptr, optionPath},
    {"no-path-records", no_argument, nullptr, optionNoPathRecords},
    {"level", required_argument, nullptr, optionLevel},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Reads create's command line; goOn, or the exit code of a run that ends there.
int readCreateOptions(const Arguments& arguments, bool modeWordGiven, PackingOptions* options) {
  // Set before the options are read, so that a -j on the command line replaces it.
  options->settings.jobs = commandLine::defaultJobs();
  // The colon makes j take a value, attached or as the next word (-j3, -j 3). Each digit is an
  // option of its own, so -5 arrives as the code '5' and not as a number.
  commandLine::OptionReader reader(arguments, "hqVj:123456789", createOptions);
  std::string value;
  // Words that are no options come through this loop as well, as wordCode, so the output and the
  // member files are met in their place among the options.
  for (int result; (result = reader.next(&value)) != commandLine::endCode;) {
    std::string problem;
    // The options shared with other modes get the first look. The continue goes on with the for
    // loop, while the break leaves just the switch and falls to the checks below, which deal with
    // what was not shared.
    switch (readPackingOption(result, value, options, &problem)) {
      case taken: continue;
      case badValue: return usage(problem);
      case notShared: break;
    }
    // Help and version end the run as soon as they are met: what stands behind them is not looked
    // at, but a wrong value before them has already ended the run with exit code 2.
    if (result == 'h') {
      if (!modeWordGiven) std::fputs(modesText, stdout);
      std::fputs(usageText, stdout);
      return 0;
    }
    if (result == 'V') {
      std::fputs(commandLine::versionText, stdout);
      return 0;
    }
    // Neither shared nor help nor version: the reader still knows which word it stumbled on and
    // puts it in the message.
    return usage(reader.problem(result) + " (see --help)");
  }
  // Checked after the loop, so that a mistaken option is told first: "--frobnicate out.exe"
  // complains of the unknown option and not of the missing member file. The first word is the
  // output, so with one word the target is set, memberWords is empty and the second message is
  // chosen.
  if (options->target.empty() || options->memberWords.empty()) {
    std::fprintf(stderr, "mkzantor: %s\n\n%s",
                 options->target.empty() ? "no output file and no member file given"
                                         : "no member file given; nothing was written",
                 usageText);
    return 2;
  }
  // The output is binary and would garble a terminal. Refused here, before a host file is read.
  if (options->target == "-" && isatty(STDOUT_FILENO) != 0)
    return usage("OUTPUT - is standard output, which is a terminal: redirect it, or name a file");
  // The form has room for one program in front of the archive, either the DOS program or an image.
  if (options->form.dos && !options->form.imagePath.empty())
    return usage("--dos and --image exclude each other");
  if (options->form.dos && options->ownNameGiven)
    return usage("--own-name is a field of the image, which --dos leaves out");
  return goOn;
}

// Expects options that readCreateOptions passed: a target, at least one member word and no options
// that exclude each other. The result is the exit code.
int runCreate(const PackingOptions& options) {
  const std::string& output = options.target;
  std::vector<packing::HostMember> hostMembers;
  const int gathered = gatherHostMembers(options, "pack", "written", &hostMembers);
  if (gathered != goOn) return gathered;
  const std::string beyond = numberBeyondMembers(options, hostMembers.size(), false);
  if (!beyond.empty()) return usage(beyond);

  archive::ArchiveRecords records;
  records.archiveComments = options.archiveComments;
  records.memberComments = options.memberComments;
  records.pathRecordPerMember = options.pathRecords;
  // The stored paths: an explicit --path wins over the one from a DOS name or a folder.
  const std::vector<Numbered>& givenPaths = options.storedPaths;
  // Members are counted from 1 in the records, as on the command line, so index 0 becomes number
  // 1.
  for (size_t i = 0; i < hostMembers.size(); ++i) {
    const auto number = static_cast<uint16_t>(i + 1);
    const bool explicitPath = std::any_of(givenPaths.begin(), givenPaths.end(),
                                          [&](const auto& given) { return given.first == number; });
    if (!explicitPath && !hostMembers[i].storedPath.empty())
      records.storedPaths.emplace_back(number, hostMembers[i].storedPath);
  }
  records.storedPaths.insert(records.storedPaths.end(), givenPaths.begin(), givenPaths.end());
  // The given paths were appended behind the others, so the list has to be put in member order
  // again: 1, 3 and a given 2 become 1, 2, 3. Being stable, the sort keeps several --path options
  // for one member in the order typed.
  std::stable_sort(records.storedPaths.begin(), records.storedPaths.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // Written to standard output, the file has it to itself: the summary goes to standard error.
  const bool toStandardOutput = packing::isStandardOutput(output);
  packing::Feedback feedback;
  feedback.terminal = !toStandardOutput && isatty(STDOUT_FILENO) != 0;
  feedback.quiet = options.quiet;
  archive::Bytes image;
  mode_t mode = 0;
  // Loaded before the packing, so that an unreadable or unfit image is told without the time the
  // encoders take. The mode found here is passed on to writeProgram.
  if (!packing::loadImage(options.form, &image, &mode)) return 1;
  std::vector<archive::Member> members;
  if (!packing::packMembers(hostMembers, feedback, options.settings, &members)) return 1;
  // The records name members by number, so members must still be in the order of hostMembers,
  // which the numbers above were counted from.
  const archive::Bytes archiveBytes = archive::buildArchive(members, records);
  uint64_t fileSize = 0;
  if (!packing::writeProgram(output, options.form, image, mode, archiveBytes, &fileSize)) return 1;
  if (!feedback.quiet) {
    packing::printSummary(output == "-" ? "standard output" : output, members, archiveBytes.size(),
                          toStandardOutput ? stderr : stdout);
  }
  return 0;
}

}  // namespace

// modeWordGiven matters for the help text alone. A result other than goOn is already the exit
// code, 0 after help or version.
int createCommand(const Arguments& arguments, bool modeWordGiven) {
  PackingOptions options;
  const int read = readCreateOptions(arguments, modeWordGiven, &options);
  return read != goOn ? read : runCreate(options);
}

}  // namespace commands
