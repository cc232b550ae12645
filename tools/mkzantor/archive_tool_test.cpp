// mkzantor's reading modes end to end: round trips through create, list, test and extract;
// damaged archives listed and tested beside what the built 1ZANTOR reports for them; an MZ
// program with an archive behind its load image; hostile names; overwrite policies; disk sets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive_scan.h"
#include "sfx_harness.h"
#include "temporary_files.h"

namespace {

using archive::Bytes;

// The lines of a console text (CR LF or LF ends a line).
std::vector<std::string> linesOf(const std::string& text) {
  // A line feed closes a line, and the text behind the last one counts as a line only when it is
  // not empty. "a\r\n\r\nb" gives "a", "" and "b"; an empty text gives no lines at all. The blank
  // line in the middle is kept, so positions such as lines[3] match what is printed.
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      // Just one carriage return goes, and only when it stands directly in front of the line feed;
      // one inside a line stays part of it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // When the text ends in a line feed, line is empty here and nothing is added. The tests that
  // count JSON objects by counting lines depend on there being no phantom last line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The match covers the whole line, so a line that merely mentions such a report does not count as
// one.
bool isReaderLine(const std::string& line) {
  if (line == "Warning!  Encountered bad archive header!") return true;
  const std::string head = "Skipped ";
  const std::string tail = " bytes.";
  // The length test asks for at least one character between the two fixed parts, 8 and 7 long, so
  // "Skipped 6 bytes." with its 16 characters passes. "Skipped bytes." has 14, with one blank
  // serving both parts, and would make the subtraction in the next step wrap round.
  if (line.size() <= head.size() + tail.size() || line.rfind(head, 0) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string count = line.substr(head.size(), line.size() - head.size() - tail.size());
  return count.find_first_not_of("0123456789") == std::string::npos;
}

// The words of a line, split at blanks.
std::vector<std::string> wordsOf(const std::string& line) {
  // Runs of blanks count as one separator and an empty column leaves no word behind. A listing row
  // without a stored path therefore has 8 words and one with a path has 9, and the indexes behind
  // the path move up by one.
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// What the extractor's readers printed, in order, from 1ZANTOR's console.
std::vector<std::string> extractorReaderLines(const std::string& console) {
  // Order and repetitions are kept, so comparing two such lists also checks the sequence in which
  // the reports came.
  std::vector<std::string> found;
  for (const std::string& line : linesOf(console)) {
    if (isReaderLine(line)) found.push_back(line);
  }
  return found;
}

// The readers' lines that mkzantor shows ("reader: " and the line), in order.
std::vector<std::string> toolReaderLines(const std::string& output) {
  std::vector<std::string> found;
  const std::string mark = "reader: ";
  for (const std::string& line : linesOf(output)) {
    const size_t at = line.find(mark);
    // Nothing but blanks may stand in front of the mark, so a name or comment that contains
    // "reader: " is not taken for a report. The npos test is needed as well: for an empty or
    // all-blank line both searches answer npos and would compare equal, and substr would then
    // start at a meaningless position.
    if (at != std::string::npos && line.find_first_not_of(' ') == at)
      found.push_back(line.substr(at + mark.size()));
  }
  return found;
}

// An empty piece is found in any text, so a row of a test table that gives "" here checks nothing.
bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// GoogleTest constructs the fixture anew for each test, so tests do not meet each other's files.
// Within one test the files stay from one round of a loop to the next, which several loops below
// have to allow for.
class ArchiveTool : public testing::Test {
 protected:
  // fileSizeLimit as a shell's ulimit -f sets it (SIGXFSZ at its default).
  sfx::Outcome mkzantor(std::vector<std::string> arguments, const std::string& input = "",
                        long fileSizeLimit = -1) {
    // The long option lists are moved into the run, so callers that want their vector afterwards
    // must pass a named one, which is copied. A limit of -1 is what callers pass when they want
    // none.
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.input = input;
    r.workingDirectory = drive.root;
    r.fileSizeLimit = fileSizeLimit;
    // SIGXFSZ at its default kills a process that writes past the limit. The tests that pass 4096
    // expect exit code 2 and the text "File too large", so they also prove that mkzantor deals
    // with the signal itself and sees the failed write.
    r.fileSizeSignal = true;
    return sfx::runProgram(sfx::mkzantorPath(), drive, r);
  }
  sfx::Outcome extractor(const std::string& program) {
    // The program is started by its host path while its argument is a DOS path. Its console text
    // goes to extractorReaderLines, and its exit code tells the disk set test whether a disk runs.
    sfx::Run r;
    r.arguments = {"/N", "/W", "C:\\OUT"};
    r.workingDirectory = drive.c;
    return sfx::runProgram(program, drive, r);
  }
  std::string host(const std::string& name) { return drive.root + "/" + name; }
  void writeDated(const std::string& name, const Bytes& bytes, int day) {
    // Only the day differs between files, so a swapped date is noticed. The seconds are even
    // because a DOS time field counts them in steps of two; an odd value could not survive the
    // round trip.
    sfx::writeDatedHostFile(host(name), bytes, 1995, 3, day, 9, 41, 18);
  }
  sfx::TempDrive drive;
};

// Text that the packers shrink, data that they cannot, a file with long repeats, an empty one.
struct SampleFile {
  std::string hostName;
  std::string dosName;  // as given to mkzantor (UTF-8)
  Bytes data;
};

// The order matters to the round trip test, which addresses these files by position: member 2 is
// given the comment, member 3 the stored path, files[2] is read back from the flat folder, and the
// day of the date is the index plus one. A new sample belongs at the end.
std::vector<SampleFile> sampleFiles() {
  std::string text;
  // 7 and 113 share no factor, so the number runs through 113 different values before the lines
  // repeat. The 3000 lines are thus mostly repetitions.
  for (int i = 0; i < 3000; ++i)
    text += "Line " + std::to_string(i * 7 % 113) + " of the story.\r\n";
  Bytes repeats(200000);
  // Stretches of 700 equal bytes take the values 0, 1 and 2 in turn: byte 699 is 0, byte 700 is 1,
  // byte 1400 is 2 and byte 2100 is 0 again.
  for (size_t i = 0; i < repeats.size(); ++i) repeats[i] = static_cast<uint8_t>((i / 700) % 3);
  // The sizes 70001 and 200000 do not fit into 16 bits, so a size or position cut to a word would
  // show. The last file has a plain host name and gets its accents from the DOS name alone, which
  // tests the way from UTF-8 to code page 437 and back.
  return {
      {"story.txt", "STORY.TXT", sfx::textBytes(text)},
      {"noise.bin", "NOISE.BIN", sfx::patternBytes(70001, 4)},
      {"runs.dat", "RUNS.DAT", repeats},
      {"empty", "EMPTY", {}},
      {"ete.txt", "ÉTÉ.TXT", sfx::textBytes("summer\r\n")},
  };
}

TEST_F(ArchiveTool, CreateListTestExtractRoundTrip) {
  const std::vector<SampleFile> files = sampleFiles();
  // Options that concern one member carry its number, counted from 1, in front of "=". Here 2 is
  // NOISE.BIN and 3 is RUNS.DAT; the archive's name follows the options and the files are added
  // behind it.
  std::vector<std::string> arguments = {"--comment",     "Disk one", "--member-comment",
                                        "2=noise",       "--path",   "3=DATA\\DEEP\\",
                                        host("made.exe")};
  for (size_t i = 0; i < files.size(); ++i) {
    writeDated(files[i].hostName, files[i].data, static_cast<int>(i) + 1);
    // The part behind "=" is the name to store, so the host path in front of it leaves no trace in
    // the archive.
    arguments.push_back(host(files[i].hostName) + "=" + files[i].dosName);
  }
  const sfx::Outcome made = mkzantor(arguments);
  // The rest of the test reads this archive, so a failure to make it ends the test here with the
  // tool's own message.
  ASSERT_EQ(made.exitCode, 0) << made.errors;

  const sfx::Outcome listed = mkzantor({"list", host("made.exe")});
  EXPECT_EQ(listed.exitCode, 0) << listed.output << listed.errors;
  EXPECT_TRUE(contains(listed.output, "self-extracting file")) << listed.output;
  EXPECT_TRUE(contains(listed.output, "comment: Disk one"));
  EXPECT_TRUE(contains(listed.output, "comment: noise"));
  EXPECT_TRUE(contains(listed.output, "5 members"));
  EXPECT_TRUE(contains(listed.output, "ÉTÉ.TXT"));
  // The automatic choice packs the text and the repeats, and stores what does not shrink.
  const std::vector<std::string> lines = linesOf(listed.output);
  // The blank behind the name keeps a longer name with the same beginning from matching. A missing
  // row gives an empty string, which has no words, so the size checks below stop the test before
  // an index runs past the end.
  auto rowOf = [&](const std::string& name) {
    for (const std::string& line : lines) {
      if (line.rfind(name + " ", 0) == 0) return line;
    }
    return std::string();
  };
  const std::vector<std::string> noise = wordsOf(rowOf("NOISE.BIN"));
  ASSERT_EQ(noise.size(), 8u) << rowOf("NOISE.BIN");
  // The first word, the name, and the last, the CRC, are left out. What stays is the method, the
  // packed and the original size, the ratio, the date and the time; both sizes being 70001 is what
  // storing means.
  EXPECT_EQ(std::vector<std::string>(noise.begin() + 1, noise.begin() + 7),
            (std::vector<std::string>{"2", "70001", "70001", "100.0%", "1995-03-02", "09:41:18"}));
  const std::vector<std::string> runs = wordsOf(rowOf("RUNS.DAT"));
  // The stored path adds a ninth word behind the name, so here the method is word 2, the packed
  // size word 3 and the original size word 4.
  ASSERT_EQ(runs.size(), 9u) << rowOf("RUNS.DAT");
  EXPECT_EQ(runs[1], "DATA\\DEEP\\");
  // Either packing method may win, depending on how well each does on this data; the test only
  // insists that the file was not stored.
  EXPECT_TRUE(runs[2] == "10" || runs[2] == "11") << runs[2];
  EXPECT_EQ(runs[4], "200000");
  const std::vector<std::string> story = wordsOf(rowOf("STORY.TXT"));
  ASSERT_EQ(story.size(), 8u);
  EXPECT_TRUE(story[1] == "10" || story[1] == "11") << story[1];
  // The columns line up: every member row is as wide as the header row up to the CRC.
  const size_t crcColumn = lines[3].find("CRC");
  // The header row is taken as the fourth line of this listing. If the layout above the table
  // changes, this search fails first and prints the listing.
  ASSERT_NE(crcColumn, std::string::npos) << listed.output;
  // The CRC is the last column and four characters wide. A plain ASCII name is measured because
  // size() counts bytes: each É takes two in UTF-8, so the row of ÉTÉ.TXT would come out two
  // longer than it looks.
  EXPECT_EQ(rowOf("STORY.TXT").size(), crcColumn + 4);

  const sfx::Outcome json = mkzantor({"list", "--json", host("made.exe")});
  EXPECT_EQ(json.exitCode, 0);
  const std::vector<std::string> objects = linesOf(json.output);
  // The archive's own object comes first and is followed by one line per member, 1 + 5 = 6. Member
  // n is therefore objects[n], which makes objects[3] RUNS.DAT.
  ASSERT_EQ(objects.size(), 6u) << json.output;
  EXPECT_TRUE(contains(objects[0], "\"type\":\"archive\"") &&
              contains(objects[0], "\"members\":5"));
  // JSON doubles each backslash of the path and the C++ literal doubles them once more, hence four
  // in a row for one in the stored path.
  EXPECT_TRUE(contains(objects[3], "\"name\":\"RUNS.DAT\"") &&
              contains(objects[3], "\"path\":\"DATA\\\\DEEP\\\\\"") &&
              contains(objects[3], "\"originalSize\":200000"))
      << objects[3];

  const sfx::Outcome tested = mkzantor({"test", host("made.exe")});
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  EXPECT_TRUE(contains(tested.output, "Testing DATA\\DEEP\\RUNS.DAT  OK"));
  EXPECT_TRUE(contains(tested.output, "All members intact."));

  const sfx::Outcome extracted = mkzantor({"extract", host("made.exe"), host("out")});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
  // These run parallel to files. Only the third has a stored path, whose backslashes become
  // folders on the host.
  const std::vector<std::string> paths = {"STORY.TXT", "NOISE.BIN", "DATA/DEEP/RUNS.DAT", "EMPTY",
                                          "ÉTÉ.TXT"};
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = host("out/" + paths[i]);
    EXPECT_EQ(sfx::readHostFile(path), files[i].data) << path;
    // The time is compared with that of the source file, not with a computed value, so the host's
    // time zone does not matter.
    EXPECT_EQ(sfx::modificationTime(path), sfx::modificationTime(host(files[i].hostName))) << path;
  }
  // Only the members: no temporary file is left behind.
  EXPECT_EQ(sfx::folderNames(host("out")),
            (std::vector<std::string>{"DATA", "EMPTY", "NOISE.BIN", "STORY.TXT", "ÉTÉ.TXT"}));

  const sfx::Outcome flat =
      mkzantor({"extract", "--paths", "flat", host("made.exe"), host("flat")});
  EXPECT_EQ(flat.exitCode, 0) << flat.output;
  EXPECT_EQ(sfx::readHostFile(host("flat/RUNS.DAT")), files[2].data);
  // RUNS.DAT is the one member with a stored path, so no DATA folder means the path was dropped
  // and not merely ignored for the file's place.
  EXPECT_FALSE(sfx::hostFileExists(host("flat/DATA")));
}

TEST_F(ArchiveTool, StoredPathFromTheDosName) {
  sfx::writeHostFile(host("a.txt"), sfx::textBytes("a"));
  sfx::writeHostFile(host("b.txt"), sfx::textBytes("b"));
  const sfx::Outcome made = mkzantor({"--path", "2=OWN\\", host("paths.exe"),
                                      host("a.txt") + "=DOCS\\A.TXT", host("b.txt") + "=X\\B.TXT"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const sfx::Outcome extracted = mkzantor({"extract", host("paths.exe"), host("p")});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
  EXPECT_EQ(sfx::readHostFile(host("p/DOCS/A.TXT")), sfx::textBytes("a"));
  EXPECT_EQ(sfx::readHostFile(host("p/OWN/B.TXT")), sfx::textBytes("b"));
  // The missing X shows that the folder from the DOS name was replaced, not added to.
  EXPECT_EQ(sfx::folderNames(host("p")), (std::vector<std::string>{"DOCS", "OWN"}));
}

// Damaged archives: every line the extractor's readers print shows up in the listing and in
// the test, in the same order; the test's exit code says whether all was intact.
struct DamageCase {
  const char* title;
  // A plain function instead of finished bytes keeps the table short and builds an archive only
  // when its case runs.
  Bytes (*build)();
  int listExit;  // the listing sees what the readers report and cut data
  int testExit;  // the test also decodes every member
};

// The data is stored unpacked, so its size in the archive equals size and the damage functions can
// work out offsets by hand.
archive::Member memberOf(const std::string& name, size_t size, uint32_t seed) {
  return sfx::storedMember(name, sfx::patternBytes(size, seed));
}

Bytes intactArchive() {
  // With names of five characters a header takes 29 bytes. A.DAT has its header at 0 and its data
  // at 29, B.DAT its header at 329 and its data at 358, and the end marker follows at 858.
  return archive::buildArchive({memberOf("A.DAT", 300, 1), memberOf("B.DAT", 500, 2)}, {});
}

// The archive is put together piece by piece because the garbage has to go between two members.
// The end marker and the end of the list are still written, so the garbage is the only thing for
// the readers to report.
Bytes garbageBeforeSecondHeader() {
  Bytes out;
  archive::appendMember(out, memberOf("A.DAT", 300, 1));
  // A 0x1A in the garbage that begins no valid header does not stop the search.
  const Bytes garbage = {'j', 'u', 0x1A, 0x0C, 'n', 'k'};
  archive::appendBytes(out, garbage);
  archive::appendMember(out, memberOf("B.DAT", 500, 2));
  archive::appendEndMarker(out);
  archive::appendListEnd(out);
  return out;
}

// Three members, each with a comment, the second one's header damaged: the search finds the
// third, which takes the second's place in the count and its records.
Bytes damagedMiddleHeader() {
  archive::ArchiveRecords records;
  records.memberComments = {{1, "one"}, {2, "two"}, {3, "three"}};
  Bytes out = archive::buildArchive(
      {memberOf("A.DAT", 300, 1), memberOf("B.DAT", 500, 2), memberOf("C.DAT", 40, 3)}, records);
  // The first header and its data take 29 + 300 = 329 bytes, so index 329 is the first byte of the
  // second header. Without its marker that header is not recognised, and the 529 bytes of B.DAT
  // lie in front of the next valid one.
  out[29 + 300] = 'X';  // the marker of the second header
  return out;
}

Bytes cutInsideData() {
  Bytes out = intactArchive();
  // The sum is 558 bytes: both headers, the 300 bytes of A.DAT and 200 of the 500 of B.DAT. The
  // end marker and the trailer are lost as well.
  out.resize(29 + 300 + 29 + 200);
  return out;
}

// The members and the end marker are intact, so whatever is reported comes from the records. The
// length 5 in the last record's header equals the length of "fives", which lets a reader step over
// a type it does not know.
Bytes damagedTrailerRecord() {
  Bytes out;
  archive::appendMember(out, memberOf("A.DAT", 300, 1));
  archive::appendMember(out, memberOf("B.DAT", 500, 2));
  archive::appendEndMarker(out);
  archive::appendRecord(out, archive::recordComment, 1, "one");
  archive::appendText(out, "xyz");  // three stray bytes where the next record should be
  archive::appendRecord(out, archive::recordComment, 2, "two");
  archive::appendRecordHeader(out, 7, 2, 5);  // a record of an unknown type and its data
  archive::appendText(out, "fives");
  archive::appendListEnd(out);
  return out;
}

Bytes wrongCrc() {
  std::vector<archive::Member> members = {memberOf("A.DAT", 300, 1), memberOf("B.DAT", 500, 2)};
  // The stored copy was made by memberOf and does not change with original. The size stays as it
  // was, so the walk finds nothing wrong and only decoding the member shows the mismatch.
  members[1].original[7] ^= 0x40;  // the header's CRC is computed over other data than stored
  return archive::buildArchive(members, {});
}

// The file ends right behind the last byte of B.DAT, after 858 bytes, with neither an end marker
// nor a list of records.
Bytes noEndMarker() {
  Bytes out;
  archive::appendMember(out, memberOf("A.DAT", 300, 1));
  archive::appendMember(out, memberOf("B.DAT", 500, 2));
  return out;
}

Bytes unsupportedMethod() {
  std::vector<archive::Member> members = {memberOf("A.DAT", 300, 1), memberOf("B.DAT", 500, 2)};
  // Only the number in the header is changed. The packed size still holds, so the walk can step to
  // B.DAT and the refusal comes only when A.DAT is to be decoded.
  members[0].method = 8;
  return archive::buildArchive(members, {});
}

TEST_F(ArchiveTool, DamageListedAndTestedAsTheExtractorReportsIt) {
  // The two exit codes differ in two rows, the wrong CRC and the refused method. Both leave the
  // structure whole, so listing answers 0, while testing has to decode the data and answers 1.
  const DamageCase cases[] = {
      {"intact", intactArchive, 0, 0},
      {"garbage in front of a header", garbageBeforeSecondHeader, 1, 1},
      {"a damaged header between two members", damagedMiddleHeader, 1, 1},
      {"file cut inside member data", cutInsideData, 1, 1},
      {"a damaged trailer record", damagedTrailerRecord, 1, 1},
      {"a CRC that does not match", wrongCrc, 0, 1},
      {"no end marker", noEndMarker, 1, 1},
      {"a method the extractor refuses", unsupportedMethod, 0, 1},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The file goes onto the emulated drive because the extractor runs it, and mkzantor then reads
    // the very same bytes. Each round writes over the last one's file.
    const std::string program = drive.c + "/Z.EXE";
    sfx::writeSelfExtractor(program, c.build());
    // What is expected comes from running the real extractor, not from texts written down here, so
    // the test follows the extractor if its search or its wording of the counts changes.
    const std::vector<std::string> expected = extractorReaderLines(extractor(program).output);
    EXPECT_EQ(expected.empty(), c.listExit == 0);  // damage of the structure is seen by both

    const sfx::Outcome listed = mkzantor({"list", program});
    EXPECT_EQ(toolReaderLines(listed.output), expected) << listed.output;
    EXPECT_EQ(listed.exitCode, c.listExit) << listed.output;
    // Testing, the readers' lines are damage: on standard error.
    const sfx::Outcome tested = mkzantor({"test", program});
    EXPECT_EQ(toolReaderLines(tested.errors), expected) << tested.errors;
    EXPECT_EQ(tested.exitCode, c.testExit) << tested.output;

    // The archive's object tells the totals before its members are shown: they are those of
    // the members and reader lines that follow.
    const sfx::Outcome json = mkzantor({"list", "--json", program});
    const std::vector<std::string> objects = linesOf(json.output);
    ASSERT_FALSE(objects.empty()) << json.errors;
    const nlohmann::json archive = nlohmann::json::parse(objects[0]);
    uint64_t packed = 0;
    uint64_t bytesSkipped = 0;
    // The lines are gathered in the order in which the extractor meets the damage: first those of
    // the archive itself, then the members' in turn, then those of the header read that ended the
    // walk. Joined in any other order they would not equal expected.
    std::vector<std::string> lines = archive["readerLines"];
    // Object 0 is the archive, so the members begin at 1.
    for (size_t i = 1; i < objects.size(); ++i) {
      const nlohmann::json member = nlohmann::json::parse(objects[i]);
      packed += member["compressedSize"].get<uint64_t>();
      bytesSkipped += member["bytesSkipped"].get<uint64_t>();
      for (const std::string line : member["readerLines"]) lines.push_back(line);
    }
    for (const std::string line : archive["endReaderLines"]) lines.push_back(line);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(archive["members"], objects.size() - 1);
    EXPECT_EQ(archive["compressedSize"], packed);
    EXPECT_EQ(archive["bytesSkipped"], bytesSkipped);
    // In these archives a reader line is either a warning or a skip report, so the two counts must
    // add up to the number of lines. A line counted twice or left out of the JSON breaks the sum.
    EXPECT_EQ(archive["warnings"].get<size_t>() + archive["skipReports"].get<size_t>(),
              lines.size());
    // This flag goes with the listing's exit code and not with the test's: an archive whose only
    // fault is a wrong CRC is not called damaged by a listing.
    EXPECT_EQ(archive["damaged"], c.listExit == 1);
  }
}

TEST_F(ArchiveTool, DamageDetailsInTheListing) {
  // The garbage is "ju", 0x1A, 0x0C and "nk", six bytes, told in one report. The piece searched
  // for spans two keys, so it also depends on skipReports being written directly in front of
  // bytesSkipped.
  sfx::writeSelfExtractor(host("g.exe"), garbageBeforeSecondHeader());
  const sfx::Outcome garbage = mkzantor({"list", "--json", host("g.exe")});
  EXPECT_TRUE(contains(garbage.output, "\"name\":\"B.DAT\"") &&
              contains(garbage.output, "\"skipReports\":1,\"bytesSkipped\":6"))
      << garbage.output;

  sfx::writeSelfExtractor(host("c.exe"), cutInsideData());
  const sfx::Outcome cut = mkzantor({"list", host("c.exe")});
  EXPECT_TRUE(
      contains(cut.output, "data cut short by the end of the file: 200 of 500 bytes present"))
      << cut.output;
  const sfx::Outcome cutTest = mkzantor({"test", host("c.exe")});
  // The data that is there gets decoded even though 300 bytes are missing, so a cut member shows
  // up as a CRC mismatch. Being damage, the line is on standard error.
  EXPECT_TRUE(contains(cutTest.errors, "Testing B.DAT  CRC mismatch")) << cutTest.errors;

  sfx::writeSelfExtractor(host("t.exe"), damagedTrailerRecord());
  const sfx::Outcome records = mkzantor({"list", host("t.exe")});
  // The stray bytes are skipped and the comment behind them still belongs to member 2.
  const std::vector<std::string> lines = linesOf(records.output);
  // The blank behind the name makes this the member's own row in the table, and what belongs to
  // the member follows below it.
  auto row = std::find_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("B.DAT ", 0) == 0; });
  ASSERT_NE(row, lines.end()) << records.output;
  // From the row the iterator moves down past the readers' lines to the first line that is
  // something else. The end is tested before each look at a line, and again before the comment is
  // compared.
  ++row;
  while (row != lines.end() && row->find("reader:") != std::string::npos) ++row;
  ASSERT_NE(row, lines.end());
  EXPECT_EQ(*row, "    comment: two") << records.output;
}

TEST_F(ArchiveTool, TestExitCodes) {
  sfx::writeSelfExtractor(host("good.exe"), intactArchive());
  sfx::writeSelfExtractor(host("crc.exe"), wrongCrc());
  sfx::writeHostFile(host("text.txt"), sfx::textBytes("just a text file, no archive\n"));
  // This is a self-extracting file whose archive part has no bytes, not even an end marker.
  sfx::writeSelfExtractor(host("none.exe"), Bytes{});
  struct Case {
    std::string file;
    int exitCode;
  } cases[] = {
      {"good.exe", 0}, {"crc.exe", 1}, {"text.txt", 2}, {"missing.exe", 2}, {"none.exe", 2},
  };
  // Code 1 means that an archive was read and found bad; 2 means that there was nothing to test,
  // be it a missing file, a file of another kind or an empty archive part.
  for (const Case& c : cases) {
    const sfx::Outcome tested = mkzantor({"test", host(c.file)});
    EXPECT_EQ(tested.exitCode, c.exitCode) << c.file << "\n" << tested.output << tested.errors;
  }
  // The bare image itself: the archive part is empty (an archive of no members at its end).
  const sfx::Outcome bare = mkzantor({"test", sfx::extractorImagePath()});
  EXPECT_EQ(bare.exitCode, 2) << bare.output;
  EXPECT_TRUE(contains(bare.errors, "no archive is attached")) << bare.errors;
}

// A minimal MZ program: the header declares pages of 512 bytes and the bytes in the last one;
// the archive starts where that load image ends.
Bytes mzProgram(uint16_t pages, uint16_t lastPageBytes, const Bytes& archiveBytes) {
  // A last page count of 0 stands for a full page. 3 pages with 100 bytes in the last give 1536 -
  // 412 = 1124, and 2 pages with 0 give 1024. The image has to be large enough for the header
  // bytes written below, so pages must be at least 1.
  const uint32_t imageEnd = pages * 512u - (lastPageBytes != 0 ? 512u - lastPageBytes : 0u);
  // The filler is not 0x1A, so the image holds no byte that a search could take for a member's
  // marker.
  Bytes out(imageEnd, 0x90);
  out[0] = 'M';
  out[1] = 'Z';
  // Both counts are written with the low byte first, as the MZ header has them: 100 becomes 0x64,
  // 0x00.
  out[2] = static_cast<uint8_t>(lastPageBytes);
  out[3] = static_cast<uint8_t>(lastPageBytes >> 8);
  out[4] = static_cast<uint8_t>(pages);
  out[5] = static_cast<uint8_t>(pages >> 8);
  out[8] = 2;  // header paragraphs
  archive::appendBytes(out, archiveBytes);
  return out;
}

TEST_F(ArchiveTool, MzProgramListedAndExtracted) {
  const archive::Member first = memberOf("FIRST.DAT", 1000, 5);
  const archive::Member second = memberOf("SECOND.DAT", 10, 6);
  archive::ArchiveRecords records;
  records.archiveComments = {"from the disks"};
  const Bytes archiveBytes = archive::buildArchive({first, second}, records);
  struct Case {
    uint16_t pages;
    uint16_t lastPageBytes;
    // The blank at the end closes the number, so that 1124 does not also match a longer one such
    // as 11240.
    const char* start;
  } cases[] = {{3, 100, "archive from byte 1124 "}, {2, 0, "archive from byte 1024 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // A host name that code page 437 cannot spell opens all the same.
    const std::string program = host("диск 1.exe");
    sfx::writeHostFile(program, mzProgram(c.pages, c.lastPageBytes, archiveBytes));
    const sfx::Outcome listed = mkzantor({"list", program});
    EXPECT_EQ(listed.exitCode, 0) << listed.output << listed.errors;
    EXPECT_TRUE(contains(listed.output, "DOS self-extracting program, " + std::string(c.start)))
        << listed.output;
    EXPECT_TRUE(contains(listed.output, "comment: from the disks"));
    // Both rounds extract to the same folder, so the second meets the files of the first. With
    // "always" they are replaced without a question that the empty input could not answer with
    // yes.
    const sfx::Outcome extracted =
        mkzantor({"extract", "--overwrite", "always", program, host("mz")});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(sfx::readHostFile(host("mz/FIRST.DAT")), first.original);
    EXPECT_EQ(sfx::readHostFile(host("mz/SECOND.DAT")), second.original);
  }
  // A load image that covers the whole file leaves no archive.
  sfx::writeHostFile(host("PLAIN.EXE"), mzProgram(2, 0, {}));
  const sfx::Outcome plain = mkzantor({"list", host("PLAIN.EXE")});
  EXPECT_EQ(plain.exitCode, 2);
  EXPECT_TRUE(contains(plain.errors, "no archive behind the MZ program's load image"))
      << plain.errors;
}

TEST_F(ArchiveTool, HostileNamesRefusedOnExtract) {
  // The first three names lead out by themselves: up a folder, to a drive and to the root. The
  // next two look harmless and become dangerous only with their stored paths. GOOD.TXT stands
  // last, so its extraction shows that a refusal does not stop the run.
  std::vector<archive::Member> members = {
      memberOf("..\\UP.TXT", 10, 1),    memberOf("C:DRIVE.TXT", 10, 2),
      memberOf("\\ROOT.TXT", 10, 3),    memberOf("VIAPATH.TXT", 10, 4),
      memberOf(".\\JOINED.TXT", 10, 5), memberOf("GOOD.TXT", 10, 6),
  };
  archive::ArchiveRecords records;
  // The path is put in front of the name without a separator: "." and ".\JOINED.TXT" give
  // "..\JOINED.TXT". Checking path and name one by one would miss this, so the check has to look
  // at the joined text.
  records.storedPaths = {{4, "..\\..\\"}, {5, "."}};
  sfx::writeHostFile(host("hostile.zan"), archive::buildArchive(members, records));
  const sfx::Outcome extracted = mkzantor({"extract", host("hostile.zan"), host("in/box")});
  // Refused members make the code 1, not 2, since the others were still extracted.
  EXPECT_EQ(extracted.exitCode, 1) << extracted.output;
  for (const char* name :
       {"..\\UP.TXT", "C:DRIVE.TXT", "\\ROOT.TXT", "..\\..\\VIAPATH.TXT", "..\\JOINED.TXT"}) {
    EXPECT_TRUE(contains(
        extracted.errors,
        std::string("Not extracted, the name leads outside the target directory: ") + name))
        << name << "\n"
        << extracted.errors;
  }
  EXPECT_EQ(sfx::folderNames(host("in/box")), std::vector<std::string>{"GOOD.TXT"});
  // The target lies two folders deep, so a file that climbed one step would land here beside box.
  EXPECT_EQ(sfx::folderNames(host("in")), std::vector<std::string>{"box"});
  // A device's name, in any case and with any extension, is no file to make.
  sfx::writeHostFile(
      host("devices.zan"),
      archive::buildArchive({memberOf("AUX", 10, 7), memberOf("prn.txt", 10, 8),
                             memberOf("COM1.BAT", 10, 9), memberOf("AUXILIAR.TXT", 10, 10)},
                            {}));
  // AUXILIAR.TXT begins with the letters of a device but must be extracted. The comparison has to
  // take the whole name up to the dot, not just its first three letters.
  const sfx::Outcome devices = mkzantor({"extract", host("devices.zan"), host("dev")});
  EXPECT_EQ(devices.exitCode, 1) << devices.output;
  for (const char* name : {"AUX", "prn.txt", "COM1.BAT"}) {
    EXPECT_TRUE(
        contains(devices.errors, std::string("Not extracted, the name is a DOS device: ") + name))
        << name << "\n"
        << devices.errors;
  }
  EXPECT_EQ(sfx::folderNames(host("dev")), std::vector<std::string>{"AUXILIAR.TXT"});
  EXPECT_FALSE(sfx::hostFileExists(drive.root + "/../UP.TXT"));
  // Flattened, the stored paths are not used, so only the names themselves are refused.
  const sfx::Outcome flat =
      mkzantor({"extract", "--paths", "flat", host("hostile.zan"), host("flat")});
  EXPECT_EQ(flat.exitCode, 1);
  // VIAPATH.TXT and JOINED.TXT are accepted now that nothing is put in front of them. The three
  // names that lead out by themselves are still refused, which keeps the exit code at 1.
  EXPECT_EQ(sfx::folderNames(host("flat")),
            (std::vector<std::string>{"GOOD.TXT", "JOINED.TXT", "VIAPATH.TXT"}));
}

TEST_F(ArchiveTool, OverwritePolicies) {
  const archive::Member member = memberOf("KEEP.DAT", 100, 7);
  sfx::writeHostFile(host("one.zan"), archive::buildArchive({member}, {}));
  const Bytes old = sfx::textBytes("the old file");
  std::filesystem::create_directories(host("dest"));
  // The second row offers a "y" that must have no effect, because "never" asks no question. The
  // last three rows give no option, so the answer on standard input decides.
  struct Case {
    std::vector<std::string> options;
    std::string input;
    bool replaced;
  } cases[] = {
      {{"--overwrite", "always"}, "", true},
      {{"--overwrite", "never"}, "y\n", false},
      {{}, "y\n", true},
      {{}, "n\n", false},
      {{}, "", false},  // the end of input answers no
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The old file is written again in each round, since the round before may have replaced it.
    sfx::writeHostFile(host("dest/KEEP.DAT"), old);
    std::vector<std::string> arguments = {"extract"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(host("one.zan"));
    arguments.push_back(host("dest"));
    const sfx::Outcome extracted = mkzantor(arguments, c.input);
    // Keeping the old file at the user's wish is no failure, so the code is 0 in all five rows.
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(sfx::readHostFile(host("dest/KEEP.DAT")), c.replaced ? member.original : old);
    EXPECT_EQ(sfx::folderNames(host("dest")), std::vector<std::string>{"KEEP.DAT"});
  }
  // A damaged member never costs the old file.
  archive::Member damaged = member;
  // As in wrongCrc, the stored copy keeps its bytes while the CRC is computed over the changed
  // ones.
  damaged.original[3] ^= 1;  // the CRC no longer matches the stored data
  sfx::writeHostFile(host("bad.zan"), archive::buildArchive({damaged}, {}));
  const sfx::Outcome extracted =
      mkzantor({"extract", "--overwrite", "always", host("bad.zan"), host("dest")});
  // Even with "always" the old bytes have to survive, so the new file may take the old one's place
  // only after its CRC has been found right.
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_EQ(sfx::readHostFile(host("dest/KEEP.DAT")), old);
  EXPECT_EQ(sfx::folderNames(host("dest")), std::vector<std::string>{"KEEP.DAT"});
  // Nor does it leave a file where there was none.
  std::filesystem::create_directories(host("fresh"));
  EXPECT_EQ(mkzantor({"extract", host("bad.zan"), host("fresh")}).exitCode, 1);
  EXPECT_EQ(sfx::folderNames(host("fresh")), std::vector<std::string>{});
}

TEST_F(ArchiveTool, DiskSetFromAFolder) {
  std::vector<Bytes> contents;
  std::filesystem::create_directories(host("game"));
  for (int i = 0; i < 7; ++i) {
    // The seven files have 20000 to 26000 bytes, 161000 together. With method 2 they are stored as
    // they are, so the sizes of the disks can be reckoned from these numbers.
    contents.push_back(sfx::patternBytes(20000 + 1000 * i, 20 + i));
    sfx::writeHostFile(host("game/file" + std::to_string(i) + ".bin"), contents.back());
  }
  struct Case {
    std::vector<std::string> options;
    std::string folderEnd;  // what follows both folder names on the command line
  };
  // The image's size depends on the build; the disks are sized from it.
  const long imageSize = static_cast<long>(sfx::readHostFile(sfx::extractorImagePath()).size());
  // Room for 70000 bytes beside the image is enough for three disks: files 0 to 2 take 63000
  // bytes, 3 and 4 take 47000, and 5 and 6 take 51000. A fourth file on the first disk would not
  // fit.
  const long diskSize = imageSize + 70000;
  // The second round sets a disk size and ends both folder names with a slash. It writes to the
  // same folder as the first, so it also covers writing over an existing set.
  const Case cases[] = {{{}, ""}, {{"--disk-size", std::to_string(diskSize)}, "/"}};
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"disks", "--method", "2"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(host("game") + c.folderEnd);
    arguments.push_back(host("disks") + c.folderEnd);
    const sfx::Outcome made = mkzantor(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    // The name is expected with a single slash in both rounds, so a folder given with its slash
    // must not come out as "disks//1ZANTOR.DAT".
    for (const char* disk : {"1ZANTOR.DAT", "2ZANTOR.DAT", "3ZANTOR.DAT"})
      EXPECT_TRUE(contains(made.output, host("disks/") + disk + ": ")) << made.output;
    EXPECT_EQ(sfx::folderNames(host("disks")),
              (std::vector<std::string>{"1ZANTOR.DAT", "2ZANTOR.DAT", "3ZANTOR.DAT"}));
    // Every file on exactly one disk, in name order, and every disk extracts with 1ZANTOR.
    std::vector<std::string> names;
    for (const char* disk : {"1ZANTOR.DAT", "2ZANTOR.DAT", "3ZANTOR.DAT"}) {
      const Bytes file = sfx::readHostFile(host("disks/") + disk);
      if (!c.options.empty()) {
        EXPECT_LE(static_cast<long>(file.size()), diskSize);
      }
      // More than 20000 bytes beyond the image means that a disk holds at least as much as the
      // smallest file, so no disk of the set is left empty.
      EXPECT_GT(static_cast<long>(file.size()), imageSize + 20000) << disk;
      const sfx::Outcome json = mkzantor({"list", "--json", host("disks/") + disk});
      EXPECT_EQ(json.exitCode, 0);
      for (const std::string& line : linesOf(json.output)) {
        const std::string key = "\"name\":\"";
        const size_t at = line.find(key);
        // The archive's own object has no such key and is passed over; the members' objects each
        // give one name, read up to the next quotation mark.
        if (at == std::string::npos) continue;
        const size_t from = at + key.size();
        names.push_back(line.substr(from, line.find('"', from) - from));
      }
    }
    // Comparing the joined list finds a file that was lost, one that is on two disks and one out
    // of order.
    EXPECT_EQ(names, (std::vector<std::string>{"FILE0.BIN", "FILE1.BIN", "FILE2.BIN", "FILE3.BIN",
                                               "FILE4.BIN", "FILE5.BIN", "FILE6.BIN"}));
    const std::string program = drive.c + "/Z2.EXE";
    // The copy needs mode 0755, as it is run as a program and not just read.
    sfx::writeHostFile(program, sfx::readHostFile(host("disks/2ZANTOR.DAT")), 0755);
    EXPECT_EQ(extractor(program).exitCode, 0);
  }
  // With 30000 bytes beside the image a disk has room for one of these files, since even the two
  // smallest need 41000. Three disks then hold three files of the seven.
  const sfx::Outcome tooSmall = mkzantor(
      {"disks", "--disk-size", std::to_string(imageSize + 30000), host("game"), host("small")});
  EXPECT_EQ(tooSmall.exitCode, 2);
  EXPECT_TRUE(contains(tooSmall.errors, "do not fit on three disks")) << tooSmall.errors;
  // A file size limit fails the first disk's write: the old disk stays, nothing is left beside.
  std::filesystem::create_directories(host("limited"));
  sfx::writeHostFile(host("limited/1ZANTOR.DAT"), "an old disk");
  const sfx::Outcome limited = mkzantor({"disks", host("game"), host("limited")}, "", 4096);
  EXPECT_EQ(limited.exitCode, 2);
  EXPECT_TRUE(
      contains(limited.errors, "cannot write " + host("limited/1ZANTOR.DAT") + ": File too large"))
      << limited.errors;
  EXPECT_EQ(sfx::folderNames(host("limited")), std::vector<std::string>{"1ZANTOR.DAT"});
  EXPECT_EQ(sfx::readHostFile(host("limited/1ZANTOR.DAT")), sfx::textBytes("an old disk"));
}

TEST_F(ArchiveTool, ExtractGivesProgramsTheirExecuteBits) {
  // EXE without a dot is a name and not an extension, and EX is only the beginning of one; neither
  // makes a file a program.
  struct Case {
    const char* name;
    bool executable;
  } cases[] = {{"BR.EXE", true},      {"SETUP.COM", true}, {"GO.BAT", true},
               {"README.TXT", false}, {"EXE", false},      {"DATA.EX", false}};
  std::vector<archive::Member> members;
  for (const Case& c : cases) members.push_back(memberOf(c.name, 20, 3));
  sfx::writeSelfExtractor(host("programs.exe"), archive::buildArchive(members, {}));
  const sfx::Outcome extracted = mkzantor({"extract", host("programs.exe"), host("out")});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
  for (const Case& c : cases) {
    struct stat status {};
    ASSERT_EQ(::stat(host("out/" + std::string(c.name)).c_str(), &status), 0) << c.name;
    // Only the owner's bit is tested, because what group and others get depends on the umask of
    // the test run.
    EXPECT_EQ((status.st_mode & S_IXUSR) != 0, c.executable) << c.name;
    EXPECT_EQ(status.st_mode & S_IWOTH, 0u) << c.name;  // the umask still applies
  }
}

TEST_F(ArchiveTool, ExtractStopsAtAFailedWrite) {
  // The second member has both a stored path and more than 4096 bytes, so a blocked folder and a
  // size limit each fail at it. The first, with 10 bytes, gets through, and the third tells
  // whether the run went on.
  sfx::writeSelfExtractor(host("three.exe"), archive::buildArchive({memberOf("FIRST.DAT", 10, 1),
                                                                    memberOf("SECOND.DAT", 9000, 2),
                                                                    memberOf("THIRD.DAT", 10, 3)},
                                                                   [] {
                                                                     archive::ArchiveRecords r;
                                                                     r.storedPaths = {{2, "SUB\\"}};
                                                                     return r;
                                                                   }()));
  sfx::writeHostFile(host("afile"), "a file, not a folder");
  std::filesystem::create_directories(host("tree"));
  // A plain file has the name of the folder that SECOND.DAT needs, so that folder cannot be made.
  sfx::writeHostFile(host("tree/SUB"), "a file where the folder SUB would go");
  struct Case {
    const char* title;
    std::string folder;
    std::string says;
    std::vector<std::string> extracted;  // what the folder holds afterwards, below it too
    long fileSizeLimit = -1;
  } cases[] = {
      {"the folder is a file", host("afile"), "cannot make", {}},
      {"the folder is an empty word, which is not the root folder", "", "an empty word", {}},
      {"a member's folder is a file",
       host("tree"),
       "cannot make " + host("tree/SUB") + ": ",
       {"FIRST.DAT", "SUB"}},
      {"the same, the folder given with its slash",
       host("tree") + "/",
       "cannot make " + host("tree/SUB") + ": ",
       {"FIRST.DAT", "SUB"}},
      {"a file size limit",
       host("limited"),
       "SECOND.DAT  write error: File too large",
       {"FIRST.DAT", "SUB/"},
       4096},
  };
  // The two rounds on tree share the folder, so the second finds FIRST.DAT already there. With no
  // input the question is answered no, and the run still goes on to the failure at SUB.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const sfx::Outcome outcome =
        mkzantor({"extract", host("three.exe"), c.folder}, "", c.fileSizeLimit);
    // A write that fails stops the run with 2, unlike a damaged or refused member, which gives 1
    // and lets the others follow.
    EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
    EXPECT_TRUE(contains(outcome.output + outcome.errors, c.says)) << outcome.output;
    EXPECT_FALSE(contains(outcome.output, "THIRD.DAT")) << outcome.output;
    // Rows with an empty list name no folder that could be walked: one is a plain file, the other
    // an empty word, and the iterator would throw on them.
    if (!c.extracted.empty()) {
      // Folders marked with "/"; a temporary file left anywhere would show.
      std::vector<std::string> held;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(c.folder)) {
        held.push_back(std::filesystem::relative(entry.path(), c.folder).string() +
                       (entry.is_directory() ? "/" : ""));
      }
      // The directory iterator promises no order, so the names are sorted before they are
      // compared.
      std::sort(held.begin(), held.end());
      EXPECT_EQ(held, c.extracted);
    }
  }
}

TEST_F(ArchiveTool, ReadingModesNameTheFileAndTheReason) {
  std::filesystem::create_directories(host("folder"));
  // The reasons are the system's own error texts, so both the wording and the path in front of
  // them are checked.
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{host("missing.exe"), "No such file or directory"},
               {host("folder"), "Is a directory"}};
  for (const char* mode : {"list", "test", "extract"}) {
    for (const auto& c : cases) {
      std::vector<std::string> arguments = {mode, c.path};
      // Extracting needs a target folder as well; without one the command line itself would be at
      // fault, not the file.
      if (std::string(mode) == "extract") arguments.push_back(host("out"));
      const sfx::Outcome outcome = mkzantor(arguments);
      EXPECT_EQ(outcome.exitCode, 2) << mode;
      EXPECT_TRUE(contains(outcome.errors, "cannot read " + c.path + ": " + c.reason))
          << mode << "\n"
          << outcome.errors;
    }
  }
}

TEST_F(ArchiveTool, EveryModeHasItsHelp) {
  for (const char* mode : {"list", "test", "extract", "disks", "create"}) {
    const sfx::Outcome help = mkzantor({mode, "--help"});
    EXPECT_EQ(help.exitCode, 0) << mode;
    // The word create is shown in brackets because it may be left out, as the tests above do when
    // they make an archive.
    EXPECT_TRUE(contains(help.output, std::string("Usage: mkzantor ") +
                                          (std::string(mode) == "create" ? "[create]" : mode)))
        << mode << "\n"
        << help.output;
  }
  const sfx::Outcome overview = mkzantor({"--help"});
  EXPECT_TRUE(contains(overview.output, "extract  extract the members"));
}

// Finding the archive in a file, in process.
TEST(FindContainer, KindsAndRefusals) {
  const Bytes archiveBytes = intactArchive();
  // A file of this kind is imitated by hand in 200 bytes. The 16 characters of the tag stand at
  // 40, so archiveStart follows at 56 as four bytes, low byte first, and the name at 60.
  Bytes ours(200, 0x55);
  const std::string tag = "#1ZANTOR-FIELDS#";
  std::copy(tag.begin(), tag.end(), ours.begin() + 40);
  const Bytes start = {200, 0, 0, 0};  // archiveStart 200
  std::copy(start.begin(), start.end(), ours.begin() + 56);
  std::copy_n("1ZANTOR.EXE", 11, ours.begin() + 60);
  Bytes unattached = ours;
  // 200 fits into the first of the four bytes, so clearing it makes archiveStart 0. That stands
  // for no archive attached, and it has to count although archive bytes follow at 200.
  unattached[56] = 0;
  archive::appendBytes(ours, archiveBytes);
  archive::appendBytes(unattached, archiveBytes);
  // Eleven bytes (one of them a member marker) between the load image and the archive.
  Bytes gapped = mzProgram(4, 0, {'g', 'a', 'p', 0x1A, 'b', 'y', 't', 'e', 's', '.', '\n'});
  // The gap is 11 bytes long, so the archive begins at 2048 + 11 = 2059. The marker in the gap
  // begins no valid header, and the search must go on behind it.
  archive::appendBytes(gapped, archiveBytes);
  Bytes cutImage = mzProgram(4, 0, archiveBytes);
  // The header still declares 4 pages, 2048 bytes, so the file now ends 48 bytes before its load
  // image does.
  cutImage.resize(2000);
  // Behind a gap: a member whose successor is neither a header nor the end marker.
  Bytes brokenChain = mzProgram(4, 0, {'x'});
  // The header found behind the gap is valid by itself. The case shows that one good header is not
  // enough: the chain of members has to lead to an end marker before the place counts as an
  // archive.
  archive::appendMember(brokenChain, memberOf("A.DAT", 300, 1));
  archive::appendBytes(brokenChain, {'n', 'o', 't', ' ', 'a', ' ', 'h', 'e', 'a', 'd', 'e', 'r'});
  // Worked starts: 5 pages with 17 bytes in the last give 2560 - 495 = 2065, and 2 pages with 511
  // give 1024 - 1 = 1023. Rows that are refused leave kind and start at zero, as these are
  // compared only when an archive is found.
  struct Case {
    const char* title;
    Bytes bytes;
    bool found;
    archiveScan::ContainerKind kind;
    uint32_t start;
    const char* reason;
  } cases[] = {
      {"bare", archiveBytes, true, archiveScan::ContainerKind::bareArchive, 0, ""},
      {"end marker only", {0x1A, 0x00}, true, archiveScan::ContainerKind::bareArchive, 0, ""},
      {"ours", ours, true, archiveScan::ContainerKind::selfExtractor, 200, ""},
      {"ours without archive", unattached, false, {}, 0, "no archive is attached"},
      {"MZ", mzProgram(5, 17, archiveBytes), true, archiveScan::ContainerKind::dosProgram, 2065,
       ""},
      {"MZ, full last page", mzProgram(4, 0, archiveBytes), true,
       archiveScan::ContainerKind::dosProgram, 2048, ""},
      {"MZ with nothing behind", mzProgram(4, 0, {}), false, {}, 0, "no archive behind"},
      {"MZ, 511 bytes in the last page", mzProgram(2, 511, archiveBytes), true,
       archiveScan::ContainerKind::dosProgram, 1023, ""},
      {"MZ, bytes between image and archive", gapped, true, archiveScan::ContainerKind::dosProgram,
       2048 + 11, ""},
      {"MZ, last page count above 511", mzProgram(2, 512, archiveBytes), false, {}, 0, "above 511"},
      {"MZ, image longer than the file", cutImage, false, {}, 0, "longer than the file"},
      {"MZ, a chain that breaks before the end marker",
       brokenChain,
       false,
       {},
       0,
       "no archive behind"},
      {"a header that fails the check", {0x1A, 12, 'A'}, false, {}, 0, "neither an archive"},
      {"text", sfx::textBytes("hello"), false, {}, 0, "neither an archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    archiveScan::Container container;
    std::string error;
    EXPECT_EQ(archiveScan::findContainer(c.bytes, &container, &error), c.found) << error;
    if (c.found) {
      EXPECT_EQ(container.kind, c.kind);
      EXPECT_EQ(container.archiveStart, c.start);
    } else {
      // On a refusal only the reason is looked at; what container then holds is not part of the
      // check.
      EXPECT_TRUE(contains(error, c.reason)) << error;
    }
  }
}

// In a child process: the temporary file in hand goes with the signal that ends the program,
// and the exit status still tells the signal; a released file and an ignored signal stay.
TEST(TemporaryFiles, RemovedByTheSignalThatEndsTheProgram) {
  const sfx::TempDrive drive;
  struct Case {
    int signalNumber;
    bool released;
    bool ignoredAtStart;
    bool fileStays;
  } cases[] = {
      {SIGTERM, false, false, false}, {SIGINT, false, false, false}, {SIGHUP, false, false, false},
      {SIGTERM, true, false, true},   {SIGHUP, false, true, true},
  };
  // The file is written again in each round, because the rounds before may have removed it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signalNumber) + (c.released ? " released" : "") +
                 (c.ignoredAtStart ? " ignored at start" : ""));
    const std::string path = drive.root + "/.mkzantor-held";
    sfx::writeHostFile(path, "part of a member");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not get back into the test framework, or the remaining tests would run twice.
    // It ends by the signal or by _exit, which also skips the parent's exit handlers.
    if (child == 0) {
      // The signal has to be ignored before the guard is set up, as it is for a program started
      // under nohup, since the guard must leave such a signal ignored.
      if (c.ignoredAtStart) std::signal(c.signalNumber, SIG_IGN);
      temporaryFiles::guardAgainstSignals();
      temporaryFiles::hold(path);
      // After the release the signal still ends the program, but the file is no longer its to
      // remove.
      if (c.released) temporaryFiles::release();
      // This returns only when the signal is ignored; the child then leaves with 0, which the
      // parent tells apart from death by the signal.
      std::raise(c.signalNumber);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.ignoredAtStart) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      // A handler that tidied up and then called exit would fail here: the process has to die of
      // the very signal it was sent, so that a shell sees the true cause.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << status;
    }
    EXPECT_EQ(std::filesystem::exists(path), c.fileStays);
  }
}

}  // namespace
