#include "drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codepage437.h"
#include "dos.h"
#include "dos_host.h"
#include "event_ring.h"

namespace dos {
namespace {

// The names by their DOS form's hash: open addressing over a power-of-two table kept at most
// half full, probed in order; key 0 marks a free slot (a hash of 0 is kept as 1). A probe reads
// only keys, so that a name missing costs a look at one cache line, mostly. The host names of
// a key stand apart, in spellings, for the few keys that need them (spelling[i] is the place of
// keys[i]'s plus one, 0 for a key whose one host name is its DOS form).
struct NameTable {
  std::vector<uint64_t> keys;
  std::vector<uint32_t> spelling;
  std::vector<std::string> spellings;
  std::vector<uint32_t> freeSpellings;
  size_t used = 0;
};

// A directory's names grouped by their DOS form (ASCII letters folded), so that a name that
// is not there exactly is found without reading the directory again, and a name that is not
// there at all is known to be missing from one look at the directory's times. The listing holds
// as long as the directory is the same one (device, inode) and unchanged (modification and
// change times); the layer's own changes update it in place. Within one DOS call it is compared
// once (checkedInChange).
//
// A name costs one entry: the hash of its DOS form and the host names of that form joined by
// NULs, or nothing at all when the one host name is the DOS form itself (what DOS programs
// make). All listings together keep at most listedNameLimit names, so that a folder of very
// many names costs bounded memory (such a folder is looked up name by name instead).
struct DirectoryListing {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  NameTable namesByKey;
  size_t nameCount = 0;
  uint64_t lastUse = 0;
  uint64_t checkedInChange = 0;  // the DOS call during which the times were last compared
  int watch = -1;  // its inotify watch: while it is set, events replace comparing the times
};

// A folder found to hold more names than the listings may keep: instead of its names, a filter
// of their DOS forms' keys (three bits of a fixed set for each), so that a name that is not
// there at all is known to be missing without reading the folder. It is kept true as a listing
// is (identity and times, or its watch): a name added by anyone sets its bits, a name removed
// leaves them (a name found "maybe there" is searched for in the folder), and whatever the
// layer cannot follow (lost events, the folder replaced, its times changed by another) has the
// filter read afresh at the next lookup. Its bits are empty while it is to be read afresh.
struct LargeFolder {
  std::string path;  // empty for a free record
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  std::vector<uint64_t> bits;
  uint64_t lastUse = 0;
  uint64_t checkedInChange = 0;
  int watch = -1;
};

constexpr unsigned filterBitsLog = 21;  // 256 KB a folder
constexpr size_t filterWords = (size_t{1} << filterBitsLog) / 64;

// A drive's folder as found for one setting of its variable.
struct DriveFolder {
  bool known = false;
  std::string setting;
  std::string folder;
};

// A name looked up in a kept listing and what it gave: asked again (a DOS program mostly names
// one file in a few calls in a row) while no listing has changed since, it is answered again
// without reading the listing.
struct RememberedEntry {
  const DirectoryListing* listing = nullptr;
  uint64_t listingsChange = 0;
  std::string dosName;
  std::string hostName;
  bool missing = false;
};

// What path lookups keep between calls: the current directory (read at start-up and after
// the layer changes it), the drives' real folders, and recent directory listings.
// NOLINTNEXTLINE(readability-identifier-naming): a loop variable clang-tidy 14 invents.
struct PathCache {
  bool haveCurrentDirectory = false;
  std::string currentDirectory;
  DriveFolder drives[26];
  std::unordered_map<std::string, DirectoryListing> listings;
  // The listing the last lookup in a kept listing went to (a path's folder is mostly the one
  // of the call before); cleared whenever a listing is dropped.
  std::pair<const std::string, DirectoryListing>* lastKept = nullptr;
  uint64_t listingsChange = 1;  // counts every change of a kept listing, and every one dropped
  RememberedEntry remembered[4];
  size_t nextRemembered = 0;
  LargeFolder largeFolders[4];
  uint64_t useCounter = 0;
  uint64_t nameChange = 0;
  // The program's own path as the environment block gives it, and the host file it stands for.
  std::string ownDosPath;
  std::string ownHostPath;
};

constexpr size_t listingLimit = 32;
constexpr size_t shippedListedNameLimit = 20000;
size_t listedNameLimit = shippedListedNameLimit;  // lowered by tests
size_t listedNames = 0;                           // names in all kept listings

PathCache cache;
const std::string noFolder;  // what driveFolder gives for a drive without a folder

// Changes made by others, told by inotify: one descriptor, a watch on each directory whose
// listing is kept. The kernel queues an event within the very call that adds, removes or
// renames a name, and reads it into the layer's event ring at once (event_ring.h) or, where
// the host has no such ring, sends SIGIO as it queues one; so a kept listing needs no host call
// at all while nothing has been queued. The layer's own changes are queued too: each is noted
// as expected when made, and an event is the layer's own only when it is the next one
// expected, in the order the calls were made. Any other event (or a lost one: the queue's
// overflow) drops the listings it concerns, which are then read afresh. Without inotify
// (none in the kernel, no watches left, SIGIO blocked) a listing is compared with its
// directory's times once per call instead.
struct OwnEvent {
  int watch = -1;
  uint32_t mask = 0;  // IN_CREATE, IN_DELETE, IN_MOVED_FROM or IN_MOVED_TO
  std::string name;
};

// NOLINTNEXTLINE(readability-identifier-naming): a loop variable clang-tidy 14 invents.
struct ChangeWatch {
  int descriptor = -1;
  bool tried = false;       // an inotify descriptor was asked for
  bool allowed = true;      // a test may turn inotify off, to try the times alone
  bool ringAllowed = true;  // a test may turn the event ring off, to try SIGIO alone
  OwnEvent expected[8];     // the layer's changes whose events have not been read yet
  int expectedCount = 0;
  bool expectedLost = false;  // more changes than fit: every listing is read afresh
};

constexpr uint32_t nameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t watchedEvents = nameEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

ChangeWatch changes;
volatile sig_atomic_t eventsQueued = 0;

void noteEventsQueued(int) { eventsQueued = 1; }

// Has the kernel send SIGIO as it queues an event on the inotify descriptor; false where it
// cannot. A blocked SIGIO would never say that events wait: the times are compared instead.
bool signalEvents(int descriptor) {
  sigset_t blocked;
  if (sigprocmask(SIG_SETMASK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGIO) == 1) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = noteEventsQueued;
  action.sa_flags = SA_RESTART;  // a wait or read cut by it goes on as if it had not come
  sigemptyset(&action.sa_mask);
  struct f_owner_ex owner = {F_OWNER_PID, getpid()};
  return sigaction(SIGIO, &action, nullptr) == 0 && fcntl(descriptor, F_SETOWN_EX, &owner) == 0 &&
         fcntl(descriptor, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
}

// The inotify descriptor, opened at the first listing kept; -1 when there is none to be had.
int changeDescriptor() {
  if (changes.tried) return changes.descriptor;
  changes.tried = true;
  if (!changes.allowed) return -1;
  const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) return -1;
  if (!(changes.ringAllowed && detail::startEventRing(descriptor)) && !signalEvents(descriptor)) {
    close(descriptor);
    return -1;
  }
  changes.descriptor = descriptor;
  eventsQueued = 1;  // nothing is known to be empty yet
  return descriptor;
}

void closeChangeWatch() {
  detail::stopEventRing();
  if (changes.descriptor >= 0) close(changes.descriptor);
  const bool allowed = changes.allowed;
  const bool ringAllowed = changes.ringAllowed;
  changes = ChangeWatch{};
  changes.allowed = allowed;
  changes.ringAllowed = ringAllowed;
}

// Whether inotify may have queued events that the layer has not read.
bool eventsMayWait() { return eventsQueued != 0 || detail::eventRingHasNews(); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char32_t foldAscii(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

std::string realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

const std::string& currentDirectory() {
  if (!cache.haveCurrentDirectory) {
    char buffer[PATH_MAX];
    cache.currentDirectory = getcwd(buffer, sizeof buffer) == nullptr ? "/" : buffer;
    cache.haveCurrentDirectory = true;
  }
  return cache.currentDirectory;
}

// True when path is folder itself or lies below it (both real, absolute paths).
bool liesInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// The components of an absolute host path below folder (which holds it).
std::vector<std::string> componentsBelow(const std::string& path, const std::string& folder) {
  std::vector<std::string> parts;
  size_t at = folder == "/" ? 0 : folder.size();
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    const size_t end = path.find('/', at);
    const size_t stop = end == std::string::npos ? path.size() : end;
    if (stop > at) parts.push_back(path.substr(at, stop - at));
    at = stop;
  }
  return parts;
}

// The innermost mapped drive whose folder holds path: its letter and folder.
bool driveHolding(const std::string& path, char* letter, std::string* folder) {
  bool found = false;
  for (char d = 'A'; d <= 'Z'; ++d) {
    const std::string& candidate = driveFolder(d);
    if (candidate.empty() || !liesInside(path, candidate)) continue;
    if (!found || candidate.size() > folder->size()) {
      *letter = d;
      *folder = candidate;
      found = true;
    }
  }
  return found;
}

void appendComponent(std::string* path, std::string_view name) {
  if (path->empty() || path->back() != '/') *path += '/';
  *path += name;
}

// Appends to path the components of an absolute host path from offset at on (where the folder
// that holds it ends).
void appendComponentsBelow(std::string* path, const std::string& from, size_t at) {
  while (at < from.size()) {
    while (at < from.size() && from[at] == '/') ++at;
    const size_t end = from.find('/', at);
    const size_t stop = end == std::string::npos ? from.size() : end;
    if (stop > at) appendComponent(path, std::string_view(from).substr(at, stop - at));
    at = stop;
  }
}

std::string joinHost(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

// The name as DOS compares it (code points with ASCII letters folded to one case), hashed.
constexpr uint64_t hashStart = 14695981039346656037ull;
uint64_t hashStep(uint64_t hash, char32_t c) {
  return (hash ^ static_cast<uint64_t>(foldAscii(c))) * 1099511628211ull;
}

uint64_t dosKeyOfHostName(const std::string& hostName) {
  uint64_t hash = hashStart;
  size_t at = 0;
  while (at < hostName.size()) {
    size_t used = 1;
    hash = hashStep(hash, cp437::decodeUtf8(hostName.data() + at, hostName.size() - at, &used));
    at += used;
  }
  return hash;
}

uint64_t dosKeyOfDosName(const std::string& dosName) {
  uint64_t hash = hashStart;
  for (const char c : dosName) hash = hashStep(hash, cp437::toUnicode(static_cast<uint8_t>(c)));
  return hash;
}

// ---- The name table ----

constexpr size_t noSlot = SIZE_MAX;

uint64_t tableKey(uint64_t hash) { return hash == 0 ? 1 : hash; }

size_t homeSlot(uint64_t key, size_t mask) { return static_cast<size_t>(key ^ (key >> 29)) & mask; }

// The slot that holds key, or noSlot.
size_t findSlot(const NameTable& table, uint64_t key) {
  if (table.keys.empty()) return noSlot;
  const size_t mask = table.keys.size() - 1;
  for (size_t at = homeSlot(key, mask);; at = (at + 1) & mask) {
    if (table.keys[at] == key) return at;
    if (table.keys[at] == 0) return noSlot;
  }
}

void growTable(NameTable* table) {
  NameTable grown;
  const size_t size = table->keys.empty() ? 16 : table->keys.size() * 2;
  const size_t mask = size - 1;
  grown.keys.assign(size, 0);
  grown.spelling.assign(size, 0);
  for (size_t i = 0; i < table->keys.size(); ++i) {
    if (table->keys[i] == 0) continue;
    size_t at = homeSlot(table->keys[i], mask);
    while (grown.keys[at] != 0) at = (at + 1) & mask;
    grown.keys[at] = table->keys[i];
    grown.spelling[at] = table->spelling[i];
  }
  grown.spellings = std::move(table->spellings);
  grown.freeSpellings = std::move(table->freeSpellings);
  grown.used = table->used;
  *table = std::move(grown);
}

// The slot of key, taken for it when there is none yet (*added is then set).
size_t placeSlot(NameTable* table, uint64_t key, bool* added) {
  *added = false;
  if (const size_t found = findSlot(*table, key); found != noSlot) return found;
  if ((table->used + 1) * 2 > table->keys.size()) growTable(table);
  const size_t mask = table->keys.size() - 1;
  size_t at = homeSlot(key, mask);
  while (table->keys[at] != 0) at = (at + 1) & mask;
  table->keys[at] = key;
  ++table->used;
  *added = true;
  return at;
}

// Frees a slot; the keys after it that probed past it move back, so that no probe stops short.
void freeSlot(NameTable* table, size_t hole) {
  const size_t mask = table->keys.size() - 1;
  for (size_t at = (hole + 1) & mask; table->keys[at] != 0; at = (at + 1) & mask) {
    // The key at `at` may fill the hole unless its home slot lies after the hole, up to `at`.
    if (((at - homeSlot(table->keys[at], mask)) & mask) >= ((at - hole) & mask)) {
      table->keys[hole] = table->keys[at];
      table->spelling[hole] = table->spelling[at];
      hole = at;
    }
  }
  table->keys[hole] = 0;
  table->spelling[hole] = 0;
  --table->used;
}

const std::string noSpelling;

// The host names of a slot's key joined by NULs; empty when its one name is its DOS form.
const std::string& entryOf(const NameTable& table, size_t slot) {
  const uint32_t place = table.spelling[slot];
  return place == 0 ? noSpelling : table.spellings[place - 1];
}

void setEntry(NameTable* table, size_t slot, std::string entry) {
  uint32_t& place = table->spelling[slot];
  if (entry.empty()) {
    if (place != 0) {
      table->spellings[place - 1] = std::string();
      table->freeSpellings.push_back(place - 1);
      place = 0;
    }
    return;
  }
  if (place == 0) {
    if (table->freeSpellings.empty()) {
      table->spellings.emplace_back();
      place = static_cast<uint32_t>(table->spellings.size());
    } else {
      place = table->freeSpellings.back() + 1;
      table->freeSpellings.pop_back();
    }
  }
  table->spellings[place - 1] = std::move(entry);
}

// Frees a slot with its host names.
void dropSlot(NameTable* table, size_t slot) {
  setEntry(table, slot, std::string());
  freeSlot(table, slot);
}

// ---- The filter of a large folder ----

// The three bits of a key (a table key: already a hash, mixed again so that its fields are
// independent).
void filterBitsOf(uint64_t key, size_t bits[3]) {
  key ^= key >> 30;
  key *= 0xbf58476d1ce4e5b9ull;
  key ^= key >> 27;
  key *= 0x94d049bb133111ebull;
  key ^= key >> 31;
  constexpr uint64_t mask = (uint64_t{1} << filterBitsLog) - 1;
  bits[0] = static_cast<size_t>(key & mask);
  bits[1] = static_cast<size_t>((key >> filterBitsLog) & mask);
  bits[2] = static_cast<size_t>((key >> (2 * filterBitsLog)) & mask);
}

void markKey(LargeFolder* folder, uint64_t key) {
  if (folder->bits.empty()) return;  // read afresh anyway
  size_t bits[3];
  filterBitsOf(key, bits);
  for (const size_t bit : bits) folder->bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool mayHoldKey(const LargeFolder& folder, uint64_t key) {
  size_t bits[3];
  filterBitsOf(key, bits);
  return std::all_of(std::begin(bits), std::end(bits),
                     [&](size_t bit) { return (folder.bits[bit / 64] >> (bit % 64) & 1) != 0; });
}

LargeFolder* largeFolderAt(const std::string& directory) {
  for (LargeFolder& folder : cache.largeFolders) {
    if (!folder.path.empty() && folder.path == directory) return &folder;
  }
  return nullptr;
}

// True when a kept listing or large folder other than the given ones uses the watch.
bool watchInUse(int watch, const DirectoryListing* listing, const LargeFolder* large) {
  for (const auto& [path, other] : cache.listings) {
    if (&other != listing && other.watch == watch) return true;
  }
  for (const LargeFolder& other : cache.largeFolders) {
    if (&other != large && !other.path.empty() && other.watch == watch) return true;
  }
  return false;
}

void dropLargeFolder(LargeFolder* folder) {
  if (folder->watch >= 0 && !watchInUse(folder->watch, nullptr, folder)) {
    inotify_rm_watch(changes.descriptor, folder->watch);
  }
  *folder = LargeFolder{};
}

// True when the name has no lower-case ASCII letter: it is then its own DOS form, and as the
// one name of its entry costs no string at all.
bool isOwnUpperCase(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool sameDosName(std::string_view dosName, std::string_view hostName) {
  size_t at = 0;
  for (const char c : dosName) {
    if (at >= hostName.size()) return false;
    size_t used = 1;
    const char32_t hostChar = cp437::decodeUtf8(hostName.data() + at, hostName.size() - at, &used);
    if (foldAscii(cp437::toUnicode(static_cast<uint8_t>(c))) != foldAscii(hostChar)) return false;
    at += used;
  }
  return at == hostName.size();
}

// The host names of one listing entry; formName is a name of the entry's DOS form (any case).
void namesOfEntry(const std::string& entry, const std::string& formName,
                  std::vector<std::string>* names) {
  names->clear();
  if (entry.empty()) {
    names->push_back(cp437::asciiUpperCase(formName));
    return;
  }
  size_t at = 0;
  while (at <= entry.size()) {
    const size_t end = std::min(entry.find('\0', at), entry.size());
    names->push_back(entry.substr(at, end - at));
    at = end + 1;
  }
}

void storeEntry(const std::vector<std::string>& names, std::string* entry) {
  entry->clear();
  if (names.size() == 1 && isOwnUpperCase(names[0])) return;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) *entry += '\0';
    *entry += names[i];
  }
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool listingMatches(const DirectoryListing& listing, const struct stat& status) {
  return listing.device == status.st_dev && listing.inode == status.st_ino &&
         sameTime(listing.modified, status.st_mtim) && sameTime(listing.changed, status.st_ctim);
}

void stampListing(DirectoryListing* listing, const struct stat& status) {
  listing->device = status.st_dev;
  listing->inode = status.st_ino;
  listing->modified = status.st_mtim;
  listing->changed = status.st_ctim;
}

void addName(DirectoryListing* listing, const std::string& name) {
  ++cache.listingsChange;
  bool added = false;
  const size_t slot = placeSlot(&listing->namesByKey, tableKey(dosKeyOfHostName(name)), &added);
  NameTable& table = listing->namesByKey;
  if (added) {
    if (!isOwnUpperCase(name)) setEntry(&table, slot, name);
    ++listing->nameCount;
    return;
  }
  std::vector<std::string> names;
  namesOfEntry(entryOf(table, slot), name, &names);
  for (const std::string& known : names) {
    if (known == name) return;
  }
  names.push_back(name);
  std::string entry;
  storeEntry(names, &entry);
  setEntry(&table, slot, std::move(entry));
  ++listing->nameCount;
}

void removeName(DirectoryListing* listing, const std::string& name) {
  ++cache.listingsChange;
  NameTable& table = listing->namesByKey;
  const size_t slot = findSlot(table, tableKey(dosKeyOfHostName(name)));
  if (slot == noSlot) return;
  if (table.spelling[slot] == 0) {
    // The one name is the DOS form itself.
    if (isOwnUpperCase(name)) {
      freeSlot(&table, slot);
      --listing->nameCount;
    }
    return;
  }
  std::vector<std::string> names;
  namesOfEntry(entryOf(table, slot), name, &names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      --listing->nameCount;
      break;
    }
  }
  if (names.empty()) {
    dropSlot(&table, slot);
  } else {
    std::string entry;
    storeEntry(names, &entry);
    setEntry(&table, slot, std::move(entry));
  }
}

void forgetListing(std::unordered_map<std::string, DirectoryListing>::iterator kept) {
  cache.lastKept = nullptr;
  ++cache.listingsChange;
  listedNames -= kept->second.nameCount;
  const int watch = kept->second.watch;
  cache.listings.erase(kept);
  // Two paths of one directory share its watch.
  if (watch >= 0 && !watchInUse(watch, nullptr, nullptr))
    inotify_rm_watch(changes.descriptor, watch);
}

void forgetListingsOfWatch(int watch) {
  for (auto it = cache.listings.begin(); it != cache.listings.end();) {
    auto next = std::next(it);
    if (it->second.watch == watch) forgetListing(it);
    it = next;
  }
}

void forgetAllListings() {
  while (!cache.listings.empty()) forgetListing(cache.listings.begin());
}

// One read's worth of events, in order: the layer's own changes pass (nextExpected counts
// those met), any other drops the listings of its directory (all of them when events were
// lost).
void passEvents(const char* bytes, size_t count, void* nextExpectedPointer) {
  int& nextExpected = *static_cast<int*>(nextExpectedPointer);
  for (size_t at = 0; at + sizeof(struct inotify_event) <= count;) {
    struct inotify_event event;
    std::memcpy(&event, bytes + at, sizeof event);
    const char* name = bytes + at + sizeof event;
    at += sizeof event + event.len;
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      forgetAllListings();
      for (LargeFolder& folder : cache.largeFolders) folder.bits.clear();
      continue;
    }
    for (LargeFolder& folder : cache.largeFolders) {
      if (folder.path.empty() || folder.watch != event.wd) continue;
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && at <= count) {
        markKey(&folder, tableKey(dosKeyOfHostName(std::string(name, strnlen(name, event.len)))));
      } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) == 0) {
        folder.bits.clear();  // the folder itself moved, went or lost its watch
      }
    }
    const uint32_t kind = event.mask & nameEvents;
    if (kind != 0 && nextExpected < changes.expectedCount && at <= count) {
      const OwnEvent& own = changes.expected[nextExpected];
      if (own.watch == event.wd && own.mask == kind &&
          own.name == std::string_view(name, strnlen(name, event.len))) {
        ++nextExpected;
        continue;
      }
    }
    forgetListingsOfWatch(event.wd);
  }
}

