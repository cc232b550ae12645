#include "member_packing.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "codepage437.h"
#include "dos_names.h"
#include "dos_time.h"
#include "embedded_image.h"
#include "listing_text.h"
#include "temporary_files.h"

namespace packing {

namespace {

namespace fs = std::filesystem;

// Takes the error number as an argument so that callers can save errno before other calls change
// it.
std::string reason(int error) { return std::strerror(error); }

}  // namespace

std::string notPackedReason(const std::string& path) {
  struct stat link {};
  const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    const int error = errno;
    if (isLink && error == ENOENT) return "a symbolic link to nothing";
    return (isLink ? "a symbolic link that cannot be followed: " : "cannot read it: ") +
           reason(error);
  }
  const std::string what = S_ISDIR(status.st_mode)    ? "a folder, not followed"
                           : S_ISFIFO(status.st_mode) ? "a FIFO"
                           : S_ISSOCK(status.st_mode) ? "a socket"
                           : S_ISCHR(status.st_mode)  ? "a character device"
                           : S_ISBLK(status.st_mode)  ? "a block device"
                                                      : "not a regular file";
  return isLink ? "a symbolic link to " + what : what;
}

namespace {

// The regular files below folder in name order, each with its folders below the given one;
// sub-folders holding no file anywhere below them are said and left out.
void walkFolder(const std::string& root, const std::string& folder,
                const std::vector<std::string>& hostFolders, archive::MethodChoice method,
                std::vector<HostMember>* members, Messages* messages) {
  std::error_code failure;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
       it.increment(failure)) {
    entries.push_back(*it);
  }
  if (failure) {
    messages->problems.push_back("cannot read the folder " + folder + ": " +
                                 reason(failure.value()));
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  const size_t before = members->size();
  for (const fs::directory_entry& entry : entries) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      std::vector<std::string> below = hostFolders;
      below.push_back(name);
      walkFolder(root, path, below, method, members, messages);
    } else if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      HostMember member;
      member.hostPath = path;
      member.argument = path;
      member.folderRoot = root;
      member.hostFolders = hostFolders;
      member.method = method;
      members->push_back(member);
    } else {
      messages->notes.push_back("leaving out " + path + ": " + notPackedReason(path));
    }
  }
  if (members->size() == before) {
    messages->notes.push_back("leaving out the folder " + folder + ": it holds no files");
  }
}

// Splits a DOS name given as DIR\NAME into its stored path "DIR\" and its name.
void splitStoredPath(std::string* name, std::string* storedPath) {
  // Cuts after the last backslash: "DIR\SUB\A.TXT" leaves "A.TXT" as the name and "DIR\SUB\" as
  // the path. Without a backslash both strings stay as they were.
  const size_t lastBackslash = name->rfind('\\');
  if (lastBackslash == std::string::npos) return;
  *storedPath = name->substr(0, lastBackslash + 1);
  name->erase(0, lastBackslash + 1);
}

std::string shownPath(const std::string& storedPath, const std::string& dosName) {
  return cp437::bytesToUtf8(storedPath + dosName);
}

