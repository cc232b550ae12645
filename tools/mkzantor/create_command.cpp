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

namespace commands {

namespace {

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
    "\n";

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
    "  --version              the version of mkzantor\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "mkzantor: %s\n", message.c_str());
  return 1;
}

// "N=TEXT" with N from 1 to 65535.
bool parseNumbered(const std::string& text, uint16_t* number, std::string* rest) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end != text.c_str() + equals || value < 1 || value > 0xFFFF) return false;
  *number = static_cast<uint16_t>(value);
  *rest = text.substr(equals + 1);
  return true;
}

enum Option : int {
  optionImage = 256,
  optionDos,
  optionOwnName,
  optionMethod,
  optionShortNames,
  optionComment,
  optionMemberComment,
  optionPath,
  optionNoPathRecords,
  optionVersion,
  optionLevel,
};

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
    {"version", no_argument, nullptr, optionVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int createCommand(const Arguments& arguments, bool modeWordGiven) {
  packing::ProgramForm form;
  packing::Feedback feedback;
  feedback.terminal = isatty(STDOUT_FILENO) != 0;
  packing::PackingSettings settings;
  settings.jobs = commandLine::defaultJobs();
  bool shortNames = false;
  bool ownNameGiven = false;
  std::string output;
  archive::MethodChoice method = archive::MethodChoice::automatic;
  archive::ArchiveRecords records;
  std::vector<std::pair<std::string, archive::MethodChoice>> memberWords;
  std::vector<std::pair<uint16_t, std::string>> givenPaths;

  commandLine::OptionReader options(arguments, "hqj:123456789", createOptions);
  std::string value;
  for (int result; (result = options.next(&value)) != commandLine::endCode;) {
    std::string text;
    switch (result) {
      case commandLine::wordCode:
        if (output.empty()) {
          output = value;
        } else {
          memberWords.emplace_back(value, method);
        }
        break;
      case 'h':
        if (!modeWordGiven) std::fputs(modesText, stdout);
        std::fputs(usageText, stdout);
        return 0;
      case optionVersion: std::fputs(commandLine::versionText, stdout); return 0;
      case 'q': feedback.quiet = true; break;
      case optionImage: form.imagePath = value; break;
      case optionDos: form.dos = true; break;
      case optionShortNames: shortNames = true; break;
      case optionOwnName:
        ownNameGiven = true;
        if (!cp437::utf8ToBytesExactly(value, &form.ownName))
          return fail("--own-name needs a DOS name");
        if (form.ownName.empty() || form.ownName.size() > archive::longestDosName)
          return fail("--own-name must have 1 to 12 characters");
        break;
      case optionMethod:
        if (!commandLine::parseMethod(value, &method))
          return fail("--method takes auto, 2, 10 or 11");
        break;
      case optionLevel:
        if (!commandLine::parseLevel(value, &settings.level))
          return fail("--level takes a number from 1 to 9");
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': settings.level = static_cast<unsigned>(result - '0'); break;
      case 'j':
        if (!commandLine::parseJobs(value, &settings.jobs))
          return fail("--jobs takes a number from 1 to " + std::to_string(commandLine::maxJobs));
        break;
      case optionComment:
        if (!cp437::utf8ToBytesExactly(value, &text))
          return fail("--comment needs a text in code page 437");
        records.archiveComments.push_back(text);
        break;
      case optionMemberComment:
      case optionPath: {
        const std::string name = result == optionPath ? "--path" : "--member-comment";
        uint16_t number = 0;
        std::string rest;
        if (!parseNumbered(value, &number, &rest) || !cp437::utf8ToBytesExactly(rest, &text))
          return fail(name + " takes N=TEXT with N from 1");
        if (result == optionPath) {
          for (char& c : text) c = static_cast<char>(cp437::toUpper(static_cast<uint8_t>(c)));
          const std::string problem = dosNames::storedPathProblem(text);
          if (!problem.empty()) return fail("--path " + value + ": the stored path " + problem);
          givenPaths.emplace_back(number, text);
        } else {
          records.memberComments.emplace_back(number, text);
        }
        break;
      }
      case optionNoPathRecords: records.pathRecordPerMember = false; break;
      default: return fail(options.problem(result) + " (see --help)");
    }
  }

  if (output.empty() || memberWords.empty()) {
    std::fprintf(stderr, "mkzantor: %s\n\n%s",
                 output.empty() ? "no output file and no member file given"
                                : "no member file given; nothing was written",
                 usageText);
    return 2;
  }
  if (form.dos && !form.imagePath.empty()) return fail("--dos and --image exclude each other");
  if (form.dos && ownNameGiven)
    return fail("--own-name is a field of the image, which --dos leaves out");

  packing::Messages messages;
  std::vector<packing::HostMember> hostMembers;
  for (const auto& [word, wordMethod] : memberWords)
    packing::addHostArgument(word, wordMethod, true, &hostMembers, &messages);
  packing::assignDosNames(&hostMembers, shortNames, &messages);
  if (!packing::reportMessages(messages)) return 1;
  if (hostMembers.empty()) return fail("the folders given hold no files; nothing was written");
  if (packing::isOneOfTheMembers(output, hostMembers))
    return fail(output + " is also one of the files to pack; nothing was written");

  for (const auto& [number, unused] : records.memberComments) {
    if (number > hostMembers.size())
      return fail("--member-comment names member " + std::to_string(number) +
                  ", which is not there");
  }
  for (const auto& [number, path] : givenPaths) {
    if (number > hostMembers.size())
      return fail("--path names member " + std::to_string(number) + ", which is not there");
  }
  // The stored paths: an explicit --path wins over the one from a DOS name or a folder.
  for (size_t i = 0; i < hostMembers.size(); ++i) {
    const auto number = static_cast<uint16_t>(i + 1);
    const bool explicitPath = std::any_of(givenPaths.begin(), givenPaths.end(),
                                          [&](const auto& given) { return given.first == number; });
    if (!explicitPath && !hostMembers[i].storedPath.empty())
      records.storedPaths.emplace_back(number, hostMembers[i].storedPath);
  }
  records.storedPaths.insert(records.storedPaths.end(), givenPaths.begin(), givenPaths.end());
  std::stable_sort(records.storedPaths.begin(), records.storedPaths.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  archive::Bytes image;
  mode_t mode = 0;
  if (!packing::loadImage(form, &image, &mode)) return 1;
  std::vector<archive::Member> members;
  if (!packing::packMembers(hostMembers, feedback, settings, &members)) return 1;
  const archive::Bytes archiveBytes = archive::buildArchive(members, records);
  uint64_t fileSize = 0;
  if (!packing::writeProgram(output, form, image, mode, archiveBytes, &fileSize)) return 1;
  if (!feedback.quiet) packing::printSummary(output, members, archiveBytes.size());
  return 0;
}

}  // namespace commands
