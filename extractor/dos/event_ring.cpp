// The kernel reading an inotify descriptor on the layer's behalf. One io_uring of a few
// entries, one read of the descriptor submitted to it that stays armed (a multishot read), and
// a ring of provided buffers the read picks from: each time events are queued the kernel reads
// them into a free buffer and completes the read with that buffer's number, still armed. The
// layer looks at the completion ring's tail to learn whether anything came, reads the events
// from the buffers and hands the buffers back. With every buffer taken the read ends (its last
// completion lacks IORING_CQE_F_MORE); the caller then reads the descriptor itself and arms
// the read again.
#include "event_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dos::detail {
namespace {

// io_uring's system calls have these numbers on every architecture.
constexpr long ringSetupCall = 425;
constexpr long ringEnterCall = 426;
constexpr long ringRegisterCall = 427;
// Newer than some kernel headers the layer is built with.
constexpr uint8_t readMultishotOperation = 49;
constexpr unsigned registerBufferRingOperation = 22;

constexpr unsigned ringEntries = 4;
constexpr uint16_t bufferGroup = 1;
constexpr uint16_t bufferCount = 8;
// Room for a completion per buffer and the read's last one: the ring never overflows (an
// overflowing completion would wait in the kernel, unseen by a look at the ring).
constexpr unsigned completionEntries = 4 * bufferCount;
constexpr size_t bufferSize = 4096;  // room for several events, and for the longest one
constexpr uint64_t readTag = 1;

struct alignas(4096) BufferRing {
  io_uring_buf entries[bufferCount];
};

struct EventRing {
  int descriptor = -1;
  int inotify = -1;
  void* rings = nullptr;
  size_t ringsSize = 0;
  void* completionRing = nullptr;  // mapped apart only where the kernel keeps it apart
  size_t completionRingSize = 0;
  io_uring_sqe* submissions = nullptr;
  size_t submissionsSize = 0;
  unsigned* submissionTail = nullptr;
  unsigned* submissionArray = nullptr;
  unsigned submissionMask = 0;
  unsigned* completionHead = nullptr;
  unsigned* completionTail = nullptr;
  unsigned completionMask = 0;
  io_uring_cqe* completions = nullptr;
  uint16_t bufferTail = 0;
};

EventRing ring;
BufferRing bufferRing;
uint8_t bufferBytes[bufferCount][bufferSize];

template <typename T>
T* at(void* base, uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + offset);
}

// Hands buffer id back to the kernel's reads.
void giveBack(uint16_t id) {
  io_uring_buf& entry = bufferRing.entries[ring.bufferTail % bufferCount];
  entry.addr = reinterpret_cast<uint64_t>(bufferBytes[id]);
  entry.len = bufferSize;
  entry.bid = id;
  ++ring.bufferTail;
  // The ring's tail lies where its first entry's last field does (io_uring_buf_ring).
  __atomic_store_n(&bufferRing.entries[0].resv, ring.bufferTail, __ATOMIC_RELEASE);
}

// Submits the armed read of the inotify descriptor: false when the kernel did not take it.
bool armRead() {
  const unsigned tail = *ring.submissionTail;
  const unsigned slot = tail & ring.submissionMask;
  io_uring_sqe& entry = ring.submissions[slot];
  std::memset(&entry, 0, sizeof entry);
  entry.opcode = readMultishotOperation;
  entry.fd = ring.inotify;
  entry.flags = IOSQE_BUFFER_SELECT;
  entry.buf_group = bufferGroup;
  entry.user_data = readTag;
  ring.submissionArray[slot] = slot;
  __atomic_store_n(ring.submissionTail, tail + 1, __ATOMIC_RELEASE);
  return syscall(ringEnterCall, ring.descriptor, 1u, 0u, 0u, nullptr, size_t{0}) == 1;
}

