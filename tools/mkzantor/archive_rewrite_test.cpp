// mkzantor add and delete end to end, over the three containers: what the changed archive
// holds, that the members left alone keep their bytes, that the result still extracts with the
// extractor (1ZANTOR itself, doscmd's built-in one for the DOS form), and that every refusal
// and failure leaves the old file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_scan.h"
#include "sfx_harness.h"

namespace {

using archive::Bytes;

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// doscmd lies beside mkzantor in the build's bin/.
std::string doscmdPath() {
  return std::filesystem::path(sfx::mkzantorPath()).parent_path().string() + "/doscmd";
}

archiveScan::ArchiveListing listingOf(const std::string& path) {
  archiveScan::ArchiveListing listing;
  std::string error;
  EXPECT_TRUE(archiveScan::listArchive(path, &listing, &error)) << error;
  return listing;
}

std::string labelOf(const archiveScan::MemberEntry& m) { return m.storedPath + m.name; }

// Each member's header and packed data as they stand in the file, by stored path and name.
std::map<std::string, Bytes> memberBytes(const std::string& path) {
  const archiveScan::ArchiveListing listing = listingOf(path);
  const Bytes file = sfx::readHostFile(path);
  std::map<std::string, Bytes> found;
  for (const archiveScan::MemberEntry& m : listing.members) {
    found[labelOf(m)] =
        Bytes(file.begin() + m.headerOffset, file.begin() + m.dataOffset + m.compressedSize);
  }
  return found;
}

enum class Kind { selfExtractor, dosProgram, bareArchive };

class Rewrite : public testing::Test {
 protected:
  sfx::Outcome mkzantor(std::vector<std::string> arguments, long fileSizeLimit = -1) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.workingDirectory = drive.root;
    r.fileSizeLimit = fileSizeLimit;
    r.fileSizeSignal = true;
    return sfx::runProgram(sfx::mkzantorPath(), drive, r);
  }
  std::string host(const std::string& name) { return drive.root + "/" + name; }

  // Five members: a text with a comment, two sounds in SOUND\ (the second named in lower case,
  // as other tools may have written it, and with a comment of its own), a program that the
  // encoders pack, and a name without an extension; an archive comment in front.
  void makeArchive(Kind kind, const std::string& path) {
    sfx::writeHostFile(host("readme.txt"), readme);
    sfx::writeHostFile(host("boom.voc"), boom);
    sfx::writeHostFile(host("zap.voc"), zap);
    sfx::writeHostFile(host("game.exe"), game);
    sfx::writeHostFile(host("notes"), notes);
    std::vector<std::string> arguments = {"create",           "-q",
                                          "--comment",        "Disk 1 of 3",
                                          "--member-comment", "1=Read me first",
                                          "--member-comment", "3=Zap!"};
    if (kind == Kind::dosProgram) arguments.push_back("--dos");
    const std::string made = host("made.exe");
    arguments.insert(arguments.end(),
                     {made, host("readme.txt"), host("boom.voc") + "=SOUND\\BOOM.VOC",
                      host("zap.voc") + "=SOUND\\ZAP.VOC", host("game.exe"), host("notes")});
    const sfx::Outcome created = mkzantor(arguments);
    ASSERT_EQ(created.exitCode, 0) << created.errors;
    Bytes file = sfx::readHostFile(made);
    const archiveScan::ArchiveListing listing = listingOf(made);
    ASSERT_EQ(listing.members.size(), 5u);
    // The name field of ZAP.VOC in lower case: names are not covered by the CRC.
    const uint32_t zapName = listing.members[2].headerOffset + 2;
    for (uint32_t i = zapName; file[i] != 0; ++i)
      file[i] = static_cast<uint8_t>(std::tolower(file[i]));
    if (kind == Kind::bareArchive)
      file.erase(file.begin(), file.begin() + listing.container.archiveStart);
    sfx::writeHostFile(path, file, 0750);
  }

