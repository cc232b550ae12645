// mkzantor: the archive tool. Its first word picks the mode: create (also the default, when the
// first word is none of the modes) builds a self-extracting file from host files: the bare
// 1ZANTOR image, then the archive of the members with its trailer list, and the image's fields
// set; list, test and extract read any archive of the format with the extractor's own readers
// and decoders; disks makes the installer's three-disk set from a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "archive_writer.h"
#include "dos_time.h"
#include "codepage437.h"

namespace {

const char modesText[] =
    "Usage: mkzantor MODE [OPTIONS] ...   (mkzantor MODE --help for each mode)\n"
    "  create   build a self-extracting file (the default mode: mkzantor OUTPUT FILES...)\n"
    "  list     list an archive's members, comments and damage (--json for scripts)\n"
    "  test     decode every member and check its CRC-16, writing nothing\n"
    "  extract  extract the members into a host folder\n"
    "  disks    make the installer's disks 1ZANTOR.DAT, 2ZANTOR.DAT, 3ZANTOR.DAT\n"
    "\n";

const char usageText[] =
    "Usage: mkzantor [create] [OPTIONS] OUTPUT HOSTFILE[=DOSNAME]...\n"
    "Builds the self-extracting file OUTPUT: the 1ZANTOR image with an archive of the host\n"
    "files appended. Each member is named DOSNAME (default: the file's base name in upper\n"
    "case, at most 12 characters) and dated with the file's modification time. A DOSNAME\n"
    "of the form DIR\\NAME gives the member the stored path DIR\\ (unless --path names one).\n"
    "\n"
    "Options:\n"
    "  --image PATH           the bare extractor image (default: 1ZANTOR beside mkzantor)\n"
    "  --own-name NAME        the name the extractor finds itself by under DOS 2\n"
    "                         (default 1ZANTOR.EXE)\n"
    "  --method auto|2|10|11  how the members that follow are stored (default auto: the\n"
    "                         smallest of stored and every encoder that takes the file)\n"
    "  --comment TEXT         an archive comment (repeatable; each one is followed by the\n"
    "                         extractor's \"Continue?\" question unless it runs with /N)\n"
    "  --member-comment N=TEXT  a comment for member N (1 is the first member)\n"
    "  --path N=DIR\\          the stored path of member N, used by the extractor's /P\n"
    "  --no-path-records      no empty stored-path record per member\n"
    "  --help                 this text\n";

struct HostMember {
  std::string hostPath;
  std::string dosName;
  archive::MethodChoice method;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "mkzantor: %s\n", message.c_str());
  return 1;
}

bool readFile(const std::string& path, archive::Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool toCodePage(const std::string& text, std::string* bytes) {
  return cp437::utf8ToBytesExactly(text, bytes);
}

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool parseMethod(const std::string& text, archive::MethodChoice* method) {
  if (text == "auto")
    *method = archive::MethodChoice::automatic;
  else if (text == "2")
    *method = archive::MethodChoice::stored;
  else if (text == "10")
    *method = archive::MethodChoice::packed10;
  else if (text == "11")
    *method = archive::MethodChoice::packed11;
  else
    return false;
  return true;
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

std::string defaultImagePath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "1ZANTOR";
  return (self.parent_path() / "1ZANTOR").string();
}

}  // namespace