bool readWhole(const std::string& path, archive::Bytes* bytes, int* error) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    *error = errno;
    return false;
  }
  // Read straight into room for the size the file has now (and on, should it have grown), not
  // through a buffer into a vector that doubles.
  struct stat status {};
  const size_t expected = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
                              ? static_cast<size_t>(status.st_size)
                              : 0;
  constexpr size_t step = 65536;
  bytes->resize(expected + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes->size()) bytes->resize(have + step);
    const ssize_t got = read(descriptor, bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      close(descriptor);
      bytes->clear();
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  bytes->resize(have);
  close(descriptor);
  return true;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped. On false the
// reason is in errno.
bool writeWhole(int descriptor, const archive::Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied; the caller would otherwise report a
      // stale error, and trying again could loop for ever.
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

constexpr uint16_t firstDosDate = (1 << 5) | 1;  // 1980-01-01

// A modification time that DOS cannot hold (before 1980 or after 2107, local time), as text;
// empty for one it can.
std::string outsideDosDates(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::to_string(when) + " seconds after 1970";
  if (local.tm_year >= 80 && local.tm_year <= 207) return "";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Packing on several threads. Workers take the members in order, read each whole and pack it
// into its own buffers; the main thread takes them back in order and does all that touches
// the process's shared state (messages, the terminal, local time). A worker may run at most
// `window` members ahead of the one the main thread waits for, so that what is held in flight
// is bounded by the jobs, not by the input.

// What a worker made of one member.
struct PackedMember {
  enum Outcome { packed, unreadable, tooLarge, refused };
  Outcome outcome = packed;
  int error = 0;  // errno, when unreadable
  archive::Member member;
};

// Reads and packs one member; touches nothing but the file and its own results.
PackedMember readAndPack(const HostMember& hostMember, unsigned level) {
  PackedMember result;
  struct stat status {};
  int error = 0;
  // The size is checked before reading, so that a huge file is never read in.
  if (stat(hostMember.hostPath.c_str(), &status) != 0) {
    error = errno;
  } else if (static_cast<uint64_t>(status.st_size) > archive::largestOriginalSize) {
    result.outcome = PackedMember::tooLarge;
    return result;
  }
  if (error != 0 || !readWhole(hostMember.hostPath, &result.member.original, &error)) {
    result.outcome = PackedMember::unreadable;
    result.error = error;
    return result;
  }
  if (result.member.original.size() > archive::largestOriginalSize) {
    result.outcome = PackedMember::tooLarge;
    return result;
  }
  if (!archive::packMember(result.member, hostMember.method, level))
    result.outcome = PackedMember::refused;
  return result;
}

class PackingPool {
 public:
  PackingPool(const std::vector<HostMember>& hostMembers, const PackingSettings& settings)
      : hostMembers_(hostMembers),
        level_(settings.level),
        window_(8 * static_cast<size_t>(std::max(1u, settings.jobs))),
        results_(hostMembers.size()),
        ready_(hostMembers.size(), false) {
    // One job packs on the main thread, as each member is asked for.
    if (settings.jobs <= 1) return;
    const size_t threads = std::min<size_t>(settings.jobs, hostMembers.size());
    for (size_t k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
  }

  PackingPool(const PackingPool&) = delete;
  PackingPool& operator=(const PackingPool&) = delete;

  // The workers stop taking members; the ones in hand are finished and thrown away.
  ~PackingPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    taken_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Member index, packed; indices are asked for in order, each once.
  PackedMember take(size_t index) {
    if (workers_.empty()) return readAndPack(hostMembers_[index], level_);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return ready_[index]; });
    PackedMember result = std::move(results_[index]);
    results_[index] = PackedMember{};
    waitedFor_ = index + 1;
    lock.unlock();
    taken_.notify_all();
    return result;
  }

 private:
  void work() {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        taken_.wait(lock, [&] {
          return stopping_ || next_ == hostMembers_.size() || next_ < waitedFor_ + window_;
        });
        if (stopping_ || next_ == hostMembers_.size()) return;
        index = next_++;
      }
      PackedMember result = readAndPack(hostMembers_[index], level_);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        results_[index] = std::move(result);
        ready_[index] = true;
      }
      finished_.notify_all();
    }
  }

  const std::vector<HostMember>& hostMembers_;
  const unsigned level_;
  const size_t window_;  // members in flight ahead of the one waited for, at most
  std::mutex mutex_;
  std::condition_variable taken_;     // a member was taken back, or the pool stops
  std::condition_variable finished_;  // a worker finished a member
  std::vector<PackedMember> results_;
  std::vector<bool> ready_;
  size_t next_ = 0;       // the next member a worker takes
  size_t waitedFor_ = 0;  // the members taken back so far
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void addHostArgument(const std::string& argument, archive::MethodChoice method, bool recursive,
                     std::vector<HostMember>* members, Messages* messages) {
  HostMember member;
  // A host name may hold "=" itself: the DOS name is what follows the last one, and a file of
  // the word's very name is that file, named by the rules.
  struct stat whole {};
  const size_t equals =
      lstat(argument.c_str(), &whole) == 0 ? std::string::npos : argument.rfind('=');
  member.hostPath = argument.substr(0, equals);
  member.argument = argument;
  member.method = method;
  if (equals != std::string::npos) {
    member.explicitName = true;
    member.dosName = argument.substr(equals + 1);  // UTF-8 until names are assigned
  }
  struct stat status {};
  if (stat(member.hostPath.c_str(), &status) != 0) {
    messages->problems.push_back("cannot read " + member.hostPath + ": " + reason(errno));
    return;
  }
  if (S_ISDIR(status.st_mode)) {
    if (!recursive) {
      messages->problems.push_back("cannot read " + member.hostPath + ": " + reason(EISDIR));
    } else if (member.explicitName) {
      messages->problems.push_back(argument + ": a folder takes no DOS name");
    } else {
      walkFolder(member.hostPath, member.hostPath, {}, method, members, messages);
    }
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    messages->problems.push_back("cannot read " + member.hostPath + ": not a regular file");
    return;
  }
  members->push_back(member);
}

