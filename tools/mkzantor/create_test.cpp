// mkzantor create and disks end to end: what a run refuses (leaving everything as it was), DOS
// names and short names, folders packed as trees, the DOS form, and the image it carries.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sfx_harness.h"

namespace {

using archive::Bytes;

// Runs the built mkzantor as a separate program on host files in a temporary drive and judges it
// by exit code, output, error text and the files left behind. The Create fixture supplies the
// drive, the runs and memberPaths, which reads an archive back through mkzantor's own JSON
// listing. Some tests go further and start the finished program, or extract it, to compare the
// members byte by byte with what went in. Within a test the runs build on each other: files made
// by one step are inputs, or the expected leftovers, of later ones.
bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// GoogleTest makes a new fixture object for each test, and with it a new drive, so the tests can
// use the same file names without meeting each other's files.
class Create : public testing::Test {
 protected:
  // fileSizeLimit as a shell's ulimit -f sets it (SIGXFSZ at its default).
  sfx::Outcome run(const std::string& program, std::vector<std::string> arguments,
                   long fileSizeLimit = -1) {
    // The drive's root is the working directory, which is why a test can name a host file plainly,
    // as in "a.txt=NUL", as well as by its full path through host().
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.workingDirectory = drive.root;
    r.fileSizeLimit = fileSizeLimit;
    r.fileSizeSignal = true;
    return sfx::runProgram(program, drive, r);
  }
  sfx::Outcome mkzantor(std::vector<std::string> arguments, long fileSizeLimit = -1) {
    return run(sfx::mkzantorPath(), std::move(arguments), fileSizeLimit);
  }
  // Stored path and name of every member, from the JSON listing ("PATH\NAME").
  std::vector<std::string> memberPaths(const std::string& archivePath) {
    // EXPECT and not ASSERT, here and in the other helpers that return a value: ASSERT leaves by a
    // plain return, which compiles in void functions alone.
    const sfx::Outcome listed = mkzantor({"list", "--json", archivePath});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<std::string> found;
    size_t at = 0;
    // Picks one string value out of a line of JSON without a parser. A key that is absent gives an
    // empty string, so a member without a stored path is listed by its bare name.
    auto field = [&](const std::string& line, const std::string& key) {
      const size_t from = line.find("\"" + key + "\":\"");
      if (from == std::string::npos) return std::string();
      // The 4 covers the two quotes around the key, the colon and the opening quote of the value:
      // for path, the text searched is 8 characters long. The value then runs to the next quote,
      // which is enough because a DOS name cannot hold one.
      const size_t start = from + key.size() + 4;
      std::string value = line.substr(start, line.find('"', start) - start);
      // JSON writes each backslash twice. One of the pair is erased and the search goes on behind
      // the other, so that a backslash just restored is not paired again with what follows.
      for (size_t i = value.find("\\\\"); i != std::string::npos; i = value.find("\\\\", i + 1))
        value.erase(i, 1);
      return value;
    };
    while (at < listed.output.size()) {
      // A last line without a newline gives npos here: substr then takes the rest, and at is set
      // to the size to end the loop.
      const size_t end = listed.output.find('\n', at);
      const std::string line = listed.output.substr(at, end - at);
      // The listing holds lines of other types too, which are passed over.
      if (contains(line, "\"type\":\"member\""))
        found.push_back(field(line, "path") + field(line, "name"));
      at = end == std::string::npos ? listed.output.size() : end + 1;
    }
    return found;
  }
  std::string host(const std::string& name) { return drive.root + "/" + name; }
  sfx::TempDrive drive;
};

TEST_F(Create, RefusesAndLeavesEverythingAsItWas) {
  sfx::writeHostFile(host("a.txt"), "a");
  sfx::writeHostFile(host("\xE4\xB8\xAD.txt"), "not on the page");
  // Written without any permissions, for the unreadable input at the end of the test.
  sfx::writeHostFile(host("secret.txt"), "secret", 0);
  std::filesystem::create_directories(host("tree"));
  sfx::writeHostFile(host("tree/b.txt"), "b");
  // Images for --image: one with two field blocks, one with none.
  sfx::writeHostFile(host("twice"), std::string("#1ZANTOR-FIELDS#") + std::string(17, '\0') +
                                        "#1ZANTOR-FIELDS#" + std::string(17, '\0'));
  sfx::writeHostFile(host("none"), "no fields here");
  {
    // One byte more than the 30,081,023 that the message names as the limit. truncate sets the
    // size without writing the content, so the file is quick to make.
    const std::string big = host("big.bin");
    sfx::writeHostFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 30081024), 0);
  }
  const std::string old = "an old archive that must survive";
  // The limit stands last with a default, so that a row can leave it out; one row sets it.
  struct Case {
    const char* title;
    std::vector<std::string> options;  // before the output
    std::string output;
    std::vector<std::string> members;
    int exitCode;
    std::vector<std::string> pieces;  // each must appear on standard error
    long fileSizeLimit = -1;
  };
  // Exit code 1 stands for files, names and images that cannot be used, 2 for a mistaken command
  // line. Where several words are wrong, a piece is expected for each, since one run has to tell
  // them together. "(member 10)" counts the words of that row from 1: readme.txt is the tenth and
  // in upper case equals the ninth.
  const std::vector<Case> cases = {
      {"no member file", {}, "out.exe", {}, 2, {"no member file given", "Usage: mkzantor"}},
      {"the output is an input", {}, "a.txt", {host("a.txt")}, 1, {"is also one of the files"}},
      {"the output lies in an input folder",
       {},
       "tree/b.txt",
       {host("tree")},
       1,
       {"is also one of the files"}},
      {"missing files, all told",
       {},
       "out.exe",
       {host("gone1"), host("gone2"), host("missing")},
       1,
       {"cannot read " + host("gone1") + ": No such file or directory",
        "cannot read " + host("gone2") + ": No such file or directory",
        "cannot read " + host("missing") + ": No such file or directory"}},
      {"bad names, all told, with the way out",
       {},
       "out.exe",
       {"a.txt=..\\UP.TXT", "a.txt=C:\\UP.TXT", "a.txt=A*B?.TXT", "a.txt=MY FILE.TXT",
        "a.txt=ABCDEFGHIJKL", "a.txt=A.B.C.D", "a.txt=NINECHARS.TXT", "a.txt=NUL",
        "a.txt=README.TXT", "a.txt=readme.txt", "\xE4\xB8\xAD.txt",
        [] {  // ten folders of 8 characters: a stored path of 90
          // Each folder adds 9 characters with its backslash, so ten make 90, over the limit of
          // 79; eight would make 72.
          std::string path = "a.txt=";
          for (int i = 0; i < 10; ++i) path += "ABCDEFGH\\";
          return path + "X.TXT";
        }(),
        "a.txt=THIRTEENCHARS"},
       1,
       {"..\\\" leads outside the target directory", "C:\\\" names a drive",
        "holds the character *", "holds a blank", "ABCDEFGHIJKL\" has more than 8",
        "has more than one dot", "NINECHARS.TXT\" has more than 8", "name of a DOS device",
        "(member 10): README.TXT is also the name of member 9", "code page 437 lacks",
        "longer than the 79 characters",
        "\"THIRTEENCHARS\" has more than 8 characters before the dot", "HOSTFILE=DOSNAME",
        "--short-names"}},
      {"too large",
       {},
       "out.exe",
       {host("big.bin")},
       1,
       {host("big.bin") + " is too large for the archive", "at most 30,081,023 bytes"}},
      {"a file size limit",
       {},
       "out.exe",
       {host("a.txt")},
       1,
       {"cannot write " + host("out.exe") + ": File too large"},
       4096},
      {"an image with two field blocks",
       {"--image", host("twice")},
       "out.exe",
       {host("a.txt")},
       1,
       {host("twice") + ": the image holds more than one field block"}},
      {"an image with no field block",
       {"--image", host("none")},
       "out.exe",
       {host("a.txt")},
       1,
       {host("none") + ": the image holds no field block"}},
      {"an own name too long",
       {"--own-name", "MUCHTOOLONG.EXE"},
       "out.exe",
       {host("a.txt")},
       2,
       {"--own-name must have 1 to 12 characters"}},
      {"a stored path for a member not there",
       {"--path", "3=X\\"},
       "out.exe",
       {host("a.txt")},
       2,
       {"--path names member 3, which is not there"}},
      {"an unknown method",
       {"--method", "7"},
       "out.exe",
       {host("a.txt")},
       2,
       {"--method takes auto, 2, 10 or 11"}},
      {"an unknown option", {"--frobnicate"}, "out.exe", {}, 2, {"unknown option --frobnicate"}},
  };
  // Each case where no file has the output's name (an output that is no input), where none may
  // appear, then over an old file of that name, which must survive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (const bool oldOutput : {false, true}) {
      SCOPED_TRACE(oldOutput ? "over an old output" : "no old output");
      if (oldOutput) {
        // Text that is no archive, so a run that wrote anything in its place would show in the
        // comparison below.
        sfx::writeHostFile(host("out.exe"), old);
      } else if (c.output == "out.exe") {
        std::filesystem::remove(host("out.exe"));
      } else {
        // An output that is itself an input exists from the start, so it runs in the second pass
        // alone. The second pass still writes out.exe first, which the folder listing below counts
        // on.
        continue;
      }
      std::vector<std::string> arguments = c.options;
      arguments.push_back(host(c.output));
      arguments.insert(arguments.end(), c.members.begin(), c.members.end());
      // Taken before the run, to compare both the existence and the bytes afterwards.
      const bool outputThere = sfx::hostFileExists(host(c.output));
      const Bytes before = outputThere ? sfx::readHostFile(host(c.output)) : Bytes();
      // The row with a limit lets the write fail partway. At its default action SIGXFSZ would kill
      // the process, so exit code 1 with a message shows that mkzantor turned it into an ordinary
      // write error.
      const sfx::Outcome outcome = mkzantor(arguments, c.fileSizeLimit);
      EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errors;
      for (const std::string& piece : c.pieces)
        EXPECT_TRUE(contains(outcome.errors, piece)) << piece << "\n" << outcome.errors;
      EXPECT_EQ(sfx::hostFileExists(host(c.output)), outputThere);
      if (outputThere) {
        EXPECT_EQ(sfx::readHostFile(host(c.output)), before);
      }
      // The whole folder is compared, not just the output, so a temporary file left behind by a
      // failed run would show up as an extra name. The names stand in byte order, which puts the
      // one beginning with \xE4 last.
      std::vector<std::string> expected = {"a.txt", "big.bin", "c",
                                           "none",  "out.exe", "secret.txt",
                                           "tree",  "twice",   "\xE4\xB8\xAD.txt"};
      if (!oldOutput) std::erase(expected, "out.exe");
      EXPECT_EQ(sfx::folderNames(drive.root), expected);
    }
  }
  // A folder in the output's place stays a folder; a symbolic link is written through.
  const sfx::Outcome intoFolder = mkzantor({host("tree"), host("a.txt")});
  EXPECT_EQ(intoFolder.exitCode, 1);
  EXPECT_TRUE(contains(intoFolder.errors, "cannot write " + host("tree") + ": Is a directory"))
      << intoFolder.errors;
  EXPECT_EQ(sfx::folderNames(host("tree")), std::vector<std::string>{"b.txt"});
  // The loop's last pass left the old text in out.exe. That out.exe can be listed afterwards
  // proves the archive went through the link into its target, and the link itself must still be a
  // link.
  std::filesystem::create_symlink(host("out.exe"), host("link.exe"));
  ASSERT_EQ(mkzantor({"-q", host("link.exe"), host("a.txt")}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(host("link.exe")));
  EXPECT_EQ(mkzantor({"list", host("out.exe")}).exitCode, 0);

  if (::geteuid() != 0) {  // root reads a file whatever its permissions
    const sfx::Outcome outcome = mkzantor({host("out.exe"), host("secret.txt")});
    EXPECT_TRUE(
        contains(outcome.errors, "cannot read " + host("secret.txt") + ": Permission denied"))
        << outcome.errors;
  }
}