  // Extracts the changed archive with the extractor its container is made for (mkzantor's own
  // for a bare archive) and answers the files it wrote, by their paths below the folder.
  std::map<std::string, Bytes> extracted(Kind kind, const std::string& path) {
    std::filesystem::remove_all(drive.c + "/OUT");
    sfx::Run r;
    r.workingDirectory = drive.c;
    sfx::Outcome outcome;
    if (kind == Kind::selfExtractor) {
      r.arguments = {"/N", "/W", "/P", "C:\\OUT"};
      outcome = sfx::runProgram(path, drive, r);
    } else if (kind == Kind::dosProgram) {
      std::filesystem::copy_file(path, drive.c + "/CHANGED.EXE",
                                 std::filesystem::copy_options::overwrite_existing);
      r.arguments = {"/C", "CHANGED.EXE /N /W /P C:\\OUT"};
      outcome = sfx::runProgram(doscmdPath(), drive, r);
    } else {
      outcome = mkzantor({"extract", path, drive.c + "/OUT"});
    }
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output << outcome.errors;
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.c + "/OUT")) {
      if (!entry.is_regular_file()) continue;
      std::string name = std::filesystem::relative(entry.path(), drive.c + "/OUT").string();
      for (char& c : name) {
        if (c == '/') c = '\\';
      }
      files[name] = sfx::readHostFile(entry.path().string());
    }
    return files;
  }

  sfx::TempDrive drive;
  const Bytes readme = sfx::textBytes("Read this first.\r\n");
  const Bytes boom = sfx::patternBytes(3000, 1);
  const Bytes zap = sfx::patternBytes(2000, 2);
  const Bytes game = sfx::textBytes(std::string(6000, 'g') + "the end\r\n");
  const Bytes notes = sfx::textBytes("notes\r\n");
};