void assignDosNames(std::vector<HostMember>* members, bool shortNames, Messages* messages) {
  auto badName = [&](const std::string& where, const std::string& what) {
    const std::string line = "  " + where + ": " + what;
    // A folder's problem is told once, not for every file below it.
    if (std::find(messages->problems.begin(), messages->problems.end(), line) ==
        messages->problems.end())
      messages->problems.push_back(line);
  };
  auto bad = [&](const HostMember& member, const std::string& what) {
    badName(member.argument, what);
  };
  // Names as given or in DOS's upper case; what breaks the rules waits for short names.
  std::vector<bool> named(members->size(), false);
  for (size_t i = 0; i < members->size(); ++i) {
    HostMember& member = (*members)[i];
    std::string name;
    const std::string source =
        member.explicitName ? member.dosName : fs::path(member.hostPath).filename().string();
    if (!dosNames::upperCaseName(source, &name)) {
      if (member.explicitName || !shortNames)
        bad(member, "\"" + source + "\" holds a character that code page 437 lacks");
      continue;
    }
    if (member.explicitName) {
      splitStoredPath(&name, &member.storedPath);
      const std::string pathProblem = dosNames::storedPathProblem(member.storedPath);
      if (!pathProblem.empty()) {
        bad(member,
            "the stored path \"" + cp437::bytesToUtf8(member.storedPath) + "\" " + pathProblem);
        continue;
      }
    }
    const std::string problem = dosNames::nameProblem(name);
    if (!problem.empty()) {
      if (member.explicitName || !shortNames)
        // Appended to a named string: GCC 12 at -O3 takes "\"" + temporary for an overlapping
        // copy (-Wrestrict).
        bad(member, std::string("\"").append(cp437::bytesToUtf8(name)) + "\" " + problem);
      continue;
    }
    member.dosName = name;
    named[i] = true;
  }

  // Folders below a given folder become stored paths, each by the same rules.
  dosNames::ShortNames shortened;
  std::vector<std::pair<std::string, std::string>> folderNames;  // host path, DOS stored path
  for (HostMember& member : *members) {
    if (member.hostFolders.empty()) continue;
    std::string storedPath;
    std::string hostPath = member.folderRoot;
    bool usable = true;
    for (const std::string& folder : member.hostFolders) {
      hostPath = (fs::path(hostPath) / folder).string();
      const auto known = std::find_if(folderNames.begin(), folderNames.end(),
                                      [&](const auto& f) { return f.first == hostPath; });
      if (known != folderNames.end()) {
        storedPath = known->second;
        continue;
      }
      std::string dosFolder;
      const bool onPage = dosNames::upperCaseName(folder, &dosFolder);
      const std::string problem =
          onPage ? dosNames::nameProblem(dosFolder) : "holds a character that code page 437 lacks";
      if (problem.empty() && shortened.claim(storedPath, dosFolder)) {
        // the folder keeps its name
      } else if (shortNames) {
        dosFolder = shortened.make(storedPath, folder);
      } else {
        badName(hostPath,
                "the folder \"" + folder + "\" " +
                    (problem.empty() ? "has the DOS name of another folder beside it" : problem));
        usable = false;
        break;
      }
      storedPath += dosFolder + "\\";
      folderNames.emplace_back(hostPath, storedPath);
    }
    if (!usable) continue;
    const std::string problem = dosNames::storedPathProblem(storedPath);
    if (!problem.empty()) {
      badName(hostPath, "the stored path \"" + cp437::bytesToUtf8(storedPath) + "\" " + problem);
      continue;
    }
    member.storedPath = storedPath;
  }

  // Names that are DOS names claim their place first, so that made names never take theirs.
  std::vector<size_t> clashing;
  for (size_t i = 0; i < members->size(); ++i) {
    HostMember& member = (*members)[i];
    if (!named[i]) continue;
    if (!shortened.claim(member.storedPath, member.dosName)) clashing.push_back(i);
  }
  for (size_t i = 0; i < members->size(); ++i) {
    HostMember& member = (*members)[i];
    const bool clash = std::find(clashing.begin(), clashing.end(), i) != clashing.end();
    if (named[i] && !clash) continue;
    if (shortNames && !member.explicitName) {
      member.dosName =
          shortened.make(member.storedPath, fs::path(member.hostPath).filename().string());
      continue;
    }
    if (!clash) continue;  // reported above
    const auto first = std::find_if(members->begin(), members->end(), [&](const HostMember& m) {
      return m.storedPath == member.storedPath && m.dosName == member.dosName;
    });
    badName(member.argument + " (member " + std::to_string(i + 1) + ")",
            shownPath(member.storedPath, member.dosName) + " is also the name of member " +
                std::to_string(first - members->begin() + 1));
  }
}

