// Fault injection (test variant only): a list of planned faults and a call count per operation.
#ifdef ZANTOR_DOS_FAULTS

#include "fault_injection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos_host.h"

namespace dos {
namespace {

// A planned fault stays in the list after it strikes. It matches one exact call number, so it can
// strike again only after the counts restart.
struct PlannedFault {
  FaultOperation operation;
  uint32_t callNumber;
  uint16_t errorCode;    // 0 for a short write
  uint16_t bytesStored;  // for a short write
  bool fromEnvironment;  // replaced at every start-up, so repeated start-ups do not pile up
};

struct FaultPlan {
  std::vector<PlannedFault> faults;
  uint32_t calls[faultOperationCount] = {};
};

FaultPlan plan;

// The order must match FaultOperation, because parseOne casts the index found here straight to the
// enum.
constexpr const char* operationNames[faultOperationCount] = {
    "read",  "write",  "create", "seek",     "mkdir",     "open",
    "close", "delete", "rename", "datetime", "attributes"};

// The whole text must be used up: "12x" fails because strtoul stops at the x and not at the
// terminating zero.
bool parseNumber(const std::string& text, unsigned long limit, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = strtoul(text.c_str(), &end, 10);
  return *end == '\0' && *value <= limit;
}

// Splits at the first two colons. "write:7:short=10" becomes operation write, call 7 and at most
// 10 bytes stored, with error code 0. The fromEnvironment field is left for the caller to fill.
bool parseOne(const std::string& item, PlannedFault* fault) {
  const size_t first = item.find(':');
  const size_t second = first == std::string::npos ? first : item.find(':', first + 1);
  if (second == std::string::npos) return false;
  const std::string name = item.substr(0, first);
  int operation = -1;
  for (int i = 0; i < faultOperationCount; ++i) {
    if (name == operationNames[i]) operation = i;
  }
  if (operation < 0) return false;
  unsigned long callNumber;
  if (!parseNumber(item.substr(first + 1, second - first - 1), 0xFFFFFFFFul, &callNumber) ||
      callNumber == 0) {
    return false;
  }
  const std::string what = item.substr(second + 1);
  fault->operation = static_cast<FaultOperation>(operation);
  fault->callNumber = static_cast<uint32_t>(callNumber);
  unsigned long number;
  if (what.rfind("short=", 0) == 0) {
    if (fault->operation != FaultOperation::write) return false;
    if (!parseNumber(what.substr(6), 0xFFFF, &number)) return false;
    fault->errorCode = 0;
    fault->bytesStored = static_cast<uint16_t>(number);
    return true;
  }
  // Code 0 is refused because a zero errorCode marks a short write in the plan.
  if (!parseNumber(what, 0xFFFF, &number) || number == 0) return false;
  fault->errorCode = static_cast<uint16_t>(number);
  fault->bytesStored = 0;
  return true;
}

}  // namespace

void dosFailNthCall(FaultOperation operation, uint32_t callNumber, uint16_t errorCode) {
  plan.faults.push_back({operation, callNumber, errorCode, 0, false});
}

void dosShortenNthWrite(uint32_t callNumber, uint16_t bytesStored) {
  plan.faults.push_back({FaultOperation::write, callNumber, 0, bytesStored, false});
}

void dosClearFaults() {
  plan.faults.clear();
  detail::restartFaultCounts();
}

void dosUseHostShortcuts(bool unnamedTemporaries, bool changeWatch, bool eventRing) {
  detail::allowUnnamedTemporaries(unnamedTemporaries);
  detail::allowChangeWatch(changeWatch, eventRing);
}

void dosLimitListedNames(size_t limit) { detail::limitListedNames(limit); }

uint32_t dosFaultCallCount(FaultOperation operation) {
  return plan.calls[static_cast<int>(operation)];
}

namespace {

// Items collect in a local list and join the plan only when all of them parse. An empty item is
// malformed, so a trailing comma rejects the whole text.
bool addFaults(const char* text, bool fromEnvironment) {
  std::vector<PlannedFault> added;
  const std::string all = text;
  size_t at = 0;
  for (;;) {
    const size_t comma = all.find(',', at);
    PlannedFault fault;
    if (!parseOne(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at),
                  &fault)) {
      return false;
    }
    fault.fromEnvironment = fromEnvironment;
    added.push_back(fault);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  plan.faults.insert(plan.faults.end(), added.begin(), added.end());
  return true;
}

}  // namespace

bool dosAddFaults(const char* text) { return addFaults(text, false); }

namespace detail {

uint16_t injectedFault(FaultOperation operation, uint32_t* writeLimit) {
  // The call is counted before the plan is looked at, so numbers start at 1 and calls without a
  // fault count too.
  const uint32_t call = ++plan.calls[static_cast<int>(operation)];
  for (const PlannedFault& fault : plan.faults) {
    if (fault.operation != operation || fault.callNumber != call) continue;
    if (fault.errorCode != 0) return fault.errorCode;
    // Limits only ever go down: if two short writes of 10 and 4 bytes name the same call, 4 holds.
    // The search goes on, so an error code later in the list still fails the call.
    if (writeLimit != nullptr && fault.bytesStored < *writeLimit) *writeLimit = fault.bytesStored;
  }
  return 0;
}

void restartFaultCounts() { std::memset(plan.calls, 0, sizeof plan.calls); }

void addFaultsFromEnvironment() {
  // Removal comes before the variable is read, so faults from an earlier start-up go even when it
  // is now unset. Faults set by function calls stay.
  std::erase_if(plan.faults, [](const PlannedFault& fault) { return fault.fromEnvironment; });
  const char* text = getenv("DOS_FAULTS");
  if (text == nullptr || text[0] == '\0') return;
  // A malformed text is reported and adds nothing; start-up continues without its faults.
  if (!addFaults(text, true)) std::fprintf(stderr, "DOS_FAULTS not understood: %s\n", text);
}

}  // namespace detail
}  // namespace dos

#endif  // ZANTOR_DOS_FAULTS
