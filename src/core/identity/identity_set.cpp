/*
 * Keeps identity circuits back to back in the arena as [count, permutation, instructions…] and
 * finds them through the index by keyed hash. record_of and record_at give a caller's circuit and
 * a stored member the same Record shape, so hash_of and same treat both alike. insert_record grows
 * the index, probes, and appends to the arena only when no equal record is found.
 */
#include "identity/identity_set.hpp"

#include <cstring>

#include "base/keyed_hash.hpp"
#include "base/panic.hpp"

namespace tsl {

IdentitySet::Record IdentitySet::record_of(const Circ& c) {
    // The count has to fit the record's single 32-bit count word.
    if (c.instrs.size() > 0xFFFFFFF0u) panic("identity too long for a compact set");
    return Record{static_cast<std::uint32_t>(c.instrs.size()), c.perm.raw, c.instrs.data()};
}

IdentitySet::Record IdentitySet::record_at(Offset off) const {
    return Record{arena_[off], arena_[off + 1], arena_.data() + off + 2};
}

std::uint64_t IdentitySet::hash_of(const Record& r) const {
    // The whole stored record: count and permutation, then the instructions.
    return hash_(std::uint64_t{r.count} | std::uint64_t{r.perm} << 32, r.instrs, r.count);
}

bool IdentitySet::same(Offset off, const Record& r) const {
    if (arena_[off] != r.count || arena_[off + 1] != r.perm) return false;
    // An empty vector's data() may be null, so memcmp is skipped when there are no instructions.
    return r.count == 0 || std::memcmp(arena_.data() + off + 2, r.instrs, 4 * std::size_t{r.count}) == 0;
}

bool IdentitySet::contains(const IdentityCirc& id) const {
    if (empty()) return false;
    const Record r = record_of(id.circ);
    return index_.find(hash_of(r), [&](Offset off) { return same(off, r); }) != Index::kNone;
}

IdentitySet::Inserted IdentitySet::insert_record(const Record& r) {
    // Members are placed again in insertion order.
    index_.make_room([&](auto&& place) { for_each_offset([&](Offset off) { place(hash_of(record_at(off)), off); }); });
    const std::uint64_t h = hash_of(r);
    const std::size_t slot = index_.probe(h, [&](Offset off) { return same(off, r); });
    // A duplicate returns the stored offset with added false and leaves the arena untouched.
    if (const Offset found = index_.index_at(slot); found != Index::kNone) return {found, false};
    const Offset off = arena_.size();
    // Example: a 3-gate record at offset 10 fills words 10..14, and the next one starts at 15.
    if (off + 2 + r.count > Index::kMaxIndex) panic("compact identity set is full");
    arena_.resize(off + 2 + r.count);  // r.instrs may point into the arena of another set only
    arena_[off] = r.count;
    arena_[off + 1] = r.perm;
    if (r.count) std::memcpy(arena_.data() + off + 2, r.instrs, 4 * std::size_t{r.count});
    index_.fill(slot, h, off);
    return {off, true};
}

IdentitySet::Inserted IdentitySet::insert_get(const IdentityCirc& id) {
    return insert_record(record_of(id.circ));
}

void IdentitySet::insert_all(const IdentitySet& other) {
    if (&other == this) return;
    if (empty()) {
        *this = other;  // with the key its members were placed with
        return;
    }
    // Placed under this set's key.
    other.for_each_offset([&](Offset off) { insert_record(other.record_at(off)); });
}

IdentityCirc IdentitySet::at(Offset off) const {
    std::vector<Instr32> instrs(arena_[off]);
    if (!instrs.empty()) std::memcpy(static_cast<void*>(instrs.data()), arena_.data() + off + 2, instrs.size() * sizeof(Instr32));
    return IdentityCirc::from_stored(Circ::from_parts(std::move(instrs), Permut32(arena_[off + 1])));
}

std::vector<IdentityCirc> IdentitySet::to_vector() const {
    std::vector<IdentityCirc> out;
    out.reserve(size());
    for_each([&](IdentityCirc id) { out.push_back(std::move(id)); });
    return out;
}

bool operator==(const IdentitySet& a, const IdentitySet& b) {
    if (a.size() != b.size()) return false;
    // Equal sizes plus every member of a found in b suffice, since a set holds no duplicates.
    bool all = true;
    a.for_each_offset([&](IdentitySet::Offset off) {
        if (all && !b.contains(a.at(off))) all = false;
    });
    return all;
}

}  // namespace tsl