// Reads what inotify queued: from the event ring where the kernel read it, else (or where the
// ring's read ended) from the descriptor.
void readQueuedEvents() {
  if (changes.descriptor < 0) return;
  eventsQueued = 0;
  int nextExpected = 0;
  const bool ringRunning = detail::eventRingRunning();
  const detail::RingTake took = ringRunning ? detail::takeRingEvents(passEvents, &nextExpected)
                                            : detail::RingTake::readDescriptor;
  if (took != detail::RingTake::complete) {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(changes.descriptor, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      passEvents(buffer, static_cast<size_t>(got), &nextExpected);
      // A read that left room for the longest event took everything there was.
      if (got < static_cast<ssize_t>(sizeof buffer - sizeof(struct inotify_event) - NAME_MAX - 1)) {
        break;
      }
    }
    // The ring's read ended: armed again, or SIGIO tells from now on, or nothing does and the
    // listings are compared with their directories' times.
    if (took == detail::RingTake::readAndRearm && !detail::rearmEventRing() &&
        !signalEvents(changes.descriptor)) {
      forgetAllListings();
      for (LargeFolder& folder : cache.largeFolders) {
        folder.watch = -1;
        folder.bits.clear();
      }
      close(changes.descriptor);
      changes.descriptor = -1;
    }
  }
  // Every change the layer made was queued within its call; one not met was merged or lost.
  if (changes.expectedLost || nextExpected < changes.expectedCount) forgetAllListings();
  changes.expectedCount = 0;
  changes.expectedLost = false;
}