TEST_F(Rewrite, AddReplaceAndDeleteOverEveryContainer) {
  const Bytes extra = sfx::patternBytes(1500, 3);
  const Bytes newZap = sfx::textBytes(std::string(800, 'z') + "\r\n");
  sfx::writeHostFile(host("extra.dat"), extra);
  sfx::writeHostFile(host("newzap"), newZap);
  struct Case {
    const char* title;
    std::vector<std::string> arguments;  // ARCHIVE stands for the archive's path
    std::vector<std::string> changes;    // the lines in front of the summary
    std::vector<std::string> members;    // stored path and name, in order
    std::map<std::string, std::vector<std::string>> comments;  // by member
    std::map<std::string, Bytes> contents;
  };
  const std::map<std::string, Bytes> original = {{"README.TXT", readme},
                                                 {"SOUND\\BOOM.VOC", boom},
                                                 {"SOUND\\zap.voc", zap},
                                                 {"GAME.EXE", game},
                                                 {"NOTES", notes}};
  auto with = [&](const std::vector<std::pair<std::string, Bytes>>& changed,
                  const std::vector<std::string>& removed) {
    std::map<std::string, Bytes> contents = original;
    for (const std::string& name : removed) contents.erase(name);
    for (const auto& [name, bytes] : changed) contents[name] = bytes;
    return contents;
  };
  const std::vector<Case> cases = {
      {"a new member, with a stored path and a comment",
       {"add", "--member-comment", "1=New", "ARCHIVE", host("extra.dat") + "=DATA\\EXTRA.DAT"},
       {"added DATA\\EXTRA.DAT"},
       {"README.TXT", "SOUND\\BOOM.VOC", "SOUND\\zap.voc", "GAME.EXE", "NOTES", "DATA\\EXTRA.DAT"},
       {{"README.TXT", {"Read me first"}},
        {"SOUND\\zap.voc", {"Zap!"}},
        {"DATA\\EXTRA.DAT", {"New"}}},
       with({{"DATA\\EXTRA.DAT", extra}}, {})},
      {"a member replaced in its place, the name in another case, its comment kept",
       {"add", "--method", "10", "ARCHIVE", host("newzap") + "=Sound\\Zap.Voc"},
       {"replaced SOUND\\zap.voc"},
       {"README.TXT", "SOUND\\BOOM.VOC", "SOUND\\ZAP.VOC", "GAME.EXE", "NOTES"},
       {{"README.TXT", {"Read me first"}}, {"SOUND\\ZAP.VOC", {"Zap!"}}},
       with({{"SOUND\\ZAP.VOC", newZap}}, {"SOUND\\zap.voc"})},
      {"deleted by a pattern with a stored path",
       {"delete", "ARCHIVE", "sound\\*.voc"},
       {"deleted SOUND\\BOOM.VOC", "deleted SOUND\\zap.voc"},
       {"README.TXT", "GAME.EXE", "NOTES"},
       {{"README.TXT", {"Read me first"}}},
       with({}, {"SOUND\\BOOM.VOC", "SOUND\\zap.voc"})},
      {"deleted by a pattern of a name alone, the comments of the rest renumbered",
       {"delete", "ARCHIVE", "?eadme.*", "b*.voc"},
       {"deleted README.TXT", "deleted SOUND\\BOOM.VOC"},
       {"SOUND\\zap.voc", "GAME.EXE", "NOTES"},
       {{"SOUND\\zap.voc", {"Zap!"}}},
       with({}, {"README.TXT", "SOUND\\BOOM.VOC"})},
  };
  for (const Kind kind : {Kind::selfExtractor, Kind::dosProgram, Kind::bareArchive}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.title) + ", container " + std::to_string(static_cast<int>(kind)));
      const std::string path = host(kind == Kind::bareArchive ? "archive.dat" : "archive.exe");
      makeArchive(kind, path);
      const Bytes before = sfx::readHostFile(path);
      const archiveScan::ArchiveListing old = listingOf(path);
      const std::map<std::string, Bytes> oldBytes = memberBytes(path);

      std::vector<std::string> arguments = c.arguments;
      for (std::string& word : arguments) {
        if (word == "ARCHIVE") word = path;
      }
      const sfx::Outcome changed = mkzantor(arguments);
      ASSERT_EQ(changed.exitCode, 0) << changed.errors;
      std::string expected;
      for (const std::string& line : c.changes) expected += line + "\n";
      EXPECT_EQ(changed.output.substr(0, expected.size()), expected) << changed.output;
      EXPECT_TRUE(contains(changed.output.substr(expected.size()),
                           path + ": " + std::to_string(c.members.size()) + " members, "))
          << changed.output;

      const archiveScan::ArchiveListing now = listingOf(path);
      std::vector<std::string> members;
      for (const archiveScan::MemberEntry& m : now.members) {
        members.push_back(labelOf(m));
        const auto comments = c.comments.find(labelOf(m));
        EXPECT_EQ(m.comments,
                  comments == c.comments.end() ? std::vector<std::string>{} : comments->second)
            << labelOf(m);
      }
      EXPECT_EQ(members, c.members);
      EXPECT_EQ(now.comments, std::vector<std::string>{"Disk 1 of 3"});
      // What stands in front of the archive is untouched, so archiveStart still holds.
      EXPECT_EQ(now.container.kind, old.container.kind);
      EXPECT_EQ(now.container.archiveStart, old.container.archiveStart);
      const Bytes after = sfx::readHostFile(path);
      EXPECT_TRUE(
          std::equal(before.begin(), before.begin() + old.container.archiveStart, after.begin()));
      // Every member the run did not name keeps its header and packed data byte for byte.
      const std::map<std::string, Bytes> newBytes = memberBytes(path);
      for (const auto& [label, bytes] : newBytes) {
        const auto untouched = original.find(label);
        if (untouched != original.end() && c.contents.at(label) == untouched->second) {
          EXPECT_EQ(bytes, oldBytes.at(label)) << label;
        }
      }
      struct stat status {};
      ASSERT_EQ(stat(path.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0750u);

      const sfx::Outcome tested = mkzantor({"test", path});
      EXPECT_EQ(tested.exitCode, 0) << tested.output;
      EXPECT_EQ(extracted(kind, path), c.contents);
      EXPECT_EQ(sfx::folderNames(drive.root),
                (std::vector<std::string>{kind == Kind::bareArchive ? "archive.dat" : "archive.exe",
                                          "boom.voc", "c", "extra.dat", "game.exe", "made.exe",
                                          "newzap", "notes", "readme.txt", "zap.voc"}));
      std::filesystem::remove(path);
    }
  }
}

