// mkzantor disks: the installer's three disks from the files of a folder.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "archive_writer.h"
#include "command_line.h"
#include "floppy_image.h"
#include "member_packing.h"
#include "mode_options.h"

namespace commands {

namespace {

const char disksHelp[] =
    "Usage: mkzantor disks [OPTIONS] FOLDER OUTDIR\n"
    "Makes the installer's three disks 1ZANTOR.DAT, 2ZANTOR.DAT and 3ZANTOR.DAT in OUTDIR\n"
    "from the regular files directly in FOLDER (in name order; sub-folders are not taken,\n"
    "as the installer extracts without stored paths). Each disk is a self-extracting file.\n"
    "Member names are the files' names in DOS's upper case, each a DOS name (1 to 8\n"
    "characters, an optional dot and 1 to 3 more).\n"
    "\n"
    "  --disk-size SIZE       fill each disk up to SIZE bytes (suffix K or M for 1024 and\n"
    "                         1048576) before the next; the default splits the packed data\n"
    "                         evenly over the three disks\n"
    "  --method auto|2|10|11  how every member is stored (default auto: the smallest)\n"
    "  --level N, -1 ... -9   how hard the encoders try, 1 the fastest, 9 the smallest\n"
    "                         (default 9); auto below level 4 leaves method 10 untried\n"
    "  -j, --jobs N           pack N members at once (default: the cores this process\n"
    "                         may use); the disks are the same for every N\n"
    "  --short-names          names that are no DOS names get the short names DOS gives them\n"
    "  --image PATH           another bare extractor image (default: the one built with\n"
    "                         this mkzantor)\n"
    "  --dos                  DOS-form disks: a small DOS program of our own in place of the\n"
    "                         image, the archive behind its load image\n"
    "  --disk-images          write the disks as 1.44 MB floppy images DISK1.IMG, DISK2.IMG\n"
    "                         and DISK3.IMG instead (FAT12 as DOS formats them, labelled\n"
    "                         DISK1 to DISK3), each holding its ?ZANTOR.DAT dated as its\n"
    "                         newest member; --disk-size is then at most 1457664 bytes\n"
    "  -q, --quiet            no progress line, no line per disk and no summary\n"
    "  -V, --version          the version of mkzantor\n"
    "  --help                 this text\n"
    "\n"
    "Exit code: 0 the disks written; 2 a file cannot be read, named or packed, the disks\n"
    "cannot be written, or a mistaken command line.\n";

using namespace modeOptions;

// Options with a letter use that letter as their code, the others a constant from modeOptions. The
// digits -1 to -9 have no row here, as they exist only in the short option string.
const option disksOptions[] = {
    {"disk-size", required_argument, nullptr, optionDiskSize},
    {"method", required_argument, nullptr, optionMethod},
    {"image", required_argument, nullptr, optionImage},
    {"dos", no_argument, nullptr, optionDos},
    {"short-names", no_argument, nullptr, optionShortNames},
    {"disk-images", no_argument, nullptr, optionDiskImages},
    {"level", required_argument, nullptr, optionLevel},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Reads a decimal number with at most one suffix letter. "1440K" gives 1440 with end on the K, so
// the unit is 1024 and the size 1474560; "1440KB" is refused, because end then stands on the B and
// not on the closing zero. *size is set only on success.
bool parseDiskSize(const std::string& value, uint64_t* size) {
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
  uint64_t unit = 1;
  if (*end == 'K' || *end == 'k')
    unit = 1024, ++end;
  else if (*end == 'M' || *end == 'm')
    unit = 1048576, ++end;
  // Zero is refused because a diskSize of 0 means that no size was given; the same test catches a
  // lone "K", where end has moved past the letter though no digit was read. The minus sign needs
  // its own test, since strtoull accepts it and wraps the value round to a huge number.
  if (end == value.c_str() || *end != '\0' || number == 0 || value[0] == '-') return false;
  *size = number * unit;
  return true;
}

// The parsed command line. After readDisksOptions has returned goOn, folders holds exactly two
// entries, FOLDER and then OUTDIR, and runDisks relies on that when it indexes them.
struct DisksOptions {
  PackingOptions packing;  // the folder's files take the one --method
  std::vector<std::string> folders;
  bool diskImages = false;
  // 0 stands for no --disk-size and selects the even split over the three disks.
  uint64_t diskSize = 0;
};

int usage(const std::string& message) { return commandLine::usageError(message, disksHelp); }

// Reads disks' command line; goOn, or the exit code of a run that ends there.
int readDisksOptions(const Arguments& arguments, DisksOptions* options) {
  // Set before the options are read, so that a -j on the command line replaces it.
  options->packing.settings.jobs = commandLine::defaultJobs();
  commandLine::OptionReader reader(arguments, "hqVj:123456789", disksOptions);
  std::string value;
  for (int result; (result = reader.next(&value)) != commandLine::endCode;) {
    if (result == commandLine::wordCode) {
      options->folders.push_back(value);
      continue;
    }
    std::string problem;
    // The packing options get the first look at each result. The continue goes on with the next
    // option of the outer loop, while the break leaves only the switch and lets the options
    // particular to disks be tried below.
    switch (readPackingOption(result, value, &options->packing, &problem)) {
      case taken: continue;
      case badValue: return usage(problem);
      case notShared: break;
    }
    if (result == 'h' || result == 'V') {
      std::fputs(result == 'h' ? disksHelp : commandLine::versionText, stdout);
      return 0;
    }
    if (result == optionDiskImages) {
      options->diskImages = true;
    } else if (result == optionDiskSize) {
      if (!parseDiskSize(value, &options->diskSize))
        return usage("--disk-size takes a number of bytes, with K or M");
    } else {
      return usage(reader.problem(result));
    }
  }
  // Counted only after the loop, because the two folders may stand before, between or after the
  // options.
  if (options->folders.size() != 2) return usage("disks takes FOLDER OUTDIR");
  if (options->packing.form.dos && !options->packing.form.imagePath.empty())
    return usage("--dos and --image exclude each other");
  // Tested before any file is read or packed. A diskSize of 0 passes, so with the even split the
  // limit shows only when buildImage is called. Without --disk-images there is no upper limit.
  if (options->diskImages && options->diskSize > floppy::bytesFree) {
    std::fprintf(stderr,
                 "mkzantor: --disk-size %llu is more than a 1.44 MB floppy holds beside its file "
                 "system: with --disk-images at most %llu bytes\n",
                 static_cast<unsigned long long>(options->diskSize),
                 static_cast<unsigned long long>(floppy::bytesFree));
    return 2;
  }
  return goOn;
}

// Runs in stages: collect and name the files, pack them, give each member a disk number in diskOf,
// build the three disks in memory, and only then make the output folder and write. An error in one
// of the earlier stages returns 2 with nothing written.
int runDisks(const DisksOptions& options) {
  const packing::ProgramForm& form = options.packing.form;
  const std::vector<std::string>& folders = options.folders;
  const bool diskImages = options.diskImages;
  const uint64_t diskSize = options.diskSize;
  packing::Feedback feedback;
  feedback.terminal = isatty(STDOUT_FILENO) != 0;
  feedback.quiet = options.packing.quiet;
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> leftOut;
  std::error_code failure;
  // When the folder cannot be opened, the iterator equals the end and the loop does not run, which
  // is why failure is looked at after it. That test must stay ahead of the one for an empty list,
  // or an unreadable folder would be reported as holding no files.
  for (const auto& entry : std::filesystem::directory_iterator(folders[0], failure)) {
    std::error_code kind;
    (entry.is_regular_file(kind) ? files : leftOut).push_back(entry.path());
  }
  if (failure) {
    std::fprintf(stderr, "mkzantor: cannot read the folder %s: %s\n", folders[0].c_str(),
                 failure.message().c_str());
    return 2;
  }
  // The directory iterator promises no order. Sorting makes the member order, and with it the
  // split over the disks, the same for the same files.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "mkzantor: %s holds no files\n", folders[0].c_str());
    return 2;
  }
  packing::Messages messages;
  std::sort(leftOut.begin(), leftOut.end());
  for (const auto& entry : leftOut) {
    std::error_code kind;
    // Looks at the entry itself without following a link, so a link to a folder is not called a
    // folder but gets its reason from notPackedReason.
    const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(entry, kind));
    messages.notes.push_back("leaving out " + entry.string() + ": " +
                             (folder ? "a folder (disks takes the files directly in FOLDER)"
                                     : packing::notPackedReason(entry.string())));
  }
  std::vector<packing::HostMember> hostMembers;
  for (const auto& file : files)
    packing::addHostArgument(file.string(), options.packing.method, false, &hostMembers, &messages);
  // Called once with the whole list, after the loop, since whether two names clash can only be
  // told when all the members are known.
  packing::assignDosNames(&hostMembers, options.packing.shortNames, &messages);
  // Notes and problems from the steps above are gathered in messages and reported together, ahead
  // of the packing, which is the long part of the run.
  if (!packing::reportMessages(messages)) return 2;