// Notes one of the layer's own changes in a watched directory, to be passed over when read.
void expectOwnEvent(int watch, uint32_t mask, const std::string& name) {
  if (changes.expectedCount == static_cast<int>(std::size(changes.expected))) {
    changes.expectedLost = true;
    return;
  }
  changes.expected[changes.expectedCount++] = {watch, mask, name};
}

// Makes room for one more listing by dropping the one used longest ago.
void dropOldestListing() {
  auto oldest = cache.listings.begin();
  for (auto it = cache.listings.begin(); it != cache.listings.end(); ++it) {
    if (it->second.lastUse < oldest->second.lastUse) oldest = it;
  }
  if (oldest != cache.listings.end()) forgetListing(oldest);
}

// The kept listing of directory when it is still true: compared with the directory's times
// once per DOS call. Null when none is kept or the directory changed (the listing is dropped).
DirectoryListing* checkedListing(const std::string& directory) {
  if (eventsMayWait()) readQueuedEvents();
  if (DirectoryListing* last = cache.lastKept != nullptr && cache.lastKept->first == directory
                                   ? &cache.lastKept->second
                                   : nullptr;
      last != nullptr && (last->watch >= 0 || last->checkedInChange == cache.nameChange)) {
    last->lastUse = ++cache.useCounter;
    return last;
  }
  const auto kept = cache.listings.find(directory);
  if (kept == cache.listings.end()) return nullptr;
  if (kept->second.watch < 0 && kept->second.checkedInChange != cache.nameChange) {
    struct stat status;
    if (stat(directory.c_str(), &status) != 0 || !listingMatches(kept->second, status)) {
      forgetListing(kept);
      return nullptr;
    }
    kept->second.checkedInChange = cache.nameChange;
  }
  kept->second.lastUse = ++cache.useCounter;
  cache.lastKept = &*kept;
  return &kept->second;
}