static int createCommand(int argc, char** argv, int first) {
  std::string imagePath = defaultImagePath();
  std::string ownName = "1ZANTOR.EXE";
  std::string output;
  archive::MethodChoice method = archive::MethodChoice::automatic;
  archive::ArchiveRecords records;
  std::vector<HostMember> hostMembers;
  std::vector<std::pair<uint16_t, std::string>> namedPaths;  // from DOSNAMEs with a path

  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= argc) return false;
      *target = argv[++i];
      return true;
    };
    std::string text;
    if (argument == "--help" || argument == "-h") {
      if (first == 1) std::fputs(modesText, stdout);
      std::fputs(usageText, stdout);
      return 0;
    } else if (argument == "--image") {
      if (!value(&imagePath)) return fail("--image needs a path");
    } else if (argument == "--own-name") {
      if (!value(&text) || !toCodePage(text, &ownName)) return fail("--own-name needs a DOS name");
      if (ownName.empty() || ownName.size() > archive::longestDosName) {
        return fail("--own-name must have 1 to 12 characters");
      }
    } else if (argument == "--method") {
      if (!value(&text) || !parseMethod(text, &method))
        return fail("--method takes auto, 2, 10 or 11");
    } else if (argument == "--comment") {
      std::string bytes;
      if (!value(&text) || !toCodePage(text, &bytes))
        return fail("--comment needs a text in code page 437");
      records.archiveComments.push_back(bytes);
    } else if (argument == "--member-comment" || argument == "--path") {
      uint16_t number = 0;
      std::string rest;
      std::string bytes;
      if (!value(&text) || !parseNumbered(text, &number, &rest) || !toCodePage(rest, &bytes)) {
        return fail(argument + " takes N=TEXT with N from 1");
      }
      auto& list = argument == "--path" ? records.storedPaths : records.memberComments;
      list.emplace_back(number, bytes);
    } else if (argument == "--no-path-records") {
      records.pathRecordPerMember = false;
    } else if (argument.size() > 1 && argument[0] == '-' && argument != "-") {
      return fail("unknown option " + argument + " (see --help)");
    } else if (output.empty()) {
      output = argument;
    } else {
      HostMember member;
      const size_t equals = argument.find('=');
      member.hostPath = argument.substr(0, equals);
      const std::string name =
          equals == std::string::npos
              ? upperCase(std::filesystem::path(member.hostPath).filename().string())
              : argument.substr(equals + 1);
      if (!toCodePage(name, &member.dosName)) return fail("no DOS name for " + member.hostPath);
      // DIR\NAME: the part up to the last backslash becomes the member's stored path.
      const size_t lastBackslash = member.dosName.rfind('\\');
      if (lastBackslash != std::string::npos) {
        namedPaths.emplace_back(static_cast<uint16_t>(hostMembers.size() + 1),
                                member.dosName.substr(0, lastBackslash + 1));
        member.dosName.erase(0, lastBackslash + 1);
      }
      if (member.dosName.empty() || member.dosName.size() > archive::longestDosName) {
        return fail("the DOS name \"" + name + "\" must have 1 to 12 characters");
      }
      member.method = method;
      hostMembers.push_back(member);
    }
  }
  if (output.empty()) {
    std::fputs(usageText, stderr);
    return 2;
  }
  for (const auto& [number, unused] : records.memberComments) {
    if (number > hostMembers.size())
      return fail("--member-comment names member " + std::to_string(number) +
                  ", which is not there");
  }
  // An explicit --path wins over the path in a member's DOS name.
  for (const auto& named : namedPaths) {
    const bool explicitPath =
        std::any_of(records.storedPaths.begin(), records.storedPaths.end(),
                    [&](const auto& given) { return given.first == named.first; });
    if (!explicitPath) records.storedPaths.push_back(named);
  }
  for (const auto& [number, unused] : records.storedPaths) {
    if (number > hostMembers.size())
      return fail("--path names member " + std::to_string(number) + ", which is not there");
  }

  std::vector<archive::Member> members;
  for (const HostMember& hostMember : hostMembers) {
    archive::Member member;
    member.dosName = hostMember.dosName;
    struct stat status {};
    if (stat(hostMember.hostPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !readFile(hostMember.hostPath, &member.original)) {
      return fail("cannot read " + hostMember.hostPath);
    }
    if (member.original.size() > largestOriginalSize)
      return fail(hostMember.hostPath + " is too large for the archive");
    dos::packDosDateTime(status.st_mtime, &member.date, &member.time);
    if (!archive::packMember(member, hostMember.method)) {
      return fail("the chosen method cannot pack " + hostMember.hostPath);
    }
    members.push_back(std::move(member));
  }

  archive::Bytes image;
  struct stat imageStatus {};
  if (stat(imagePath.c_str(), &imageStatus) != 0 || !readFile(imagePath, &image)) {
    return fail("cannot read the image " + imagePath);
  }
  archive::Bytes file;
  std::string error;
  if (!archive::buildSelfExtractor(image, archive::buildArchive(members, records), ownName, &file,
                                   &error)) {
    return fail(imagePath + ": " + error);
  }
  {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) return fail("cannot write " + output + ": " + std::strerror(errno));
  }
  if (chmod(output.c_str(), imageStatus.st_mode & 07777) != 0) {
    return fail("cannot set the permissions of " + output);
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const commands::Arguments rest(argv + std::min(argc, 2), argv + argc);
  if (mode == "list") return commands::listCommand(rest);
  if (mode == "test") return commands::testCommand(rest);
  if (mode == "extract") return commands::extractCommand(rest);
  if (mode == "disks") return commands::disksCommand(rest, defaultImagePath());
  if (mode == "create") return createCommand(argc, argv, 2);
  return createCommand(argc, argv, 1);
}