  archive::Bytes image;
  mode_t mode = 0;
  if (!packing::loadImage(form, &image, &mode)) return 2;
  std::vector<archive::Member> members;
  if (!packing::packMembers(hostMembers, feedback, options.packing.settings, &members)) return 2;

  // The program in front of each disk's archive.
  uint64_t programSize = archive::buildDosProgram({}).size();
  if (!form.dos) {
    const long block = archive::findFieldBlock(image);
    const uint32_t attached =
        block >= 0 ? archive::imageArchiveStart(image, static_cast<size_t>(block)) : 0;
    // An image that already has an archive attached counts only up to the start of that archive:
    // one of 50000 bytes with a start of 40000 counts as 40000. With no field block, a start of 0,
    // or a start at or past the end, the whole image counts.
    programSize = attached != 0 && attached < image.size() ? attached : image.size();
  }
  // What a member adds to its disk: header and data, and its empty stored-path record.
  auto cost = [](const archive::Member& m) {
    return static_cast<uint64_t>(archive::memberHeaderSize + m.packed.size() +
                                 archive::trailerRecordSize);
  };
  const uint64_t fixedCost = programSize + 2 + 2;  // the program, the end marker, the list's end
  // The disk, 0 to 2, of the member with the same index. Both ways of splitting below assign
  // numbers that never fall, so the members stay in name order across the disks.
  std::vector<int> diskOf(members.size(), 0);
  if (diskSize != 0) {
    int disk = 0;
    uint64_t used = fixedCost;
    for (size_t i = 0; i < members.size(); ++i) {
      // Fills the disks in order and never goes back to an earlier one. With a fixedCost of 1000,
      // a size of 10000 and costs of 6000, 5000 and 3000, the first member brings disk 0 to 7000;
      // the second would make 12000, so it opens disk 1 and brings it to 6000, and the third ends
      // there at 9000.
      while (used + cost(members[i]) > diskSize) {
        // If used is still fixedCost, the disk is empty and the member alone is too large for a
        // disk of this size, so moving on would not help. Disk 2 is the last there is.
        if (used == fixedCost || disk == 2) {
          std::fprintf(stderr, "mkzantor: the files do not fit on three disks of %llu bytes\n",
                       static_cast<unsigned long long>(diskSize));
          return 2;
        }
        ++disk;
        used = fixedCost;
      }
      diskOf[i] = disk;
      used += cost(members[i]);
    }
  } else {
    // Each member goes to the third of the packed data in which its middle falls.
    uint64_t total = 0;
    for (const auto& m : members) total += cost(m);
    uint64_t before = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      // Costs of 100, 100 and 100 have their middles at 50, 150 and 250 of 300, which gives disks
      // 0, 1 and 2. Costs of 400, 100 and 100 have them at 200, 450 and 550 of 600, which gives 1,
      // 2 and 2, so disk 0 can stay empty.
      const uint64_t middle = before + cost(members[i]) / 2;
      diskOf[i] =
          static_cast<int>(std::min<uint64_t>(2, middle * 3 / std::max<uint64_t>(total, 1)));
      before += cost(members[i]);
    }
  }

