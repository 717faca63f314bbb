// The allocator settings of the core's process, for the few buffers that
// carry a whole message body (an answer, its record, the stored and the
// replied text) beside many small ones.
#pragma once

namespace pimo::memory {

// The size from which a block is mapped for itself.
inline constexpr int kLargeBlockBytes = 1'048'576;

// From now on, blocks of kLargeBlockBytes and more are mapped for themselves
// and given back to the system when freed. glibc's own threshold rises to
// the size of the largest such block freed so far, after which blocks below
// it come from the per-thread pools, which keep the memory resident: one
// large body, carried by a few threads in turn, then stays resident once per
// thread. Called by core creation. Elsewhere than glibc, nothing.
void return_large_blocks_when_freed();

// Hands the free memory of the allocator's pools back to the system (glibc;
// elsewhere nothing).
void release_freed_memory();

}  // namespace pimo::memory