// The host name under which DOS finds dosName in a folder too large to keep a listing of.
std::string scanForEntry(const std::string& directory, const std::string& dosName,
                         const std::string& written) {
  DIR* folder = opendir(directory.c_str());
  if (folder == nullptr) return written;
  std::string best;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (dosNameMatches(dosName, name) && (best.empty() || name < best)) best = name;
  }
  closedir(folder);
  return best.empty() ? written : best;
}

// Reads a large folder's names into its filter, watched (when it can be) before it is read.
// False, and the record dropped, when the folder cannot be read or holds few enough names for
// a listing again.
bool readLargeFolder(LargeFolder* large) {
  struct stat status;
  DIR* folder = nullptr;
  if (stat(large->path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      (folder = opendir(large->path.c_str())) == nullptr) {
    dropLargeFolder(large);
    return false;
  }
  if (const int descriptor = changeDescriptor(); descriptor >= 0) {
    const int watch = inotify_add_watch(descriptor, large->path.c_str(), watchedEvents);
    if (large->watch >= 0 && large->watch != watch && !watchInUse(large->watch, nullptr, large)) {
      inotify_rm_watch(descriptor, large->watch);
    }
    large->watch = watch;
  }
  large->bits.assign(filterWords, 0);
  size_t count = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    markKey(large, tableKey(dosKeyOfHostName(name)));
    ++count;
  }
  closedir(folder);
  if (count <= listedNameLimit) {
    dropLargeFolder(large);
    return false;
  }
  large->device = status.st_dev;
  large->inode = status.st_ino;
  large->modified = status.st_mtim;
  large->changed = status.st_ctim;
  large->checkedInChange = cache.nameChange;
  large->lastUse = ++cache.useCounter;
  return true;
}

