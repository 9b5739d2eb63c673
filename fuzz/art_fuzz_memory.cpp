// The heap as the picture fuzz targets watch it: every allocation counted through the
// sanitizer's hooks, with the most that was live at once, so that a target can tell how much a
// reader took.
#include <sanitizer/allocator_interface.h>

#include "fuzz/art_fuzz.h"

namespace {

std::size_t g_live = 0, g_peak = 0;

void Allocated(const volatile void*, std::size_t size) {
  g_live += size;
  if (g_live > g_peak) g_peak = g_live;
}

// Called before the block is given back, while its size is still known.
void Freed(const volatile void* p) {
  g_live -= __sanitizer_get_allocated_size(const_cast<const void*>(p));
}

const int g_installed = __sanitizer_install_malloc_and_free_hooks(Allocated, Freed);

}  // namespace

std::size_t art_fuzz::StartWatchingHeap() {
  if (g_installed == 0) __builtin_trap();  // no hooks: nothing would be counted
  g_peak = g_live;
  return g_live;
}

std::size_t art_fuzz::PeakHeap() {
  return g_peak;
}
