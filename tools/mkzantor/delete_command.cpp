// mkzantor delete: members taken out of an existing archive by DOS wildcard patterns. The other
// members and their trailer records are copied byte for byte.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "archive_rewrite.h"
#include "codepage437.h"
#include "command_line.h"
#include "listing_text.h"
#include "mode_options.h"

namespace commands {

namespace {

const char deleteHelp[] =
    "Usage: mkzantor delete [-q] ARCHIVE PATTERN...\n"
    "Deletes the members of ARCHIVE that a PATTERN matches: DOS wildcards (* and ?),\n"
    "letters in either case, fields as DEL matches them (*.* every name, * the names\n"
    "without an extension). A PATTERN without \\ meets the member's name in any stored\n"
    "path; with one, the stored path too: SOUND\\*.VOC, \\*.* (no stored path), SOUND\\\n"
    "(everything in SOUND\\). The other members are kept byte for byte, as are the\n"
    "comments, the stored paths and whatever stands in front of the archive. A PATTERN\n"
    "that matches no member, or patterns that match every member, change nothing. A\n"
    "damaged archive is refused and left as it was, though the members to be deleted\n"
    "need not be intact. One line tells each member deleted, then the totals.\n"
    "\n"
    "  -q, --quiet    no lines but those of errors\n"
    "  -V, --version  the version of mkzantor\n"
    "  --help         this text\n"
    "\n"
    "Exit code: 0 changed; 1 a pattern matched nothing, every member would go, the archive\n"
    "is damaged, or the write failed (the archive is then as it was); 2 no archive of this\n"
    "format, or a bad command line.\n";

// The val field of each row is the same letter as in the short option string "hqV", so -q and
// --quiet reach one branch of the reader; only --help and -h share 'h' this way too. The row of
// nulls ends the table for the option parser.
const option deleteOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int usage(const std::string& message) { return commandLine::usageError(message, deleteHelp); }

// What the command line asks for, filled by readDeleteOptions and only read by runDelete.
struct DeleteOptions {
  bool quiet = false;
  std::string archivePath;
  // The first string is the pattern as typed, used in messages; the second is its code page 437
  // form, which is the one compared with the archive's names.
  std::vector<std::pair<std::string, std::string>> patterns;  // as given, in code page 437
};

// Reads delete's command line; goOn, or the exit code of a run that ends there.
int readDeleteOptions(const Arguments& arguments, DeleteOptions* options) {
  commandLine::OptionReader reader(arguments, "hqV", deleteOptions);
  std::string value;
  for (int result; (result = reader.next(&value)) != commandLine::endCode;) {
    if (result == commandLine::wordCode) {
      // The first word becomes the archive and the later ones patterns; an empty archivePath is
      // the sign that no archive has been seen yet. Options may stand between the words, since
      // each result is handled on its own.
      if (options->archivePath.empty()) {
        options->archivePath = value;
        continue;
      }
      std::string pattern;
      // A pattern that cannot be expressed exactly in the code page is refused as a usage error
      // here, before the archive is opened, instead of being altered into one that could match
      // other members.
      if (!cp437::utf8ToBytesExactly(value, &pattern))
        return usage("the pattern " + value + " holds a character that code page 437 lacks");
      options->patterns.emplace_back(value, pattern);
    } else if (result == 'h' || result == 'V') {
      std::fputs(result == 'h' ? deleteHelp : commandLine::versionText, stdout);
      return 0;
    } else if (result == 'q') {
      options->quiet = true;
    } else {
      return usage(reader.problem(result));
    }
  }
  if (options->archivePath.empty())
    return usage("delete needs an archive and the patterns to delete");
  if (options->patterns.empty()) return usage("no pattern given; nothing was changed");
  return modeOptions::goOn;
}

// Works in two stages: all patterns are matched first, and only when each has found a member and
// at least one member remains is a new file built in memory and handed to writeResult. The early
// returns before that leave the archive untouched.
int runDelete(const DeleteOptions& options) {
  const std::string& archivePath = options.archivePath;
  const auto& patterns = options.patterns;
  rewrite::OpenArchive archive;
  const int opened = rewrite::openArchive(archivePath, &archive);
  if (opened != rewrite::opened) return opened;

  const std::vector<archiveScan::MemberEntry>& members = archive.listing.members;
  // One flag per member, so a member that two patterns match is still deleted and reported once.
  std::vector<bool> matched(members.size(), false);
  bool unmatched = false;
  for (const auto& [given, pattern] : patterns) {
    bool any = false;
    // The loop goes on over members already marked. With A.TXT in the archive, the patterns *.TXT
    // and A.* both count as having matched, whichever comes first.
    for (size_t i = 0; i < members.size(); ++i) {
      if (!rewrite::patternMatches(pattern, members[i].storedPath, members[i].name)) continue;
      matched[i] = true;
      any = true;
    }
    if (any) continue;
    // The return waits until the loop is over, so that one run names each pattern that found
    // nothing.
    unmatched = true;
    std::fprintf(stderr, "mkzantor: no member of %s matches %s%s\n", archivePath.c_str(),
                 given.c_str(), rewrite::patternHint(pattern).c_str());
  }
  if (unmatched) {
    std::fprintf(stderr, "mkzantor: %s was left as it was\n", archivePath.c_str());
    return 1;
  }

  std::vector<rewrite::ResultMember> result;
  std::vector<std::string> lines;
  for (size_t i = 0; i < members.size(); ++i) {
    if (matched[i]) {
      lines.push_back("deleted " + listingText::memberLabel(members[i]));
      continue;
    }
    rewrite::ResultMember r;
    // Both fields are indexes into the old archive's member list, not into result. When member 1
    // of members 0, 1 and 2 is deleted, result holds entries for 0 and 2, and each kept member
    // stays paired with its own trailer records.
    r.kept = static_cast<int>(i);
    r.records = static_cast<int>(i);
    result.push_back(r);
  }
  // An archive of no members is refused: patterns that take everything are more often too wide
  // than meant, and a self-extracting file with nothing to extract helps nobody.
  if (result.empty()) {
    std::fprintf(stderr,
                 "mkzantor: the patterns match every member of %s; an archive of no members is "
                 "not made, so it was left as it was\n",
                 archivePath.c_str());
    return 1;
  }
  // Only the members that stay are listed in result, so a damaged member can still be deleted.
  // This has to come before buildResult, which copies their bytes into the new file.
  if (!rewrite::checkKeptMembers(archive, result)) return 1;
  const archive::Bytes file = rewrite::buildResult(archive, result);
  // The lines were gathered earlier but are handed over only with the finished file, so no member
  // is called deleted before the write is tried.
  if (!rewrite::writeResult(archive, result, file, lines, options.quiet)) return 1;
  return 0;
}

}  // namespace

int deleteCommand(const Arguments& arguments) {
  DeleteOptions options;
  const int read = readDeleteOptions(arguments, &options);
  return read != modeOptions::goOn ? read : runDelete(options);
}

}  // namespace commands