// Notes alone do not fail the run; only problems give false. Ordinary problems are printed at
// once, while naming problems wait so that they appear together below the rules they break.
bool reportMessages(const Messages& messages) {
  for (const std::string& note : messages.notes)
    std::fprintf(stderr, "mkzantor: %s\n", note.c_str());
  if (messages.problems.empty()) return true;
  bool names = false;
  for (const std::string& problem : messages.problems) {
    if (problem.rfind("  ", 0) == 0) {
      names = true;
    } else {
      std::fprintf(stderr, "mkzantor: %s\n", problem.c_str());
    }
  }
  if (names) {
    std::fputs(
        "mkzantor: these names cannot be DOS names (1 to 8 characters, a dot and 1 to 3 more, "
        "no blank\n"
        "  or \"*+,/:;<=>?[\\]|, one name per stored path); name a file with HOSTFILE=DOSNAME, "
        "or let\n"
        "  --short-names give it the name DOS would:\n",
        stderr);
    for (const std::string& problem : messages.problems) {
      if (problem.rfind("  ", 0) == 0) std::fprintf(stderr, "%s\n", problem.c_str());
    }
  }
  return false;
}

// Compares device and inode instead of path text, so another spelling, a symbolic link or a hard
// link to an input is recognised too. An output that does not exist yet cannot be an input.
bool isOneOfTheMembers(const std::string& path, const std::vector<HostMember>& members) {
  struct stat output {};
  if (stat(path.c_str(), &output) != 0) return false;
  return std::any_of(members.begin(), members.end(), [&](const HostMember& member) {
    struct stat input {};
    return stat(member.hostPath.c_str(), &input) == 0 && input.st_dev == output.st_dev &&
           input.st_ino == output.st_ino;
  });
}

