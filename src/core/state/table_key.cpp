/*
 * Derives a key per table: one seed drawn from the operating system, then the address and the
 * steady-clock time hashed under it twice, once for each half of the key.
 */
#include "state/table_key.hpp"

#include <chrono>
#include <cstdint>

#include "state/random.hpp"

namespace tsl {

namespace {

SipKey draw_seed() {
    SipKey seed;
    fill_os_random(&seed, sizeof seed);
    return seed;
}

}  // namespace

SipKey new_table_key(std::uintptr_t table) {
    static const SipKey seed = draw_seed();
    const auto address = static_cast<std::uint64_t>(table);
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    SipKey key;
    for (std::uint64_t half = 0; half < 2; ++half) {
        SipHash13 sip(seed);
        sip.block(address);
        sip.block(now);
        // Hashing the half index makes k0 and k1 differ, though both hashes take the same address
        // and time.
        sip.block(half);
        (half ? key.k1 : key.k0) = sip.finish(std::uint64_t{24} << 56);
    }
    return key;
}

}  // namespace tsl
