// The allocator settings of the core's process, for the few buffers that
// carry a whole message body (an answer, its record, the stored and the
// replied text) beside many small ones, and for the many threads (the
// blocking pool's 64 among them) that take turns with the same work.
#pragma once

namespace pimo::memory {

// The size from which a block is mapped for itself.
inline constexpr int kLargeBlockBytes = 1'048'576;
// The allocator's pools (arenas) shared by all threads.
inline constexpr int kAllocatorPools = 4;

// From now on:
// - blocks of kLargeBlockBytes and more are mapped for themselves and given
//   back to the system when freed. glibc's own threshold rises to the size
//   of the largest such block freed so far, after which blocks below it
//   come from the pools, which keep the memory resident: one large body,
//   carried by a few threads in turn, then stays resident once per pool.
// - threads share at most kAllocatorPools pools. glibc otherwise gives a
//   pool to every thread that allocates while the others are busy, up to
//   eight per core, and each keeps what its thread freed resident: the
//   blocking pool's threads, handed one short job after the other, end up
//   each holding a few hundred KiB of freed memory.
// Called by core creation. Elsewhere than glibc, nothing.
void configure_allocator();

// Hands the free memory of the allocator's pools back to the system (glibc;
// elsewhere nothing).
void release_freed_memory();

}  // namespace pimo::memory