// Keeps a record of a folder found too large (in place of the one used longest ago), taking
// over the watch set for reading it.
void keepLargeFolder(const std::string& directory, int watch) {
  LargeFolder* large = &cache.largeFolders[0];
  for (LargeFolder& folder : cache.largeFolders) {
    if (folder.path.empty()) {
      large = &folder;
      break;
    }
    if (folder.lastUse < large->lastUse) large = &folder;
  }
  if (!large->path.empty()) dropLargeFolder(large);
  large->path = directory;
  large->watch = watch;
  readLargeFolder(large);
}

// The record of directory when it is a large folder, its filter true (read afresh when it may
// not be). Null when directory is not known to be large.
LargeFolder* checkedLargeFolder(const std::string& directory) {
  LargeFolder* large = largeFolderAt(directory);
  if (large == nullptr) return nullptr;
  if (large->watch < 0 && large->checkedInChange != cache.nameChange) {
    struct stat status;
    if (stat(directory.c_str(), &status) != 0 || status.st_dev != large->device ||
        status.st_ino != large->inode || !sameTime(status.st_mtim, large->modified) ||
        !sameTime(status.st_ctim, large->changed)) {
      large->bits.clear();
    }
    large->checkedInChange = cache.nameChange;
  }
  if (large->bits.empty() && !readLargeFolder(large)) return nullptr;
  large->lastUse = ++cache.useCounter;
  return large;
}

// The listing of directory as it is now: the kept one when the directory has not changed,
// else read afresh. Null when the directory cannot be read or holds too many names to keep
// (*tooLarge is then set).
const DirectoryListing* currentListing(const std::string& directory, bool* tooLarge) {
  if (DirectoryListing* kept = checkedListing(directory)) return kept;
  struct stat status;
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
  DIR* folder = opendir(directory.c_str());
  if (folder == nullptr) return nullptr;
  DirectoryListing listing;
  // Watched before it is read, so that no change made while it is read goes unseen. A
  // directory that another kept listing watches gets the same watch back.
  if (const int descriptor = changeDescriptor(); descriptor >= 0) {
    listing.watch = inotify_add_watch(descriptor, directory.c_str(), watchedEvents);
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    addName(&listing, name);
    if (listing.nameCount > listedNameLimit) {
      *tooLarge = true;
      closedir(folder);
      keepLargeFolder(directory, listing.watch);
      return nullptr;
    }
  }
  closedir(folder);
  stampListing(&listing, status);
  listing.lastUse = ++cache.useCounter;
  listing.checkedInChange = cache.nameChange;
  while (!cache.listings.empty() && (cache.listings.size() >= listingLimit ||
                                     listedNames + listing.nameCount > listedNameLimit)) {
    dropOldestListing();
  }
  listedNames += listing.nameCount;
  ++cache.listingsChange;
  DirectoryListing& stored = cache.listings[directory];
  stored = std::move(listing);
  return &stored;
}

