// Random keys for the placement hashes of tables filled from outside content
// (base/keyed_hash.hpp), one per table.
#pragma once

#include <cstdint>

#include "base/content_hash.hpp"

namespace tsl {

// A new key for the table at the address `table`.  The first call draws a 128-bit seed
// for the process from the operating system (fill_os_random, which panics
// with "from_os_rng failed: {}" when it cannot); every key is then the
// seed's SipHash of the table's address and the time, so that tables get
// keys of their own, which nobody outside the process can know, without a
// system call each.
SipKey new_table_key(std::uintptr_t table);

}  // namespace tsl
