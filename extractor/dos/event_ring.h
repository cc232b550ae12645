// The kernel reading an inotify descriptor on the layer's behalf (io_uring): a read that stays
// armed puts each batch of queued events into one of a few buffers and completes it in a ring
// shared with the process, so that whether events came is a look at that ring, with no host
// call and no signal. Where the host has no io_uring, or none that reads this way, the layer
// keeps to SIGIO.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::detail {

// Starts the reads of inotifyDescriptor (non-blocking); false when the host cannot.
bool startEventRing(int inotifyDescriptor);
void stopEventRing();
bool eventRingRunning();

// Whether completions wait in the ring: events read, or the end of the armed read.
bool eventRingHasNews();

// Hands every batch of events read so far to take, in order, and gives each buffer back. When
// the kernel may have stopped reading (every buffer filled, or the armed read ended), the
// events still queued are the caller's to read from the descriptor; after an ended read,
// rearmEventRing then starts the reads again (false, and the ring stopped, when the host
// refuses).
enum class RingTake : uint8_t { complete, readDescriptor, readAndRearm };
RingTake takeRingEvents(void (*take)(const char* bytes, size_t count, void* context),
                        void* context);
bool rearmEventRing();

}  // namespace dos::detail