bool packMembers(const std::vector<HostMember>& hostMembers, const Feedback& feedback,
                 const PackingSettings& settings, std::vector<archive::Member>* members) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  constexpr auto aMoment = std::chrono::milliseconds(300);
  constexpr uint64_t aLargeFile = 1 << 20;  // packing it takes longer than a moment
  uint64_t total = 0;
  for (const HostMember& member : hostMembers) {
    struct stat status {};
    if (stat(member.hostPath.c_str(), &status) == 0) total += static_cast<uint64_t>(status.st_size);
  }
  uint64_t done = 0;
  bool shown = false;
  auto clearLine = [&] {
    if (shown) std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
  };
  // Each member's buffers are as large as the member: glibc would map every one above 128 KB
  // afresh and give it back on release, and the page faults of those fresh pages took a fifth
  // of the fast levels' time. Kept in the heap, they are reused from member to member.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  PackingPool pool(hostMembers, settings);
  // Every check and every line happens here, member by member in order, as with one job: the
  // workers only read and pack, so a failure is told for the first failing member, as it would
  // be without them, and the members come out the same whatever the number of jobs.
  for (size_t i = 0; i < hostMembers.size(); ++i) {
    const HostMember& hostMember = hostMembers[i];
    struct stat status {};
    int error = 0;
    if (stat(hostMember.hostPath.c_str(), &status) != 0) error = errno;
    if (error == 0 && static_cast<uint64_t>(status.st_size) > archive::largestOriginalSize) {
      clearLine();
      std::fprintf(stderr,
                   "mkzantor: %s is too large for the archive: %llu bytes, at most %s bytes\n",
                   hostMember.hostPath.c_str(), static_cast<unsigned long long>(status.st_size),
                   listingText::withThousands(archive::largestOriginalSize).c_str());
      return false;
    }
    if (error == 0 && feedback.terminal && !feedback.quiet &&
        (Clock::now() - started > aMoment || static_cast<uint64_t>(status.st_size) >= aLargeFile)) {
      std::printf("\r\033[KPacking %zu of %zu: %s (%llu%%)", i + 1, hostMembers.size(),
                  shownPath(hostMember.storedPath, hostMember.dosName).c_str(),
                  static_cast<unsigned long long>(total == 0 ? 100 : done * 100 / total));
      std::fflush(stdout);
      shown = true;
    }
    if (error != 0) {
      clearLine();
      std::fprintf(stderr, "mkzantor: cannot read %s: %s\n", hostMember.hostPath.c_str(),
                   reason(error).c_str());
      return false;
    }
    PackedMember packed = pool.take(i);
    if (packed.outcome == PackedMember::unreadable) {
      clearLine();
      std::fprintf(stderr, "mkzantor: cannot read %s: %s\n", hostMember.hostPath.c_str(),
                   reason(packed.error).c_str());
      return false;
    }
    if (packed.outcome == PackedMember::tooLarge) {
      clearLine();
      std::fprintf(stderr, "mkzantor: %s is too large for the archive: at most %s bytes\n",
                   hostMember.hostPath.c_str(),
                   listingText::withThousands(archive::largestOriginalSize).c_str());
      return false;
    }
    archive::Member& member = packed.member;
    member.dosName = hostMember.dosName;
    // Local time reads the process's time zone: here, never on a worker.
    dos::packDosDateTime(status.st_mtime, &member.date, &member.time);
    const std::string outside = outsideDosDates(status.st_mtime);
    if (!outside.empty()) {
      clearLine();
      std::fprintf(stderr, "mkzantor: %s is dated %s: stored as %s %s, the %s date DOS holds\n",
                   hostMember.hostPath.c_str(), outside.c_str(),
                   listingText::dosDateText(member.date).c_str(),
                   listingText::dosTimeText(member.time).c_str(),
                   member.date == firstDosDate ? "first" : "last");
    }
    if (packed.outcome == PackedMember::refused) {
      clearLine();
      std::fprintf(stderr, "mkzantor: the chosen method cannot pack %s\n",
                   hostMember.hostPath.c_str());
      return false;
    }
    done += member.original.size();
    members->push_back(std::move(member));
  }
  clearLine();
  return true;
}

