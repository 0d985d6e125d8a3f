#pragma once

#include <thread>

namespace tovrin::runner {

// Touches, on a thread of its own, the first megabytes of heap the start will grow into, then hands
// them back to the allocator. Each first touch of a fresh page is a page fault, and on a virtual
// machine a costly one (over 10 microseconds); up to the first page the GUI thread took about a
// thousand of them in heap growth and big buffers (the fade's page image alone is 300). Touched
// ahead, the GUI thread's later allocations land on pages that are already there. Big buffers
// (window images, a page's fade) are kept on the heap as well, so that a frame's buffer reuses the
// last frame's pages instead of mapping and faulting in fresh ones every frame.
// Made after the application library is loaded: a thread faulting beside the loader's mappings
// slows them down more than it saves.
class HeapAhead {
 public:
  HeapAhead();
  // Waits for the thread, which ends within milliseconds of its start.
  ~HeapAhead();
  HeapAhead(const HeapAhead&) = delete;
  HeapAhead& operator=(const HeapAhead&) = delete;

 private:
  std::jthread toucher_;
};

}  // namespace tovrin::runner