  // Every disk is made in memory before anything is written, so that a disk that does not fit
  // its floppy leaves the output folder as it was.
  struct Disk {
    std::string fileName;  // "1ZANTOR.DAT"
    std::string output;    // the host path written
    size_t memberCount = 0;
    archive::Bytes file;  // what is written: the disk file, or the floppy image holding it
    uint64_t diskFileSize = 0;
  };
  // Always three, even when the members fit on fewer; a disk without members still gets its
  // program and an empty archive.
  std::vector<Disk> disks(3);
  uint64_t archiveTotal = 0;
  for (int disk = 0; disk < 3; ++disk) {
    Disk& d = disks[disk];
    std::vector<archive::Member> onDisk;
    for (size_t i = 0; i < members.size(); ++i) {
      // Copied and not moved, as members is needed again for the date of an empty disk and for the
      // summary.
      if (diskOf[i] == disk) onDisk.push_back(members[i]);
    }
    const archive::Bytes archiveBytes = archive::buildArchive(onDisk, archive::ArchiveRecords{});
    archiveTotal += archiveBytes.size();
    d.fileName = std::to_string(disk + 1) + "ZANTOR.DAT";
    d.memberCount = onDisk.size();
    if (!packing::buildProgram(form, image, archiveBytes, &d.file)) return 2;
    // Has to be taken here: with --disk-images d.file is moved away below and then holds the whole
    // floppy image, while the line printed at the end gives the size of the disk file inside it.
    d.diskFileSize = d.file.size();
    d.output = commandLine::inFolder(folders[1], d.fileName);
    if (!diskImages) continue;
    // The disk file is dated as its newest member (as the whole set's, on a disk left empty).
    floppy::RootFile diskFile{d.fileName, std::move(d.file), 0, 0};
    for (const archive::Member& m : onDisk.empty() ? members : onDisk) {
      // With the date in the upper 16 bits and the time in the lower, one comparison orders by
      // date first and by time only within the same date. The search starts from 0 and 0, so the
      // first member with a later stamp replaces it.
      if ((uint32_t{m.date} << 16 | m.time) > (uint32_t{diskFile.date} << 16 | diskFile.time))
        diskFile.date = m.date, diskFile.time = m.time;
    }
    const std::string imageName = "DISK" + std::to_string(disk + 1) + ".IMG";
    d.output = commandLine::inFolder(folders[1], imageName);
    std::string why;
    // The image goes into d.file, whose former content now lives in diskFile, so the writing loop
    // below needs no separate case for floppy images.
    if (!floppy::buildImage("DISK" + std::to_string(disk + 1), {diskFile}, &d.file, &why)) {
      std::fprintf(
          stderr, "mkzantor: %s: %s does not fit: %s%s\n", imageName.c_str(), diskFile.name.c_str(),
          why.c_str(),
          diskSize == 0 ? "; --disk-size 1457664 fills each disk as far as a floppy holds" : "");
      return 2;
    }
  }

