// The placement hash of the tables that are filled from outside content (the
// prover's identity sets and rule map, read from a file): SipHash-1-3 under a
// random 128-bit key of the table's own, over the whole value.
//
// An unkeyed hash lets a file choose values whose hashes share the low bits
// that place them, so that every insertion walks one run of the open
// addressing table and a load takes time quadratic in the file.  Mixing a
// random key into such a hash afterwards would not help where whole 64-bit
// hashes can be made equal: equal hashes stay equal under any key.  Under a
// secret key SipHash is a pseudorandom function of everything fed to it, so
// values chosen without the key land where random values would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/content_hash.hpp"

namespace tsl {

// The hash under `key` of the 8 bytes of `head` followed by the `n` 4-byte
// words at `words` (little-endian), as ContentHasher(key) gives it when fed
// u64(head) and then the words' 4 * n bytes.
inline std::uint64_t keyed_hash_words(SipKey key, std::uint64_t head, const void* words, std::size_t n) {
    SipHash13 sip(key);
    sip.block(head);
    const auto* p = static_cast<const unsigned char*>(words);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        std::uint64_t m;
        std::memcpy(&m, p + 4 * i, 8);  // little-endian host
        sip.block(m);
    }
    std::uint64_t last = 0;
    if (i < n) {
        std::uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        last = w;
    }
    const std::uint64_t len = 8 + 4 * static_cast<std::uint64_t>(n);
    return sip.finish(last | (len & 0xFF) << 56);
}

}  // namespace tsl