bool mapRings(const io_uring_params& params) {
  const size_t submissionRing = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  const size_t completionRing = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  ring.ringsSize = single ? std::max(submissionRing, completionRing) : submissionRing;
  ring.rings = mmap(nullptr, ring.ringsSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                    ring.descriptor, IORING_OFF_SQ_RING);
  if (ring.rings == MAP_FAILED) {
    ring.rings = nullptr;
    return false;
  }
  void* completions = ring.rings;
  if (!single) {
    ring.completionRingSize = completionRing;
    ring.completionRing = mmap(nullptr, completionRing, PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_POPULATE, ring.descriptor, IORING_OFF_CQ_RING);
    if (ring.completionRing == MAP_FAILED) {
      ring.completionRing = nullptr;
      return false;
    }
    completions = ring.completionRing;
  }
  ring.submissionsSize = params.sq_entries * sizeof(io_uring_sqe);
  void* submissions = mmap(nullptr, ring.submissionsSize, PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_POPULATE, ring.descriptor, IORING_OFF_SQES);
  if (submissions == MAP_FAILED) return false;
  ring.submissions = static_cast<io_uring_sqe*>(submissions);
  ring.submissionTail = at<unsigned>(ring.rings, params.sq_off.tail);
  ring.submissionArray = at<unsigned>(ring.rings, params.sq_off.array);
  ring.submissionMask = *at<unsigned>(ring.rings, params.sq_off.ring_mask);
  ring.completionHead = at<unsigned>(completions, params.cq_off.head);
  ring.completionTail = at<unsigned>(completions, params.cq_off.tail);
  ring.completionMask = *at<unsigned>(completions, params.cq_off.ring_mask);
  ring.completions = at<io_uring_cqe>(completions, params.cq_off.cqes);
  return true;
}

}  // namespace

bool startEventRing(int inotifyDescriptor) {
  stopEventRing();
  io_uring_params params{};
  params.flags = IORING_SETUP_CQSIZE;
  params.cq_entries = completionEntries;
  const long descriptor = syscall(ringSetupCall, ringEntries, &params);
  if (descriptor < 0) return false;
  ring.descriptor = static_cast<int>(descriptor);
  ring.inotify = inotifyDescriptor;
  io_uring_buf_reg buffers{};
  buffers.ring_addr = reinterpret_cast<uint64_t>(&bufferRing);
  buffers.ring_entries = bufferCount;
  buffers.bgid = bufferGroup;
  if (!mapRings(params) ||
      syscall(ringRegisterCall, ring.descriptor, registerBufferRingOperation, &buffers, 1u) != 0) {
    stopEventRing();
    return false;
  }
  for (uint16_t id = 0; id < bufferCount; ++id) giveBack(id);
  // A kernel without the armed read completes it at once with an error; the descriptor has no
  // watch yet, so any completion now is one.
  if (!armRead() || eventRingHasNews()) {
    stopEventRing();
    return false;
  }
  return true;
}

void stopEventRing() {
  if (ring.submissions != nullptr) munmap(ring.submissions, ring.submissionsSize);
  if (ring.completionRing != nullptr) munmap(ring.completionRing, ring.completionRingSize);
  if (ring.rings != nullptr) munmap(ring.rings, ring.ringsSize);
  if (ring.descriptor >= 0) close(ring.descriptor);
  ring = EventRing{};
  bufferRing = BufferRing{};
}

bool eventRingRunning() { return ring.descriptor >= 0; }

bool eventRingHasNews() {
  return ring.descriptor >= 0 &&
         __atomic_load_n(ring.completionTail, __ATOMIC_ACQUIRE) != *ring.completionHead;
}

RingTake takeRingEvents(void (*take)(const char* bytes, size_t count, void* context),
                        void* context) {
  bool armed = true;
  unsigned filled = 0;
  unsigned head = *ring.completionHead;
  const unsigned tail = __atomic_load_n(ring.completionTail, __ATOMIC_ACQUIRE);
  for (; head != tail; ++head) {
    const io_uring_cqe& done = ring.completions[head & ring.completionMask];
    if ((done.flags & IORING_CQE_F_BUFFER) != 0) {
      const auto id = static_cast<uint16_t>(done.flags >> IORING_CQE_BUFFER_SHIFT);
      if (done.res > 0 && id < bufferCount) {
        take(reinterpret_cast<const char*>(bufferBytes[id]), static_cast<size_t>(done.res),
             context);
        ++filled;
      }
      if (id < bufferCount) giveBack(id);
    }
    if ((done.flags & IORING_CQE_F_MORE) == 0) armed = false;
  }
  __atomic_store_n(ring.completionHead, head, __ATOMIC_RELEASE);
  if (!armed) return RingTake::readAndRearm;
  // With every buffer filled the read may wait, still armed, for the next event before it
  // takes the buffers given back: what was queued meanwhile is the caller's to read.
  return filled >= bufferCount ? RingTake::readDescriptor : RingTake::complete;
}

bool rearmEventRing() {
  if (ring.descriptor >= 0 && armRead()) return true;
  stopEventRing();
  return false;
}

}  // namespace dos::detail
