// The options that several modes take alike, read into plain records: those of the modes that
// pack host files (create, disks, add) and those of the modes that read archives (list, test,
// extract). Each mode keeps its own table of the options it takes and hands every option of
// these to the shared reader; what is left is its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "command_line.h"
#include "member_packing.h"

namespace modeOptions {

using commandLine::Arguments;

// The codes of the long options without a short form, one set for every mode so that shared
// options read alike wherever they stand.
enum OptionCode : int {
  optionImage = 256,
  optionDos,
  optionOwnName,
  optionMethod,
  optionShortNames,
  optionComment,
  optionMemberComment,
  optionPath,
  optionNoPathRecords,
  optionLevel,
  optionDiskSize,
  optionDiskImages,
  optionJson,
  optionOverwrite,
  optionPaths,
};

// What a mode's option reader answers: go on with the run, or end it with this exit code (help
// or the version shown, or a mistaken command line told).
constexpr int goOn = -1;

// How a shared option was read.
enum ReadResult : int {
  notShared,  // an option of the mode's own
  taken,
  badValue,  // *problem tells why
};

// A host file word with the --method in force where it stands.
using MemberWord = std::pair<std::string, archive::MethodChoice>;
// --path N=DIR\ or --member-comment N=TEXT, the text in code page 437.
using Numbered = std::pair<uint16_t, std::string>;

// The options of create, disks and add.
struct PackingOptions {
  std::string target;  // the first word: the output (create) or the archive (add)
  std::vector<MemberWord> memberWords;
  archive::MethodChoice method = archive::MethodChoice::automatic;  // the latest --method
  packing::PackingSettings settings;
  packing::ProgramForm form;
  bool ownNameGiven = false;
  bool shortNames = false;
  bool quiet = false;
  bool pathRecords = true;
  std::vector<std::string> archiveComments;  // code page 437
  std::vector<Numbered> memberComments;
  std::vector<Numbered> storedPaths;  // upper case, checked
};

// One option (or word: commandLine::wordCode) of create, disks or add.
ReadResult readPackingOption(int code, const std::string& value, PackingOptions* options,
                             std::string* problem);

// The --path or --member-comment number beyond the files given, told as create ("names member N,
// which is not there") or as add ("names file N of M given") tells it; empty when none is.
std::string numberBeyondMembers(const PackingOptions& options, size_t memberCount,
                                bool countsFilesGiven);

// The host members that the words name, with their DOS names; the output (or archive) must be
// none of them. Answers goOn, or 1 after the messages on standard error ("nothing was " +
// outcome).
int gatherHostMembers(const PackingOptions& options, const char* purpose, const char* outcome,
                      std::vector<packing::HostMember>* members);

// A DOS wildcard pattern as given (UTF-8) and in code page 437.
struct Pattern {
  std::string given;
  std::string dos;
};

// The options of list, test and extract.
struct ReadingOptions {
  std::vector<std::string> words;
  std::vector<Pattern> members;   // -m: only the members one of them matches (all without)
  std::vector<Pattern> excludes;  // -x: none that one of them matches
  bool quiet = false;
};

// Which members a run of list, test or extract takes, and which -m patterns met one in any of
// its archives.
struct MemberChoice {
  const ReadingOptions* options = nullptr;
  std::vector<bool> matched;  // for each of options->members
};

MemberChoice choiceOf(const ReadingOptions& options);
// Whether the member is taken: no -x pattern matches it, and no -m is given or one matches it.
bool chooses(MemberChoice* choice, const std::string& storedPath, const std::string& name);
// After the run: each -m pattern that met no member is named on standard error. Answers the
// run's exit code, made at least 1 (damage) when one did not.
int reportUnmatched(const MemberChoice& choice, int exitCode);

// A mode's own option: taken, badValue with *problem, or notShared for none it knows.
using OwnOption =
    std::function<ReadResult(int code, const std::string& value, std::string* problem)>;

// Reads the command line of list, test or extract: the shared options (-m, -x, -q) into
// *options, the mode's own through own; --help shows help, -V the version. Answers goOn, or the
// exit code of a run that ends there.
int readReadingCommandLine(const Arguments& arguments, const char* shortOptions,
                           const option* table, const char* help, ReadingOptions* options,
                           const OwnOption& own);

}  // namespace modeOptions
