#include <cstdint>
#include <utility>
#include <vector>

#include "check.hpp"
#include "base/content_hash.hpp"
#include "base/keyed_hash.hpp"
#include "identity/identity_set.hpp"
#include "model/gate.hpp"
#include "prover/rule_map.hpp"
#include "state/table_key.hpp"

using namespace tsl;

namespace {

Instr32 G(Gate16 g, std::uint8_t a, std::uint8_t b = NO_QUBIT) { return Instr32(g, a, b); }

// Identities (as stored, not checked) numbered `from` to `to` - 1: number i
// has i % 7 instructions and the permutation word i.
std::vector<IdentityCirc> members(int from, int to) {
    std::vector<IdentityCirc> out;
    for (int i = from; i < to; ++i) {
        std::vector<Instr32> ins;
        for (int k = 0; k < i % 7; ++k) ins.push_back(G((i >> k) & 1 ? gates::X : gates::H, 0));
        out.push_back(IdentityCirc::from_stored(Circ::from_parts(ins, Permut32(static_cast<std::uint32_t>(i)))));
    }
    return out;
}

bool holds_all(const IdentitySet& s, const std::vector<IdentityCirc>& v) {
    for (const IdentityCirc& id : v)
        if (!s.contains(id)) return false;
    return true;
}

}  // namespace

// The word hash is SipHash-1-3 under its key over the head and the words, as
// the streamed hasher gives it, for every length (whole blocks and a last
// half block); every bit of the key reaches it.
TEST_CASE(keyed_hash_is_the_streamed_hash_under_its_key) {
    std::uint32_t words[9];
    for (std::uint32_t i = 0; i < 9; ++i) words[i] = 0x9E3779B9u * (i + 1);
    const std::uint64_t head = 0x0123456789ABCDEFULL;
    const SipKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
    for (std::size_t n = 0; n <= 9; ++n) {
        ContentHasher h(key);
        h.u64(head);
        h.write(words, 4 * n);
        const std::uint64_t got = keyed_hash_words(key, head, words, n);
        CHECK_EQ(got, h.finish());
        for (int bit = 0; bit < 128; ++bit) {
            SipKey other = key;
            (bit < 64 ? other.k0 : other.k1) ^= std::uint64_t{1} << (bit % 64);
            CHECK(keyed_hash_words(other, head, words, n) != got);
        }
    }
    // The zero key gives the content hash of the same bytes.
    ContentHasher plain;
    plain.u64(head);
    plain.write(words, 36);
    CHECK_EQ(keyed_hash_words(SipKey{}, head, words, 9), plain.finish());
}

// The placement hash takes in every word under the table's keys: changing
// any one word, or the key, changes it; values longer than the summed words
// are hashed by SipHash under the table's key.
TEST_CASE(placement_hash_takes_every_word_under_its_keys) {
    const SipKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
    const PlacementHash hash(key), other(SipKey{key.k0, key.k1 ^ 1});
    constexpr std::size_t kMost = PlacementHash::kSummedWords + 2;
    std::uint32_t words[kMost];
    for (std::uint32_t i = 0; i < kMost; ++i) words[i] = 0x9E3779B9u * (i + 1);
    const std::uint64_t head = 0x0123456789ABCDEFULL;
    for (std::size_t n = 0; n <= kMost; ++n) {
        const std::uint64_t got = hash(head, words, n);
        CHECK(other(head, words, n) != got);
        if (n + 2 > PlacementHash::kSummedWords) CHECK_EQ(got, keyed_hash_words(key, head, words, n));
        for (int bit = 0; bit < 64; ++bit) CHECK(hash(head ^ std::uint64_t{1} << bit, words, n) != got);
        for (std::size_t i = 0; i < n; ++i)
            for (int bit : {0, 17, 31}) {
                words[i] ^= 1u << bit;
                CHECK(hash(head, words, n) != got);
                words[i] ^= 1u << bit;
            }
    }
}

// Every table draws a key of its own, also one made where another was.
TEST_CASE(tables_draw_keys_of_their_own) {
    int slot = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
    for (int i = 0; i < 64; ++i) {
        const SipKey k = new_table_key(i % 2 ? reinterpret_cast<std::uintptr_t>(&slot) : reinterpret_cast<std::uintptr_t>(&keys));
        keys.emplace_back(k.k0, k.k1);
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) CHECK(keys[i] != keys[j]);
}

// Sets of different keys: a copy and a moved set find their members (placed
// with the key they keep) and go on growing; members taken from a set of
// another key are placed under the taker's; equality holds across keys.
TEST_CASE(identity_sets_across_keys) {
    const std::vector<IdentityCirc> a = members(0, 700), b = members(500, 1400);  // 200 in common
    IdentitySet sa, sb;
    for (const IdentityCirc& id : a) sa.insert(id);
    for (const IdentityCirc& id : b) sb.insert(id);

    IdentitySet copy = sa;
    IdentitySet moved = std::move(copy);
    CHECK(holds_all(moved, a));
    for (const IdentityCirc& id : b) moved.insert(id);
    CHECK_EQ(moved.size(), std::size_t{1400});
    CHECK(holds_all(moved, a) && holds_all(moved, b));

    IdentitySet both = sa;
    both.insert_all(sb);
    CHECK_EQ(both.size(), std::size_t{1400});
    CHECK(holds_all(both, a) && holds_all(both, b));
    // Insertion order: a's members, then those of b that a lacks.
    std::vector<IdentityCirc> order = a;
    for (std::size_t i = 200; i < b.size(); ++i) order.push_back(b[i]);
    CHECK(both.to_vector() == order);

    IdentitySet taken;  // an empty set takes the other's members and key
    taken.insert_all(sb);
    for (const IdentityCirc& id : a) taken.insert(id);
    CHECK(holds_all(taken, a) && holds_all(taken, b));
    CHECK(taken == both && both == taken && moved == taken);
    taken.insert(members(5000, 5001)[0]);
    CHECK(!(taken == both) && !(both == taken));
}

// The same for rule maps: a copy finds every key, and maps of different
// keys compare equal when their keys and lists are.
TEST_CASE(rule_maps_across_keys) {
    const std::vector<IdentityCirc> keys = members(0, 600);
    RuleMap m, reversed;
    for (const IdentityCirc& k : keys) m.insert(k.circ, {k.circ});
    for (std::size_t i = keys.size(); i-- > 0;) reversed.insert(keys[i].circ, {keys[i].circ});
    const RuleMap copy = m;
    bool found = true;
    for (const IdentityCirc& k : keys) found = found && copy.find(k.circ) && m.find(k.circ) && reversed.find(k.circ);
    CHECK(found);
    CHECK(m == reversed && reversed == copy);
    CHECK(copy.entries()[0].key == keys[0].circ && reversed.entries()[0].key == keys.back().circ);
    reversed.insert(keys[0].circ, {});
    CHECK(!(m == reversed));
}

CHECK_MAIN()
