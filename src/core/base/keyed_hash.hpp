// The placement hash of the tables that are filled from outside content (the
// prover's identity sets and rule map, read from a file), under random keys
// of the table's own, over the whole value.
//
// An unkeyed hash lets a file choose values whose hashes share the low bits
// that place them, so that every insertion walks one run of the open
// addressing table and a load takes time quadratic in the file.  Mixing a
// random key into such a hash afterwards would not help where whole 64-bit
// hashes can be made equal: equal hashes stay equal under any key.  So the
// keys take part in every word.
//
// A value of a head (two 32-bit words) and n more 32-bit words is summed as
// a0 + a1 w1 + a2 w2 + ... modulo 2^64 under 64-bit keys a_i drawn from the
// table's random SipHash key (a multilinear hash: two distinct values give
// the same sum for at most one key in 2^33, whatever they are, so no file
// can choose values that pile up without knowing the keys), and the sum is
// then mixed so that every bit of it reaches the low bits that place it.  A
// word costs one multiplication, as little as the unkeyed hash it replaces.
// Values longer than the keys (longer than any the prover's searches make)
// are hashed by SipHash-1-3 under the table's key instead, a pseudorandom
// function of everything fed to it.
#pragma once

#include <array>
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

// The placement hash of one table, under keys drawn from its SipHash key.
class PlacementHash {
public:
    // Words summed under keys of their own: the head's two and 32 more.
    static constexpr std::size_t kSummedWords = 34;

    explicit PlacementHash(SipKey key) : key_(key) {
        // The keys: SipHash under the table's key of their place, a
        // pseudorandom function of it.
        for (std::size_t i = 0; i < a_.size(); ++i) {
            SipHash13 sip(key);
            sip.block(i);
            a_[i] = sip.finish(std::uint64_t{8} << 56);
        }
    }

    // The hash of the 8 bytes of `head` and the `n` 4-byte words at `words`.
    std::uint64_t operator()(std::uint64_t head, const void* words, std::size_t n) const {
        if (n + 2 > kSummedWords) return keyed_hash_words(key_, head, words, n);
        std::uint64_t sum = a_[0] + a_[1] * (head & 0xFFFFFFFFu) + a_[2] * (head >> 32);
        const auto* p = static_cast<const unsigned char*>(words);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            sum += a_[i + 3] * w;
        }
        // Every bit of the sum to every bit of the hash.
        sum ^= sum >> 33;
        sum *= 0xff51afd7ed558ccdULL;
        sum ^= sum >> 33;
        sum *= 0xc4ceb9fe1a85ec53ULL;
        sum ^= sum >> 33;
        return sum;
    }

private:
    SipKey key_;
    std::array<std::uint64_t, kSummedWords + 1> a_;
};

}  // namespace tsl