TEST_F(Rewrite, RefusalsLeaveTheArchiveAsItWas) {
  const std::string path = host("archive.exe");
  makeArchive(Kind::selfExtractor, path);
  const Bytes intact = sfx::readHostFile(path);
  const archiveScan::ArchiveListing listing = listingOf(path);
  const archiveScan::MemberEntry& boomEntry = listing.members[1];
  sfx::writeHostFile(host("new.txt"), "new");
  std::filesystem::create_directory(host("b"));
  sfx::writeHostFile(host("b/NEW.TXT"), "another");

  // Damaged copies: a flipped data byte of the stored BOOM.VOC (its CRC no longer matches),
  // garbage in front of the last member, and the file cut inside GAME.EXE's data.
  Bytes badCrc = intact;
  badCrc[boomEntry.dataOffset + 10] ^= 0x55;
  Bytes garbage = intact;
  const std::string junk = "junk bytes";
  garbage.insert(garbage.begin() + listing.members[4].headerOffset, junk.begin(), junk.end());
  const Bytes cut(intact.begin(), intact.begin() + listing.members[3].dataOffset + 5);

  struct Case {
    const char* title;
    Bytes file;  // empty: the archive as made
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> pieces;  // each on standard error
    long fileSizeLimit = -1;
  };
  const std::vector<Case> cases = {
      {"a pattern that matches nothing",
       {},
       {"delete", path, "*.voc", "NOSUCH.TXT"},
       1,
       {"no member of " + path + " matches NOSUCH.TXT", "was left as it was"}},
      {"a pattern without a dot, told how DEL reads it",
       {},
       {"delete", path, "SOUND\\B*"},
       1,
       {"matches SOUND\\B*", "*.* matches every name"}},
      {"every member", {}, {"delete", path, "*.*"}, 1, {"match every member", "no members"}},
      {"two files for one place",
       {},
       {"add", "--path", "3=SUB\\", path, host("new.txt") + "=SUB\\NEW.TXT", host("readme.txt"),
        host("b/NEW.TXT")},
       1,
       {host("b/NEW.TXT") + " and " + host("new.txt") + "=SUB\\NEW.TXT would both be SUB\\NEW.TXT",
        "nothing was changed"}},
      {"a kept member whose CRC does not match",
       badCrc,
       {"add", path, host("new.txt")},
       1,
       {"the archive is damaged", "member 2 SOUND\\BOOM.VOC: CRC mismatch"}},
      {"garbage between members",
       garbage,
       {"delete", path, "NOTES"},
       1,
       {"the archive is damaged", "Skipped 10 bytes."}},
      {"a file cut short",
       cut,
       {"delete", path, "README.TXT"},
       1,
       {"the archive is damaged", "data cut short"}},
      {"no archive of this format",
       sfx::textBytes("just some text, long enough to be searched for a field block"),
       {"add", path, host("new.txt")},
       2,
       {path + ": neither an archive nor a self-extracting file"}},
      {"a write that fails (a file size limit)",
       {},
       {"add", path, host("new.txt")},
       1,
       {"cannot write " + path + ": File too large"},
       static_cast<long>(intact.size()) - 1000},
      {"a file to add that cannot be read",
       {},
       {"add", path, host("gone.txt")},
       1,
       {"cannot read " + host("gone.txt")}},
      {"the archive added into itself", {}, {"add", path, path + "=SELF.EXE"}, 1, {"also one of"}},
      {"no file to add", {}, {"add", path}, 2, {"Usage: mkzantor add"}},
      {"no pattern", {}, {"delete", path}, 2, {"Usage: mkzantor delete"}},
      {"an unknown option", {}, {"delete", "--frob", path, "*.*"}, 2, {"unknown option --frob"}},
      {"a --path of a file not given",
       {},
       {"add", "--path", "2=SUB\\", path, host("new.txt")},
       2,
       {"--path names file 2 of 1 given"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes& file = c.file.empty() ? intact : c.file;
    sfx::writeHostFile(path, file, 0755);
    const sfx::Outcome outcome = mkzantor(c.arguments, c.fileSizeLimit);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errors;
    for (const std::string& piece : c.pieces)
      EXPECT_TRUE(contains(outcome.errors, piece)) << piece << "\n" << outcome.errors;
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(sfx::readHostFile(path), file);
    EXPECT_EQ(sfx::folderNames(drive.root),
              (std::vector<std::string>{"archive.exe", "b", "boom.voc", "c", "game.exe", "made.exe",
                                        "new.txt", "notes", "readme.txt", "zap.voc"}));
  }

  // A damaged member may still be deleted: that is how the rest is saved.
  sfx::writeHostFile(path, badCrc, 0755);
  const sfx::Outcome saved = mkzantor({"delete", "-q", path, "SOUND\\BOOM.VOC"});
  EXPECT_EQ(saved.exitCode, 0) << saved.errors;
  EXPECT_EQ(saved.output, "");
  EXPECT_EQ(mkzantor({"test", path}).exitCode, 0);
  EXPECT_EQ(listingOf(path).members.size(), 4u);
}

// The trailer list as other tools may have written it: the archive's own stored path, a record
// of a type the extractor passes over, a record for a member that is not there, and bytes
// behind the list's end. Deleting the first member renumbers the records of the others and
// drops those of the member deleted and of no member; everything else stays as it was.
TEST_F(Rewrite, TrailerRecordsKeptByteForByte) {
  const std::vector<archive::Member> members = {
      sfx::storedMember("ONE.TXT", sfx::textBytes("1")),
      sfx::storedMember("TWO.TXT", sfx::textBytes("22")),
      sfx::storedMember("THREE.TXT", sfx::textBytes("333"))};
  auto trailer = [](const std::vector<std::pair<uint16_t, uint16_t>>& numbers) {
    // numbers: {member, that member's number in the list}; 0 the archive's own.
    Bytes list;
    archive::appendRecord(list, archive::recordComment, 0, "Archive");
    archive::appendRecord(list, archive::recordStoredPath, 0, "ROOT\\");
    for (const auto& [member, number] : numbers) {
      archive::appendRecord(list, archive::recordComment, number,
                            "comment of " + std::to_string(member));
      archive::appendRecord(list, 7, number, "kept as it is");
      archive::appendRecord(list, archive::recordStoredPath, number, member == 3 ? "SUB\\" : "");
    }
    return list;
  };
  Bytes body;
  for (const archive::Member& m : members) archive::appendMember(body, m);
  archive::appendEndMarker(body);
  Bytes old = body;
  archive::appendBytes(old, trailer({{1, 1}, {2, 2}, {3, 3}}));
  archive::appendRecord(old, archive::recordComment, 9, "for no member");
  archive::appendListEnd(old);
  archive::appendText(old, "tail");
  const std::string path = host("odd.dat");
  sfx::writeHostFile(path, old);
  ASSERT_EQ(mkzantor({"test", path}).exitCode, 0);

  const sfx::Outcome deleted = mkzantor({"delete", "-q", path, "ONE.TXT"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.errors;
  Bytes expected;
  archive::appendMember(expected, members[1]);
  archive::appendMember(expected, members[2]);
  archive::appendEndMarker(expected);
  archive::appendBytes(expected, trailer({{2, 1}, {3, 2}}));
  archive::appendListEnd(expected);
  archive::appendText(expected, "tail");
  EXPECT_EQ(sfx::readHostFile(path), expected);
  const archiveScan::ArchiveListing listing = listingOf(path);
  ASSERT_EQ(listing.members.size(), 2u);
  EXPECT_EQ(listing.members[1].storedPath, "SUB\\");
  EXPECT_EQ(listing.members[1].comments, std::vector<std::string>{"comment of 3"});

  // Records out of member order hide the rest of the list from the extractor: refused.
  Bytes unordered = body;
  archive::appendBytes(unordered, trailer({{2, 2}, {1, 1}}));
  archive::appendListEnd(unordered);
  sfx::writeHostFile(path, unordered);
  const sfx::Outcome refused = mkzantor({"delete", path, "TWO.TXT"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(
      contains(refused.errors, "the trailer records of member 1 stand behind those of member 2"))
      << refused.errors;
  EXPECT_EQ(sfx::readHostFile(path), unordered);
}

TEST_F(Rewrite, HelpAndTheModeList) {
  for (const char* mode : {"add", "delete"}) {
    const sfx::Outcome help = mkzantor({mode, "--help"});
    EXPECT_EQ(help.exitCode, 0) << mode;
    EXPECT_TRUE(contains(help.output, std::string("Usage: mkzantor ") + mode)) << help.output;
  }
  const sfx::Outcome overview = mkzantor({"--help"});
  EXPECT_TRUE(contains(overview.output, "  add      add files to an archive"));
  EXPECT_TRUE(contains(overview.output, "  delete   delete an archive's members"));
}

}  // namespace