// The host name in the listing under which DOS finds dosName (written is its UTF-8 form): the
// exact name when it is there, else the first case-insensitive match in byte order. False
// when the listing has none.
bool entryInListing(const DirectoryListing& listing, const std::string& dosName,
                    const std::string& written, std::string* hostName) {
  const NameTable& table = listing.namesByKey;
  const size_t slot = findSlot(table, tableKey(dosKeyOfDosName(dosName)));
  if (slot == noSlot) return false;
  const std::string& entry = entryOf(table, slot);
  if (entry.empty()) {
    // The one name is its own DOS form, written's in upper case (unless the hash only collided).
    if (isOwnUpperCase(written)) {
      *hostName = written;
      return true;
    }
    std::string upper = cp437::asciiUpperCase(written);
    if (!sameDosName(dosName, upper)) return false;
    *hostName = std::move(upper);
    return true;
  }
  std::string_view best;
  bool found = false;
  for (size_t at = 0; at <= entry.size();) {
    const size_t end = std::min(entry.find('\0', at), entry.size());
    const std::string_view name(entry.data() + at, end - at);
    at = end + 1;
    if (name == written) {
      *hostName = written;
      return true;
    }
    if (sameDosName(dosName, name) && (!found || name < best)) {
      best = name;
      found = true;
    }
  }
  if (!found) return false;
  hostName->assign(best);
  return true;
}

// The host name under which DOS finds the component in directory: the exact name when it
// exists, else the first case-insensitive match in byte order, else the name as written
// (*missing is then set when the directory's listing shows that no such name is there).
std::string findEntry(const std::string& directory, const std::string& dosName, bool* missing) {
  *missing = false;
  // A kept listing that is still true answers without a look at the name itself.
  if (const DirectoryListing* kept = checkedListing(directory)) {
    for (const RememberedEntry& known : cache.remembered) {
      if (known.listing == kept && known.listingsChange == cache.listingsChange &&
          known.dosName == dosName) {
        *missing = known.missing;
        return known.hostName;
      }
    }
    RememberedEntry& entry = cache.remembered[cache.nextRemembered];
    cache.nextRemembered = (cache.nextRemembered + 1) % std::size(cache.remembered);
    entry.listing = kept;
    entry.listingsChange = cache.listingsChange;
    entry.dosName = dosName;
    const std::string written = dosBytesToUtf8(dosName);
    entry.missing = !entryInListing(*kept, dosName, written, &entry.hostName);
    if (entry.missing) entry.hostName = written;
    *missing = entry.missing;
    return entry.hostName;
  }
  const std::string written = dosBytesToUtf8(dosName);
  // A large folder's filter tells most names missing without a look at the name; one it may
  // hold is looked at, then searched for.
  const LargeFolder* large = checkedLargeFolder(directory);
  if (large != nullptr && !mayHoldKey(*large, tableKey(dosKeyOfDosName(dosName)))) {
    *missing = true;
    return written;
  }
  std::string hostName;
  struct stat status;
  if (lstat(joinHost(directory, {written}).c_str(), &status) == 0) return written;
  if (large != nullptr) return scanForEntry(directory, dosName, written);
  bool tooLarge = false;
  const DirectoryListing* listing = currentListing(directory, &tooLarge);
  if (tooLarge && (large = checkedLargeFolder(directory)) != nullptr &&
      !mayHoldKey(*large, tableKey(dosKeyOfDosName(dosName)))) {
    *missing = true;
    return written;
  }
  if (tooLarge) return scanForEntry(directory, dosName, written);
  if (listing == nullptr) return written;
  if (entryInListing(*listing, dosName, written, &hostName)) return hostName;
  *missing = true;
  return written;
}

// The directory part of a host path made by dosPathToHostPath, under the same spelling as the
// listings are kept, and the last name.
bool splitHostPath(const std::string& hostPath, std::string* directory, std::string* name) {
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos || slash + 1 == hostPath.size()) return false;
  *directory = detail::hostFolderOf(hostPath);
  *name = hostPath.substr(slash + 1);
  return true;
}

// Applies the layer's own name changes in one directory (a name gone, a name made; either
// may be null) to its kept listing.
void applyNameChanges(const std::string& directory, const std::string* removed,
                      const std::string* added, bool moved) {
  if (LargeFolder* large = largeFolderAt(directory)) {
    // A name removed leaves its bits; the watch's events add nothing the layer has not.
    if (added != nullptr) markKey(large, tableKey(dosKeyOfHostName(*added)));
    struct stat status;
    if (large->watch < 0) {
      if (large->checkedInChange != cache.nameChange || stat(directory.c_str(), &status) != 0) {
        large->bits.clear();
      } else {
        large->modified = status.st_mtim;
        large->changed = status.st_ctim;
      }
    }
  }
  const auto kept = cache.listings.find(directory);
  if (kept == cache.listings.end()) return;
  if (const int watch = kept->second.watch; watch >= 0) {
    // Another path of the same directory would be left behind by the change.
    for (auto it = cache.listings.begin(); it != cache.listings.end();) {
      auto next = std::next(it);
      if (it != kept && it->second.watch == watch) forgetListing(it);
      it = next;
    }
    const size_t before = kept->second.nameCount;
    if (removed != nullptr) {
      removeName(&kept->second, *removed);
      expectOwnEvent(watch, moved ? IN_MOVED_FROM : IN_DELETE, *removed);
    }
    if (added != nullptr) {
      addName(&kept->second, *added);
      expectOwnEvent(watch, moved ? IN_MOVED_TO : IN_CREATE, *added);
    }
    listedNames = listedNames - before + kept->second.nameCount;
    if (listedNames > listedNameLimit) forgetListing(kept);
    return;
  }
  struct stat status;
  if (kept->second.checkedInChange != cache.nameChange || stat(directory.c_str(), &status) != 0) {
    forgetListing(kept);
    return;
  }
  const size_t before = kept->second.nameCount;
  if (removed != nullptr) removeName(&kept->second, *removed);
  if (added != nullptr) addName(&kept->second, *added);
  listedNames = listedNames - before + kept->second.nameCount;
  stampListing(&kept->second, status);
  if (listedNames > listedNameLimit) forgetListing(kept);
}

}  // namespace