  std::error_code made;
  // A folder that already exists is no error. Despite its name, made is set only when the folder
  // could not be made.
  std::filesystem::create_directories(folders[1], made);
  if (made) {
    std::fprintf(stderr, "mkzantor: cannot make the folder %s: %s\n", folders[1].c_str(),
                 made.message().c_str());
    return 2;
  }
  for (const Disk& d : disks) {
    // A disk file takes the mode that loadImage supplied; a floppy image is plain data and gets
    // 0644.
    if (!packing::writeThroughTemporary(d.output, d.file, diskImages ? 0644 : mode)) return 2;
    if (feedback.quiet) continue;
    if (diskImages) {
      std::printf("%s: %s, %s, %llu bytes\n", d.output.c_str(), d.fileName.c_str(),
                  packing::membersText(d.memberCount).c_str(),
                  static_cast<unsigned long long>(d.diskFileSize));
    } else {
      std::printf("%s: %s, %llu bytes\n", d.output.c_str(),
                  packing::membersText(d.memberCount).c_str(),
                  static_cast<unsigned long long>(d.diskFileSize));
    }
  }
  // archiveTotal adds up the archives alone, without the programs in front of them or the floppy
  // file system.
  if (!feedback.quiet) packing::printSummary("the three disks", members, archiveTotal);
  return 0;
}

}  // namespace

int disksCommand(const Arguments& arguments) {
  DisksOptions options;
  const int read = readDisksOptions(arguments, &options);
  return read != goOn ? read : runDisks(options);
}

}  // namespace commands
