// mkzantor add: host files put into an existing archive, each one either new (behind the last
// member) or in the place of the member of its stored path and name. The other members and
// every trailer record are copied byte for byte.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive_commands.h"
#include "archive_rewrite.h"
#include "codepage437.h"
#include "command_line.h"
#include "dos_names.h"
#include "listing_text.h"
#include "member_packing.h"
#include "mode_options.h"

namespace commands {

namespace {

const char addHelp[] =
    "Usage: mkzantor add [OPTIONS] ARCHIVE HOSTFILE[=DOSNAME]|FOLDER...\n"
    "Adds host files to ARCHIVE (a self-extracting file of ours, a DOS self-extracting\n"
    "program or a bare archive), named and stored as create names and stores them. A file\n"
    "whose stored path and name are those of a member (letters in either case) takes that\n"
    "member's place, keeping its stored path and comments; the others go behind the last\n"
    "member. Every other member is kept byte for byte, as are the comments, the stored\n"
    "paths and whatever stands in front of the archive. A damaged archive is refused and\n"
    "left as it was; the file is replaced only once the new one is complete, keeping its\n"
    "permission bits. One line tells each member added or replaced, then the totals.\n"
    "\n"
    "Options (as create's):\n"
    "  --method auto|2|10|11  how the files that follow are stored (default auto)\n"
    "  --level N, -1 ... -9   how hard the encoders try, 1 the fastest, 9 the smallest\n"
    "                         (default 9); auto below level 4 leaves method 10 untried\n"
    "  -j, --jobs N           pack N files at once (default: the cores this process may\n"
    "                         use); the archive is the same for every N\n"
    "  --short-names          names that are no DOS names get the short names DOS gives\n"
    "  --member-comment N=TEXT  a comment for the N-th file given (1 is the first); on a\n"
    "                         file that replaces a member, its comments replace the old\n"
    "  --path N=DIR\\          the stored path of the N-th file given\n"
    "  --no-path-records      no empty stored-path record for a new member\n"
    "  -q, --quiet            no lines but those of errors\n"
    "  -V, --version          the version of mkzantor\n"
    "  --help                 this text\n"
    "\n"
    "Exit code: 0 changed; 1 the archive is damaged, a file cannot be read or named, or the\n"
    "write failed (the archive is then as it was); 2 no archive of this format, or a bad\n"
    "command line.\n";

using namespace modeOptions;

const option addOptions[] = {
    {"method", required_argument, nullptr, optionMethod},
    {"short-names", no_argument, nullptr, optionShortNames},
    {"member-comment", required_argument, nullptr, optionMemberComment},
    {"path", required_argument, nullptr, optionPath},
    {"no-path-records", no_argument, nullptr, optionNoPathRecords},
    {"level", required_argument, nullptr, optionLevel},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int usage(const std::string& message) { return commandLine::usageError(message, addHelp); }

int fail(const std::string& message) {
  std::fprintf(stderr, "mkzantor: %s\n", message.c_str());
  return 1;
}

// Reads add's command line; goOn, or the exit code of a run that ends there.
int readAddOptions(const Arguments& arguments, PackingOptions* options) {
  options->settings.jobs = commandLine::defaultJobs();
  commandLine::OptionReader reader(arguments, "hqVj:123456789", addOptions);
  std::string value;
  for (int result; (result = reader.next(&value)) != commandLine::endCode;) {
    std::string problem;
    switch (readPackingOption(result, value, options, &problem)) {
      case taken: continue;
      case badValue: return usage(problem);
      case notShared: break;
    }
    if (result == 'h' || result == 'V') {
      std::fputs(result == 'h' ? addHelp : commandLine::versionText, stdout);
      return 0;
    }
    return usage(reader.problem(result));
  }
  if (options->target.empty()) return usage("add needs an archive and the files to add");
  if (options->memberWords.empty()) return usage("no file to add given; nothing was changed");
  return goOn;
}

int runAdd(const PackingOptions& options) {
  const std::string& archivePath = options.target;
  rewrite::OpenArchive archive;
  const int opened = rewrite::openArchive(archivePath, &archive);
  if (opened != rewrite::opened) return opened;

  std::vector<packing::HostMember> hostMembers;
  const int gathered = gatherHostMembers(options, "add", "changed", &hostMembers);
  if (gathered != goOn) return gathered;
  const std::string beyond = numberBeyondMembers(options, hostMembers.size(), true);
  if (!beyond.empty()) return usage(beyond);
  // An explicit --path wins, as in create.
  for (const auto& [number, path] : options.storedPaths) hostMembers[number - 1].storedPath = path;
  // Two files given for one place (a --path that moved one onto another's): the first file
  // that meets an earlier one is told with the first of those.
  std::unordered_map<std::string, size_t> newPlaces;  // each place's first new file
  for (size_t i = 0; i < hostMembers.size(); ++i) {
    const auto [place, added] =
        newPlaces.emplace(rewrite::memberKey(hostMembers[i].storedPath, hostMembers[i].dosName), i);
    if (!added) {
      const size_t j = place->second;
      return fail(hostMembers[i].argument + " and " + hostMembers[j].argument + " would both be " +
                  rewrite::shownName(hostMembers[i].storedPath, hostMembers[i].dosName) +
                  "; nothing was changed");
    }
  }

  // The old members in their places, each kept, replaced by a new file or (a second member of
  // the same name, which the replacement makes moot) left out; then the new members.
  const std::vector<archiveScan::MemberEntry>& old = archive.listing.members;
  std::vector<int> replacedBy(old.size(), -1);  // the new file for each old member
  std::vector<bool> replacing(hostMembers.size(), false);
  std::vector<bool> dropped(old.size(), false);
  // Looked up by place, so that a member costs the same however many the archive holds.
  for (size_t i = 0; i < old.size(); ++i) {
    const auto place = newPlaces.find(rewrite::memberKey(old[i].storedPath, old[i].name));
    if (place == newPlaces.end()) continue;
    const size_t n = place->second;
    if (replacing[n]) {
      dropped[i] = true;
    } else {
      replacedBy[i] = static_cast<int>(n);
      replacing[n] = true;
    }
  }
  std::vector<std::vector<std::string>> comments(hostMembers.size());
  for (const auto& [number, text] : options.memberComments) comments[number - 1].push_back(text);

  std::vector<archive::Member> packed;
  std::vector<rewrite::ResultMember> result;
  std::vector<std::string> lines;
  for (size_t i = 0; i < old.size(); ++i) {
    if (dropped[i]) {
      lines.push_back("deleted " + listingText::memberLabel(old[i]));
      continue;
    }
    rewrite::ResultMember r;
    r.records = static_cast<int>(i);
    if (replacedBy[i] < 0) {
      r.kept = static_cast<int>(i);
    } else {
      const auto n = static_cast<size_t>(replacedBy[i]);
      r.newComments = !comments[n].empty();
      r.comments = comments[n];
      lines.push_back("replaced " + listingText::memberLabel(old[i]));
    }
    result.push_back(r);
  }
  for (size_t n = 0; n < hostMembers.size(); ++n) {
    if (replacing[n]) continue;
    rewrite::ResultMember r;
    r.newComments = true;
    r.comments = comments[n];
    r.storedPath = hostMembers[n].storedPath;
    r.pathRecord = options.pathRecords;
    result.push_back(r);
    lines.push_back("added " +
                    rewrite::shownName(hostMembers[n].storedPath, hostMembers[n].dosName));
  }
  if (result.size() > rewrite::mostMembers) {
    return fail(archivePath + " would hold " + std::to_string(result.size()) +
                " members, more than the " + std::to_string(rewrite::mostMembers) +
                " its records can number; nothing was changed");
  }
  if (!rewrite::checkKeptMembers(archive, result)) return 1;

  // The new files in the order given; each result member takes the one it stands for.
  packing::Feedback feedback;
  feedback.terminal = isatty(STDOUT_FILENO) != 0;
  feedback.quiet = options.quiet;
  if (!packing::packMembers(hostMembers, feedback, options.settings, &packed)) return 1;
  size_t next = 0;
  for (rewrite::ResultMember& r : result) {
    if (r.kept >= 0) continue;
    if (r.records >= 0) {
      r.fresh = &packed[static_cast<size_t>(replacedBy[static_cast<size_t>(r.records)])];
    } else {
      while (replacing[next]) ++next;
      r.fresh = &packed[next++];
    }
  }
  const archive::Bytes file = rewrite::buildResult(archive, result);
  if (!rewrite::writeResult(archive, result, file, lines, feedback.quiet)) return 1;
  return 0;
}

}  // namespace

int addCommand(const Arguments& arguments) {
  PackingOptions options;
  const int read = readAddOptions(arguments, &options);
  return read != goOn ? read : runAdd(options);
}

}  // namespace commands