// Packs the same tree twice: once whole with short names, once without them and with just the
// files whose names already fit.
TEST_F(Create, NamesAsDosHoldsThem) {
  // Each host file below t, and the stored path and name it gets without --short-names ("" for
  // a name refused) and with them (t given as the folder).
  struct Case {
    const char* hostPath;
    const char* plain;
    const char* shortened;
  };
  // A short name keeps up to six fitting characters, then ~ and a number: longfilename1 gives
  // LONGFI~1 and longfilename2, which clashes, LONGFI~2. A blank is dropped (MYFILE~1), a
  // character the code page lacks becomes _, and the extension is cut to three (.text to TEX).
  // Some literals are split in two because a hex escape takes in the hex digits behind it: \xBC
  // followed by "be" would be read as one number.
  const Case cases[] = {
      {"caf\xC3\xA9.txt", "CAF\xC3\x89.TXT", "CAF\xC3\x89.TXT"},
      {"\xC3\xBC"
       "ber.txt",
       "\xC3\x9C"
       "BER.TXT",
       "\xC3\x9C"
       "BER.TXT"},
      {"longfilename1.txt", "", "LONGFI~1.TXT"},
      {"longfilename2.txt", "", "LONGFI~2.TXT"},
      {"my file.txt", "", "MYFILE~1.TXT"},
      {"readme.txt", "README.TXT", "README.TXT"},
      {"\xE4\xB8\xAD.text", "", "_~1.TEX"},
      {"Long folder/a.txt", "", "LONGFO~1\\A.TXT"},
      {"sub/Deep/b.txt", "DEEP\\B.TXT", "SUB\\DEEP\\B.TXT"},  // plain: t/sub given
  };
  std::vector<std::string> plain;
  std::vector<std::string> shortened;
  for (const Case& c : cases) {
    std::filesystem::create_directories(
        std::filesystem::path(host("t/" + std::string(c.hostPath))).parent_path());
    sfx::writeHostFile(host("t/") + c.hostPath, c.hostPath);
    shortened.push_back(c.shortened);
    // plain stays in table order, because the second archive is made from words in that same order
    // and is compared unsorted. shortened is sorted on both sides instead, as the folder is walked
    // in its own order.
    if (*c.plain != '\0') plain.push_back(c.plain);
  }
  std::sort(shortened.begin(), shortened.end());
  const sfx::Outcome made = mkzantor({"--short-names", "-q", host("s.exe"), host("t")});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  std::vector<std::string> got = memberPaths(host("s.exe"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, shortened);

  // Without short names only the DOS names pass; the others are each told.
  const sfx::Outcome refused = mkzantor({host("p.exe"), host("t")});
  EXPECT_EQ(refused.exitCode, 1);
  for (const char* piece : {"longfilename1.txt", "longfilename2.txt", "my file.txt",
                            "\xE4\xB8\xAD.text", "the folder \"Long folder\" holds a blank"})
    EXPECT_TRUE(contains(refused.errors, piece)) << piece << "\n" << refused.errors;
  std::vector<std::string> arguments = {"-q", host("p.exe")};
  // Files directly in t go in as words of their own. The nested ones cannot, as a file given by
  // itself gets no stored path, so t/sub is added as a folder below. The path starts under the
  // folder given: DEEP\B.TXT, not SUB\DEEP\B.TXT.
  for (const Case& c : cases) {
    if (*c.plain != '\0' && !contains(c.hostPath, "/"))
      arguments.push_back(host("t/") + c.hostPath);
  }
  arguments.push_back(host("t/sub"));
  ASSERT_EQ(mkzantor(arguments).exitCode, 0);
  got = memberPaths(host("p.exe"));
  EXPECT_EQ(got, plain);
}

// Covers the whole way: folders become stored paths on packing, and the extractor's /P makes
// folders of them again.
TEST_F(Create, FolderTreeRebuiltByTheExtractor) {
  // The sizes add up to the total the summary must show: 5 + 5000 + 700 + 3000 = 8705 bytes.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"game/top.txt", sfx::textBytes("top\r\n")},
      {"game/sound/BOOM.VOC", sfx::patternBytes(5000, 3)},
      {"game/sound/deep/ECHO.VOC", sfx::patternBytes(700, 4)},
      {"game/data/LEVEL.DAT", Bytes(3000, 7)},
  };
  for (const auto& [path, data] : files) {
    std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
    sfx::writeHostFile(host(path), data);
  }
  // A folder without files yields no member and so no stored path. It is mentioned on standard
  // error, but the run still succeeds.
  std::filesystem::create_directories(host("game/empty/none"));
  const std::string program = drive.c + "/GAME.EXE";
  const sfx::Outcome made = mkzantor({program, host("game")});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_TRUE(contains(made.errors, "leaving out the folder " + host("game/empty/none")))
      << made.errors;
  EXPECT_TRUE(contains(made.output, program + ": 4 members, 8705 bytes in, ")) << made.output;
  // Not sorted, as the order itself is checked: the entries of a folder come in name order, data
  // before sound before top.txt, and SOUND's own BOOM.VOC before its folder deep.
  EXPECT_EQ(memberPaths(program), (std::vector<std::string>{"DATA\\LEVEL.DAT", "SOUND\\BOOM.VOC",
                                                            "SOUND\\DEEP\\ECHO.VOC", "TOP.TXT"}));

  sfx::Run r;
  // C:\OUT is found on the host as OUT below drive.c, where the results are read back.
  r.arguments = {"/P", "C:\\OUT"};
  r.workingDirectory = drive.c;
  const sfx::Outcome extracted = sfx::runProgram(program, drive, r);
  EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/TOP.TXT"), files[0].second);
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/SOUND/BOOM.VOC"), files[1].second);
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/SOUND/DEEP/ECHO.VOC"), files[2].second);
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/DATA/LEVEL.DAT"), files[3].second);

  // With -q not even the summary line may reach standard output.
  const sfx::Outcome quiet = mkzantor({"-q", host("q.exe"), host("game/data")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output, "");
}

// The MZ header's load image ends exactly where the archive begins.
uint32_t loadImageEnd(const Bytes& program) {
  // Both fields are 16 bits, low byte first: the bytes used in the last page, then the number of
  // 512-byte pages including that one. With 1 page and 100 bytes used, the end is 512 - 412 = 100.
  // A 0 in the first field means that the last page is full, so 2 pages then end at 1024.
  const uint32_t lastPage = program[2] | program[3] << 8;
  const uint32_t pages = program[4] | program[5] << 8;
  return pages * 512 - (lastPage != 0 ? 512 - lastPage : 0);
}

TEST_F(Create, DosFormAndDiskSets) {
  // 4000 + 5 bytes of text and 9000 of noise: the 13005 bytes the disks' summary must name.
  const Bytes text = sfx::textBytes(std::string(4000, 'x') + "end\r\n");
  const Bytes noise = sfx::patternBytes(9000, 8);
  std::filesystem::create_directories(host("files"));
  sfx::writeHostFile(host("files/TEXT.TXT"), text);
  sfx::writeHostFile(host("files/NOISE.BIN"), noise);
  const sfx::Outcome made =
      mkzantor({"--dos", "-q", host("dos.exe"), host("files/TEXT.TXT"), host("files/NOISE.BIN")});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const Bytes program = sfx::readHostFile(host("dos.exe"));
  // Ends the test before the header bytes and program[start] are indexed in a file too short for
  // them.
  ASSERT_GT(program.size(), 64u);
  EXPECT_EQ(program[0], 'M');
  EXPECT_EQ(program[1], 'Z');
  const uint32_t start = loadImageEnd(program);
  // The load image must end below 512 bytes, which shows that the small DOS program was used, and
  // the archive's first byte, 0x1A, must follow it at once.
  EXPECT_LT(start, 512u);  // a small program of our own
  EXPECT_EQ(program[start], 0x1A);
  const sfx::Outcome listed = mkzantor({"list", host("dos.exe")});
  EXPECT_TRUE(contains(listed.output,
                       "DOS self-extracting program, archive from byte " + std::to_string(start)))
      << listed.output;
  EXPECT_EQ(mkzantor({"test", host("dos.exe")}).exitCode, 0);
  ASSERT_EQ(mkzantor({"extract", host("dos.exe"), host("out")}).exitCode, 0);
  EXPECT_EQ(sfx::readHostFile(host("out/TEXT.TXT")), text);
  EXPECT_EQ(sfx::readHostFile(host("out/NOISE.BIN")), noise);
  // Bytes between the load image and the archive, as on one of the original disks.
  Bytes gapped(program.begin(), program.begin() + start);
  const std::string gap = "disk 3 of 3\r\n";
  gapped.insert(gapped.end(), gap.begin(), gap.end());
  gapped.insert(gapped.end(), program.begin() + start, program.end());
  sfx::writeHostFile(host("gapped.exe"), gapped);
  const sfx::Outcome gappedList = mkzantor({"list", host("gapped.exe")});
  EXPECT_TRUE(
      contains(gappedList.output, "archive from byte " + std::to_string(start + gap.size())))
      << gappedList.output;
  EXPECT_EQ(mkzantor({"test", host("gapped.exe")}).exitCode, 0);

  const sfx::Outcome disks = mkzantor({"disks", "--dos", host("files"), host("disks")});
  ASSERT_EQ(disks.exitCode, 0) << disks.errors;
  EXPECT_TRUE(contains(disks.output, "the three disks: 2 members, 13005 bytes in, "))
      << disks.output;
  // Each disk must hold a complete archive behind its own program, so that it passes the test by
  // itself.
  for (const char* disk : {"1ZANTOR.DAT", "2ZANTOR.DAT", "3ZANTOR.DAT"}) {
    const Bytes file = sfx::readHostFile(host("disks/") + disk);
    EXPECT_EQ(file[loadImageEnd(file)], 0x1A) << disk;
    EXPECT_EQ(mkzantor({"test", host("disks/") + disk}).exitCode, 0) << disk;
  }
}

// The complaints are worded as in create, but disks answers a bad name with exit code 2 where
// create gives 1, and the output folder must not have been made.
TEST_F(Create, DisksNameByTheSameRules) {
  std::filesystem::create_directories(host("game"));
  sfx::writeHostFile(host("game/my file.txt"), "blank");
  sfx::writeHostFile(host("game/longfilename.dat"), "long");
  sfx::writeHostFile(host("game/ok.txt"), "fine");
  const sfx::Outcome refused = mkzantor({"disks", "-q", host("game"), host("disks")});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(contains(refused.errors, "\"MY FILE.TXT\" holds a blank")) << refused.errors;
  EXPECT_TRUE(contains(refused.errors, "\"LONGFILENAME.DAT\" has more than 8")) << refused.errors;
  EXPECT_FALSE(std::filesystem::exists(host("disks")));
  ASSERT_EQ(mkzantor({"disks", "-q", "--short-names", host("game"), host("disks")}).exitCode, 0);
  std::vector<std::string> names;
  for (const char* disk : {"1ZANTOR.DAT", "2ZANTOR.DAT", "3ZANTOR.DAT"}) {
    // The names are pooled from the three disks and sorted, so the test does not depend on which
    // disk a member lands on. It still requires that no member is missing or comes twice.
    for (const std::string& name : memberPaths(host("disks/") + disk)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LONGFI~1.DAT", "MYFILE~1.TXT", "OK.TXT"}));
}

TEST_F(Create, ACopiedMkzantorCarriesItsImage) {
  std::filesystem::create_directories(host("elsewhere"));
  std::filesystem::copy_file(sfx::mkzantorPath(), host("elsewhere/mkzantor"));
  sfx::writeHostFile(host("a.txt"), "carried\r\n");
  const std::string program = drive.c + "/A.EXE";
  // Started from the copy's path, through run and not mkzantor, so the program under test stands
  // in a folder that holds no image file beside it.
  const sfx::Outcome made = run(host("elsewhere/mkzantor"), {program, host("a.txt")});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  sfx::Run r;
  r.arguments = {"C:\\OUT"};
  r.workingDirectory = drive.c;
  // Running the result proves that the carried image is usable, not merely present.
  EXPECT_EQ(sfx::runProgram(program, drive, r).exitCode, 0);
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/A.TXT"), sfx::textBytes("carried\r\n"));

  const sfx::Outcome other = mkzantor({"--image", host("nowhere"), host("b.exe"), host("a.txt")});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_TRUE(contains(other.errors,
                       "cannot read the image " + host("nowhere") + ": No such file or directory"))
      << other.errors;
  const sfx::Outcome version = mkzantor({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with start 0 can match at the very beginning alone, so this asks whether the output
  // starts with the text.
  EXPECT_EQ(version.output.rfind("mkzantor ", 0), 0u) << version.output;
}

// The members are packed on a pool of threads but come out in order: any number of jobs and
// the default give the same bytes, also for disks, and a failing file is told as with one job,
// the first one in order, with nothing written.
TEST_F(Create, EveryNumberOfJobsGivesTheSameBytes) {
  std::filesystem::create_directories(host("mix/sub"));
  std::string prose;
  // The changing number keeps the lines alike but not identical: 0, 919, 838 and so on. Fewer than
  // 9,000 lines fill the size, so the product stays far within an int.
  for (int i = 0; prose.size() < 300000; ++i)
    prose += "line " + std::to_string(i * 7919 % 1000) + " of the manual, said again\r\n";
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"mix/A.TXT", sfx::textBytes(prose)},        // above the sizes tried twice
      {"mix/B.BIN", sfx::patternBytes(70000, 3)},  // stored: nothing to gain
      {"mix/C.TXT", sfx::textBytes(prose.substr(0, 5000))},
      {"mix/EMPTY", {}},
      {"mix/RUNS.DAT", Bytes(40000, 0x90)},  // method 10's marker, in runs
      {"mix/sub/D.TXT", sfx::textBytes(prose.substr(1000, 20000))},
      {"mix/sub/E.BIN", sfx::patternBytes(3000, 9)},
  };
  for (const auto& [name, bytes] : files) sfx::writeHostFile(host(name), bytes);
  // Looks at the first option to tell the two modes apart, so options must not be empty. create
  // takes the output before the folder, disks the folder before the output.
  auto pack = [&](std::vector<std::string> options, const std::string& output) {
    const bool disks = options[0] == "disks";
    if (disks)
      options.insert(options.end(), {"-q", host("mix/sub"), host(output)});
    else
      options.insert(options.end(), {"-q", host(output), host("mix")});
    EXPECT_EQ(mkzantor(options).exitCode, 0) << output;
    if (!disks) return sfx::readHostFile(host(output));
    // The three disks are joined into one block of bytes, so one comparison covers both their
    // contents and how the members are spread over them.
    Bytes all;
    for (const char* disk : {"/1ZANTOR.DAT", "/2ZANTOR.DAT", "/3ZANTOR.DAT"}) {
      const Bytes file = sfx::readHostFile(host(output + disk));
      all.insert(all.end(), file.begin(), file.end());
    }
    return all;
  };
  // The reference for the runs below, which also try the ways to write the option: --jobs 4, -j3
  // and --jobs=2.
  const Bytes oneJob = pack({"-j", "1"}, "out.exe");
  EXPECT_EQ(pack({"--jobs", "4"}, "four.exe"), oneJob);
  EXPECT_EQ(pack({"-j3"}, "three.exe"), oneJob);
  // A second -q changes nothing; it stands in for an option, so that the number of jobs is the
  // default one.
  EXPECT_EQ(pack({"-q"}, "default.exe"), oneJob);
  EXPECT_EQ(pack({"--jobs=2", "--method", "11"}, "two11.exe"),
            pack({"-j", "1", "--method", "11"}, "one11.exe"));
  EXPECT_EQ(pack({"disks", "-j", "4"}, "disks4"), pack({"disks", "-j", "1"}, "disks1"));
  // add packs as create does: the same bytes for every number of jobs, at the level given.
  auto added = [&](const std::vector<std::string>& options, const std::string& output) {
    // The archive starts with C.TXT alone. Adding the folder mix then replaces that member and
    // appends the others, so both ways through add are covered.
    EXPECT_EQ(mkzantor({"-q", host(output), host("mix/C.TXT")}).exitCode, 0);
    std::vector<std::string> arguments = {"add", "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {host(output), host("mix")});
    EXPECT_EQ(mkzantor(arguments).exitCode, 0) << output;
    return sfx::readHostFile(host(output));
  };
  const Bytes addedOnOneJob = added({"-j", "1"}, "add1.exe");
  EXPECT_EQ(added({"--jobs", "4"}, "add4.exe"), addedOnOneJob);
  EXPECT_EQ(added({}, "addDefault.exe"), addedOnOneJob);
  const Bytes addedFastest = added({"-1", "-j3"}, "addFast.exe");
  EXPECT_EQ(added({"--level", "1", "-j", "1"}, "addLevel1.exe"), addedFastest);
  // Equal bytes for -1 and --level 1 would also come out if add ignored the level. That they
  // differ from the default level's shows it took effect.
  EXPECT_NE(addedFastest, addedOnOneJob);
  EXPECT_EQ(mkzantor({"test", host("addFast.exe")}).exitCode, 0);
  EXPECT_EQ(mkzantor({"add", "--level", "0", host("addFast.exe"), host("mix")}).exitCode, 2);
  ASSERT_EQ(mkzantor({"test", host("out.exe")}).exitCode, 0);
  // The lower levels, on a pool too, as the extractor's decoders read them.
  for (const std::vector<std::string>& level : std::vector<std::vector<std::string>>{
           {"--level", "1", "-j", "4"}, {"-3"}, {"-5", "-j2"}, {"--level=8"}}) {
    SCOPED_TRACE(level[0]);
    // The bytes are not compared here, as each level may give others; what counts is that the
    // members decode with the right checksum.
    pack(level, "level.exe");
    EXPECT_EQ(mkzantor({"test", host("level.exe")}).exitCode, 0);
  }
  EXPECT_EQ(mkzantor({"--level", "0", host("level.exe"), host("mix")}).exitCode, 2);
  ASSERT_EQ(mkzantor({"extract", host("out.exe"), host("back")}).exitCode, 0);
  for (const auto& [name, bytes] : files) {
    // For mix/sub/D.TXT this gives D.TXT below back/SUB/: the folder given, mix, is not part of
    // the stored path, while sub is, in upper case.
    const std::string dosName = name.substr(name.rfind('/') + 1);
    const std::string below = name.find("/sub/") != std::string::npos ? "back/SUB/" : "back/";
    EXPECT_EQ(sfx::readHostFile(host(below + dosName)), bytes) << name;
  }

  // Two files too large for the archive among the others: the first of them is told, alike.
  for (const char* big : {"mix/BIG1.BIN", "mix/sub/BIG2.BIN"}) {
    // Made after the good runs, since from here on packing mix fails.
    sfx::writeHostFile(host(big), "");
    ASSERT_EQ(::truncate(host(big).c_str(), 30081024), 0);
  }
  // A file whose stat is fine but whose read fails (in the middle of the others) likewise.
  struct Failure {
    std::vector<std::string> members;
    std::string told;
  };
  // In the second row the read error must win although the too large files are there as well,
  // because /proc/self/mem stands before mix. Reading it from the start fails, as nothing is
  // mapped at address 0. C.TXT is renamed to FIRST.TXT so that it does not clash with the C.TXT in
  // mix, which would end the run earlier with another message.
  const std::vector<Failure> failures = {
      {{host("mix")}, host("mix/BIG1.BIN") + " is too large for the archive: 30081024 bytes"},
      {{host("mix/C.TXT") + "=FIRST.TXT", "/proc/self/mem=MEM.BIN", host("mix")},
       "cannot read /proc/self/mem: Input/output error"},
  };
  for (const Failure& failure : failures) {
    std::string told;
    for (const char* jobs : {"1", "4", "15"}) {
      SCOPED_TRACE(failure.told + ", jobs " + jobs);
      std::vector<std::string> arguments = {"-j", jobs, host("failed.exe")};
      arguments.insert(arguments.end(), failure.members.begin(), failure.members.end());
      const sfx::Outcome failed = mkzantor(arguments);
      EXPECT_EQ(failed.exitCode, 1);
      EXPECT_TRUE(contains(failed.errors, failure.told)) << failed.errors;
      // The run with one job sets the reference; with 4 and 15 jobs the whole error text must be
      // the same, so a second failure met by another thread may not be added.
      if (told.empty()) told = failed.errors;
      EXPECT_EQ(failed.errors, told);
      EXPECT_EQ(failed.output, "");
      EXPECT_FALSE(std::filesystem::exists(host("failed.exe")));
    }
  }
  // 0 and 1025 lie just outside the range. The word -3 is taken as the value of --jobs, since an
  // option that needs a value takes the next word even if it starts with a dash.
  for (const char* wrong : {"0", "x", "-3", "1025"}) {
    const sfx::Outcome refused = mkzantor({"--jobs", wrong, host("failed.exe"), host("mix")});
    EXPECT_EQ(refused.exitCode, 2) << wrong;
    EXPECT_TRUE(contains(refused.errors, "--jobs takes a number from 1 to 1024")) << wrong;
  }
}

// On a terminal a member that takes more than a moment (any of a megabyte or more) shows a
// progress line, cleared before the summary; through a pipe only the summary comes.
TEST_F(Create, ProgressLineOnATerminalOnly) {
  // 1 << 20 is 1048576 bytes, the size in the summary and enough for the progress line to appear.
  sfx::writeHostFile(host("big.bin"), sfx::patternBytes(1 << 20, 5));
  const std::string output = host("big.exe");
  int master = -1;
  // The child gets a new terminal as its standard input, output and error, so isatty holds in
  // mkzantor. The parent reads what is shown through master.
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string program = sfx::mkzantorPath();
    execl(program.c_str(), program.c_str(), "--method", "2", output.c_str(),
          host("big.bin").c_str(), static_cast<char*>(nullptr));
    // Reached just when execl fails. _exit leaves without running the exit handlers the child
    // inherited from the test program, and the code makes the check of the status fail.
    _exit(121);
  }
  std::string shown;
  char buffer[4096];
  // Read to the end before waitpid: a child whose terminal buffer is full would wait for a reader
  // while the parent waits for the child. Once the child has gone, read gives 0 or, on Linux, an
  // error, and either ends the loop.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<size_t>(got));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  const std::string summary = output + ": 1 member, 1048576 bytes in, ";
  // A carriage return and the escape for erasing the line come before the progress text and again
  // after it, so the summary starts on an empty line. With method 2 the one line expected in
  // between is the one at 0%.
  EXPECT_TRUE(contains(shown, "\r\033[KPacking 1 of 1: BIG.BIN (0%)\r\033[K" + summary)) << shown;

  const sfx::Outcome piped = mkzantor({"--method", "2", output, host("big.bin")});
  // The summary must be the very first output, with no erase sequence before it.
  EXPECT_EQ(piped.output.rfind(summary, 0), 0u) << piped.output;
  EXPECT_FALSE(contains(piped.output, "Packing")) << piped.output;
}

}  // namespace