const std::string& driveFolder(char letter) {
  if (!isDriveLetter(letter)) return noFolder;
  const char upper = static_cast<char>(letter & ~0x20);
  char name[] = "DOS_DRIVE_X";
  name[10] = upper;
  const char* value = detail::environmentValue(name);
  if (value == nullptr || value[0] == '\0') return noFolder;
  // A folder once found stays as long as the variable keeps its value (a relative one is
  // found again after the current directory changes); a missing folder is looked for anew.
  DriveFolder& drive = cache.drives[upper - 'A'];
  if (drive.known && drive.setting == value) return drive.folder;
  drive.folder = realPathOf(value);
  struct stat status;
  if (!drive.folder.empty() &&
      (stat(drive.folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
    drive.folder.clear();  // an image file or device: an image drive, or no drive at all
  }
  drive.setting = value;
  drive.known = !drive.folder.empty();
  return drive.folder;
}

namespace detail {

bool nextPathComponent(const char** cursor, std::string* component) {
  const char* p = *cursor;
  while (isSeparator(*p)) ++p;
  const char* start = p;
  while (*p != '\0' && !isSeparator(*p)) ++p;
  *cursor = p;
  component->assign(start, static_cast<size_t>(p - start));
  return !component->empty();
}

void resetPathCache() {
  closeChangeWatch();
  cache = PathCache{};
  listedNameLimit = shippedListedNameLimit;
  listedNames = 0;
  resetImageDrives();
}

void setOwnProgramPath(const std::string& dosPath, const std::string& hostPath) {
  cache.ownDosPath = dosPath;
  cache.ownHostPath = hostPath;
}

namespace {

// What environmentValue found for one name: the entry's place, or (for a name the environment
// lacked) how many entries there were and the last of them.
struct RememberedVariable {
  char name[16] = {};  // empty for a slot not used yet
  char** environment = nullptr;
  size_t index = 0;
  const char* last = nullptr;
  bool found = false;
};

RememberedVariable rememberedVariables[4];
size_t nextRememberedVariable = 0;

// The value of entry when it is name's ("NAME=value"), else null.
const char* valueIfNamed(const char* entry, const char* name) {
  const size_t length = std::strlen(name);
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1
                                                                        : nullptr;
}

}  // namespace

const char* environmentValue(const char* name) {
  char** const environment = environ;
  if (environment == nullptr) return nullptr;
  for (const RememberedVariable& known : rememberedVariables) {
    if (known.environment != environment || std::strcmp(known.name, name) != 0) {
      continue;
    }
    if (known.found) {
      if (const char* entry = environment[known.index]; entry != nullptr) {
        if (const char* value = valueIfNamed(entry, name)) return value;
      }
    } else if (environment[known.index] == nullptr &&
               (known.index == 0 || environment[known.index - 1] == known.last)) {
      return nullptr;
    }
    break;
  }
  RememberedVariable* slot = nullptr;
  for (RememberedVariable& known : rememberedVariables) {
    if (std::strcmp(known.name, name) == 0) slot = &known;
  }
  if (slot == nullptr) {
    slot = &rememberedVariables[nextRememberedVariable];
    nextRememberedVariable = (nextRememberedVariable + 1) % std::size(rememberedVariables);
  }
  size_t index = 0;
  const char* value = nullptr;
  for (; environment[index] != nullptr; ++index) {
    value = valueIfNamed(environment[index], name);
    if (value != nullptr) break;
  }
  // A name too long to keep is searched for each time.
  if (std::strlen(name) >= sizeof slot->name) return value;
  std::strcpy(slot->name, name);
  slot->environment = environment;
  slot->index = index;
  slot->last = index > 0 ? environment[index - 1] : nullptr;
  slot->found = value != nullptr;
  return value;
}

void startNameChange() {
  ++cache.nameChange;
  nameUnnamedTemporaries();
}

#ifdef ZANTOR_DOS_FAULTS
void allowChangeWatch(bool allowed, bool ringAllowed) {
  closeChangeWatch();
  changes.allowed = allowed;
  changes.ringAllowed = ringAllowed;
  cache.listings.clear();
  for (LargeFolder& folder : cache.largeFolders) folder = LargeFolder{};
  cache.lastKept = nullptr;
  ++cache.listingsChange;
  listedNames = 0;
}

void limitListedNames(size_t limit) {
  allowChangeWatch(changes.allowed, changes.ringAllowed);
  listedNameLimit = limit == 0 ? shippedListedNameLimit : limit;
}
#endif

void beforeNameChange(const std::string& hostPath) {
  std::string directory;
  std::string name;
  if (!splitHostPath(hostPath, &directory, &name)) return;
  // Changes already queued are read now, before the change, so that none made behind the
  // layer's back is taken for part of it.
  if (eventsMayWait()) readQueuedEvents();
  if (LargeFolder* large = largeFolderAt(directory);
      large != nullptr && large->watch < 0 && large->checkedInChange != cache.nameChange) {
    // Compared now, before the change, as a listing is.
    checkedLargeFolder(directory);
  }
  const auto kept = cache.listings.find(directory);
  if (kept == cache.listings.end() || kept->second.watch >= 0 ||
      kept->second.checkedInChange == cache.nameChange) {
    return;
  }
  // Compare the times now, before the change, so that nothing made behind the layer's back
  // is taken for part of it.
  struct stat status;
  if (stat(directory.c_str(), &status) == 0 && listingMatches(kept->second, status)) {
    kept->second.checkedInChange = cache.nameChange;
  } else {
    forgetListing(kept);
  }
}

void nameAdded(const std::string& hostPath) {
  std::string directory;
  std::string name;
  if (splitHostPath(hostPath, &directory, &name))
    applyNameChanges(directory, nullptr, &name, false);
}

void nameRemoved(const std::string& hostPath) {
  std::string directory;
  std::string name;
  if (splitHostPath(hostPath, &directory, &name))
    applyNameChanges(directory, &name, nullptr, false);
}

void nameMoved(const std::string& fromPath, const std::string& toPath) {
  std::string fromDirectory;
  std::string fromName;
  std::string toDirectory;
  std::string toName;
  if (!splitHostPath(fromPath, &fromDirectory, &fromName) ||
      !splitHostPath(toPath, &toDirectory, &toName)) {
    forgetAllListings();
  } else if (fromDirectory == toDirectory) {
    applyNameChanges(fromDirectory, &fromName, &toName, true);
  } else {
    applyNameChanges(fromDirectory, &fromName, nullptr, true);
    applyNameChanges(toDirectory, nullptr, &toName, true);
  }
}

}  // namespace detail

uint16_t dosSetCurrentDirectory(const char* path) {
  detail::ImagePlace place;
  uint16_t placeError = 0;
  if (detail::imagePlaceOf(path, &place, &placeError)) {
    return placeError != 0 ? placeError : detail::setImageCurrentDirectory(place);
  }
  std::string hostPath;
  if (uint16_t error = dosPathToHostPath(path, &hostPath)) return error;
  const int result = chdir(hostPath.c_str());
  if (result == 0) detail::leaveImageDrive();
  cache.haveCurrentDirectory = false;
  for (DriveFolder& drive : cache.drives) drive.known = false;
  if (result != 0) return errno == EACCES ? errorAccessDenied : errorPathNotFound;
  return errorNone;
}

std::string dosBytesToUtf8(const std::string& dosBytes) { return cp437::bytesToUtf8(dosBytes); }

std::string utf8ToDosBytes(const std::string& utf8) { return cp437::utf8ToBytes(utf8); }

bool dosNameMatches(const std::string& dosName, const std::string& hostName) {
  return sameDosName(dosName, hostName);
}

uint16_t dosPathToHostPath(const char* dosPath, std::string* hostPath) {
  detail::startNameChange();  // a call of its own: kept listings are compared afresh
  bool missing = false;
  return detail::lookUpPath(dosPath, hostPath, &missing);
}

namespace detail {

uint16_t lookUpPath(const char* dosPath, std::string* hostPath, bool* missing) {
  *missing = false;
  // The program's own path names its own file, whatever that file's host name holds.
  if (!cache.ownHostPath.empty() && cache.ownDosPath == dosPath) {
    *hostPath = cache.ownHostPath;
    return errorNone;
  }
  detail::ImagePlace place;
  uint16_t placeError = 0;
  if (detail::imagePlaceOf(dosPath, &place, &placeError)) {
    return placeError != 0 ? placeError : uint16_t{errorAccessDenied};
  }
  const char* p = dosPath;
  // The path grows component by component from the root, which ".." never leaves.
  std::string path;
  size_t rootLength = 1;
  bool rootIsDrive = true;  // ".." stops at a drive's root, not at the host's
  if (isDriveLetter(p[0]) && p[1] == ':') {
    const std::string& root = driveFolder(p[0]);
    if (root.empty()) return errorInvalidDrive;
    path = root;
    rootLength = root.size();
    p += 2;
    if (!isSeparator(*p) && liesInside(currentDirectory(), root)) {
      appendComponentsBelow(&path, currentDirectory(), root.size());
    }
  } else if (isSeparator(*p)) {
    char letter;
    if (!driveHolding(currentDirectory(), &letter, &path)) {
      path.assign(1, '/');  // (assigning the literal trips a false -Wrestrict of GCC 12)
      rootIsDrive = false;
    }
    rootLength = path.size();
  } else {
    path.assign(1, '/');
    rootIsDrive = false;
    appendComponentsBelow(&path, currentDirectory(), 0);
  }

  std::string component;
  while (detail::nextPathComponent(&p, &component)) {
    if (component == ".") {
      *missing = false;
      continue;
    }
    if (component == "..") {
      if (path.size() > rootLength) {
        const size_t slash = path.rfind('/');
        path.resize(slash < rootLength ? rootLength : slash);
      } else if (rootIsDrive) {
        return errorPathNotFound;
      }
      *missing = false;
      continue;
    }
    const std::string name = findEntry(path, component, missing);
    appendComponent(&path, name);
  }
  *hostPath = std::move(path);
  return errorNone;
}

}  // namespace detail

std::string dosSpelling(const std::string& hostName, bool* exact) {
  std::string out;
  size_t at = 0;
  while (at < hostName.size()) {
    size_t used = 1;
    const char32_t c = cp437::decodeUtf8(hostName.data() + at, hostName.size() - at, &used);
    const int byte = (c == 0xFFFD && used == 1) || c == U'\\' ? -1 : cp437::fromUnicode(c);
    if (byte >= 0) {
      out += static_cast<char>(byte);
    } else {
      out += '?';
      *exact = false;
    }
    at += used;
  }
  return out;
}

bool hostPathToDosPath(const std::string& hostPath, std::string* dosPath, bool* spelledExactly) {
  std::string real = realPathOf(hostPath);
  if (real.empty()) {
    // A name that does not exist yet: its folder's real path with the name behind it.
    const size_t slash = hostPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    real = realPathOf(folder.empty() ? "/" : folder);
    if (real.empty() || name.empty() || name == "." || name == "..") return false;
    real = joinHost(real, {name});
  }
  char letter;
  std::string folder;
  if (!driveHolding(real, &letter, &folder)) return false;
  if (spelledExactly != nullptr) *spelledExactly = true;
  std::string path;
  path += letter;
  path += ":\\";
  const std::vector<std::string> parts = componentsBelow(real, folder);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '\\';
    path += spelledExactly != nullptr ? dosSpelling(parts[i], spelledExactly)
                                      : utf8ToDosBytes(parts[i]);
  }
  *dosPath = path;
  return true;
}

}  // namespace dos