// Supplies the program image and the permissions for the output. A DOS program needs no image, so
// image is left untouched; the built-in image gets the default mode, and an image read from a file
// passes on its own permission bits.
bool loadImage(const ProgramForm& form, archive::Bytes* image, mode_t* mode) {
  *mode = 0755;
  if (form.dos) return true;
  if (form.imagePath.empty()) {
    *image = embeddedImage();
    return true;
  }
  struct stat status {};
  int error = 0;
  if (stat(form.imagePath.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = EISDIR;
  }
  if (error != 0 || !readWhole(form.imagePath, image, &error)) {
    std::fprintf(stderr, "mkzantor: cannot read the image %s: %s\n", form.imagePath.c_str(),
                 reason(error).c_str());
    return false;
  }
  *mode = status.st_mode & 07777;
  return true;
}

bool isStandardOutput(const std::string& output) {
  if (output == "-") return true;
  struct stat named {};
  struct stat standard {};
  return stat(output.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
         named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

bool writeThroughTemporary(const std::string& output, const archive::Bytes& bytes, mode_t mode) {
  auto writeStraight = [&](int descriptor) {
    if (writeWhole(descriptor, bytes)) return true;
    std::fprintf(stderr, "mkzantor: cannot write %s: %s\n",
                 output == "-" ? "to standard output" : output.c_str(), reason(errno).c_str());
    return false;
  };
  // Standard output ("-", /dev/stdout) is written as it is, whatever file or pipe it is.
  if (isStandardOutput(output)) return writeStraight(STDOUT_FILENO);
  // A symbolic link is written through, as an open for writing would; a folder is not replaced
  // by a file, and a device or a FIFO is written into.
  std::string target = output;
  struct stat existing {};
  if (lstat(output.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    std::error_code failure;
    const fs::path resolved = fs::weakly_canonical(output, failure);
    if (!failure) target = resolved.string();
  }
  if (stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    std::fprintf(stderr, "mkzantor: cannot write %s: %s\n", output.c_str(), reason(EISDIR).c_str());
    return false;
  }
  if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    const int descriptor = open(output.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
      std::fprintf(stderr, "mkzantor: cannot write %s: %s\n", output.c_str(),
                   reason(errno).c_str());
      return false;
    }
    const bool written = writeStraight(descriptor);
    close(descriptor);
    return written;
  }
  // The temporary file lies beside the output, so that the rename stays on one file system.
  std::string temporary = target + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    std::fprintf(stderr, "mkzantor: cannot write %s: %s\n", output.c_str(), reason(errno).c_str());
    return false;
  }
  temporaryFiles::hold(temporary);
  const bool written = writeWhole(descriptor, bytes) && fchmod(descriptor, mode) == 0;
  const int error = errno;
  if (close(descriptor) != 0 || !written || rename(temporary.c_str(), target.c_str()) != 0) {
    const int shownError = !written ? error : errno;
    unlink(temporary.c_str());
    temporaryFiles::release();
    std::fprintf(stderr, "mkzantor: cannot write %s: %s\n", output.c_str(),
                 reason(shownError).c_str());
    return false;
  }
  temporaryFiles::release();
  return true;
}

bool buildProgram(const ProgramForm& form, const archive::Bytes& image,
                  const archive::Bytes& archiveBytes, archive::Bytes* file) {
  if (form.dos) {
    *file = archive::buildDosProgram(archiveBytes);
    return true;
  }
  std::string error;
  if (!archive::buildSelfExtractor(image, archiveBytes, form.ownName, file, &error)) {
    const std::string source = form.imagePath.empty() ? "the built-in image" : form.imagePath;
    std::fprintf(stderr, "mkzantor: %s: %s\n", source.c_str(), error.c_str());
    return false;
  }
  return true;
}

bool writeProgram(const std::string& output, const ProgramForm& form, const archive::Bytes& image,
                  mode_t mode, const archive::Bytes& archiveBytes, uint64_t* fileSize) {
  archive::Bytes file;
  if (!buildProgram(form, image, archiveBytes, &file)) return false;
  if (!writeThroughTemporary(output, file, mode)) return false;
  *fileSize = file.size();
  return true;
}

void printSummary(const std::string& what, const std::vector<archive::Member>& members,
                  uint64_t archiveSize, FILE* to) {
  uint64_t in = 0;
  for (const archive::Member& member : members) in += member.original.size();
  printTotals(what, members.size(), in, archiveSize, to);
}

void printTotals(const std::string& what, size_t memberCount, uint64_t bytesIn,
                 uint64_t archiveSize, FILE* to) {
  const double ratio =
      bytesIn == 0 ? 100.0
                   : 100.0 * static_cast<double>(archiveSize) / static_cast<double>(bytesIn);
  std::fprintf(to, "%s: %s, %llu bytes in, %llu bytes out (%.1f%%)\n", what.c_str(),
               membersText(memberCount).c_str(), static_cast<unsigned long long>(bytesIn),
               static_cast<unsigned long long>(archiveSize), ratio);
}

std::string membersText(size_t count) {
  return std::to_string(count) + (count == 1 ? " member" : " members");
}

}  // namespace packing
