// Every heap allocation of a benchmark process, counted, so that a frame can show it makes none.
#pragma once

#include <cstddef>

namespace bench {

// Allocations through the global operator new since the process began.
std::size_t Allocations();

}  // namespace bench
