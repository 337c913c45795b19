#include "prover/loaded_forms.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "base/small_vec.hpp"
#include "identity/canonical_form.hpp"
#include "identity/subcircuit_split.hpp"
#include "state/scratch_states.hpp"

namespace tsl {

namespace {

bool created(std::uint16_t g) { return g >= gates::kBuiltinCount; }

// The distinct gates of `c` beyond the built-ins, ascending, for a value
// holding many of them: sorted once, not looked up per instruction.
SmallVec<std::uint16_t, 4> many_created_gates(const Circ& c) {
    std::vector<std::uint16_t> all;
    for (const Instr32& in : c.instrs)
        if (created(in.gate().index())) all.push_back(in.gate().index());
    std::sort(all.begin(), all.end());
    SmallVec<std::uint16_t, 4> out;
    for (std::uint16_t g : all)
        if (out.empty() || out[out.size() - 1] != g) out.push_back(g);
    return out;
}

// The distinct gates of `c` beyond the built-ins, ascending.  Values hold a
// few (a gate and its adjoint, say), looked up as they come; past
// kFewGates the value is sorted instead, so a value naming thousands costs
// no more than its sort.
SmallVec<std::uint16_t, 4> created_gates(const Circ& c) {
    constexpr std::uint32_t kFewGates = 8;
    SmallVec<std::uint16_t, 4> out;
    for (const Instr32& in : c.instrs) {
        const std::uint16_t g = in.gate().index();
        if (!created(g) || out.contains(g)) continue;
        if (out.size() == kFewGates) return many_created_gates(c);
        out.push_back(g);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// `c` with the gates a and b exchanged.
Circ exchange_gates(const Circ& c, std::uint16_t a, std::uint16_t b) {
    std::vector<Instr32> out;
    out.reserve(c.instrs.size());
    for (const Instr32& in : c.instrs) {
        const std::uint16_t g = in.gate().index();
        out.emplace_back(Gate16(g == a ? b : g == b ? a : g), in.qargs());
    }
    return Circ::from_parts(std::move(out), c.perm);
}

std::uint32_t pair_index(std::uint16_t a, std::uint16_t b) { return std::uint32_t{a} << 16 | b; }

// How the file's forms order a pair of gates a < b (here), as far as it
// tells.
enum class PairOrder : std::uint8_t { kSame, kSwapped, kUnknown };

// A record's order: gate -> place.
using GateRank = std::unordered_map<std::uint16_t, std::uint32_t>;

PairOrder recorded_order(const GateRank& rank, std::uint16_t a, std::uint16_t b) {
    return rank.at(a) < rank.at(b) ? PairOrder::kSame : PairOrder::kSwapped;
}

// The work loading may spend on forms, in the units the forms count
// (canonical_form.hpp): a floor, and kPerInstr for each instruction the
// prover holds.  A unit costs about a nanosecond at most, measured over
// files crafted to make forms dear (short and long values on six to eight
// qubits, rule keys), so such a file stops being formed after about a
// second of CPU per megabyte at most; a prover built from classes spends a small part
// of it.  Every value is formed at most once, a key twice more to learn
// the order it shows.
std::uint64_t forming_budget(std::uint64_t stored_instrs) {
    constexpr std::uint64_t kPerInstr = 4000;
    constexpr std::uint64_t kFloor = 20'000'000;
    return kFloor + std::min<std::uint64_t>(stored_instrs, UINT64_MAX / kPerInstr / 2) * kPerInstr;
}

// What a form that the forms refuse costs beside its work: the panic that
// reports it (about a few microseconds).
constexpr std::uint64_t kRefusedForm = 10000;

// Whether a stored value is one that a prover makes, whose forms cannot
// fail: its permutation word a rearrangement of its length (at most 8, no
// bits beyond its entries), and every instruction on one or two distinct
// qubits below that length.  Any other value is kept as stored.
bool formable(const Circ& c) {
    const Permut32 p = c.perm;
    const unsigned n = p.len();
    if (!permutes_exactly(p, n) || (p.raw & 0x00FFFFFFu & ~permut_detail::entry_mask(n)) != 0) return false;
    for (const Instr32& in : c.instrs) {
        const auto [a, b] = in.qargs().raw;
        if (a >= n || (b != NO_QUBIT && (b >= n || b == a))) return false;
    }
    return true;
}

// Whether a rule map entry can be formed as the build makes one: its key
// and every replacement formable.
bool formable(const RuleMap::Entry& e) {
    return formable(e.key) && std::all_of(e.replacements.begin(), e.replacements.end(),
                                          [](const Circ& c) { return formable(c); });
}

// The instructions a prover holds, which bound what loading may spend.
std::uint64_t stored_instrs(const IdentityProver& p) {
    std::uint64_t n = 0;
    for (const IdentityCirc& id : p.assume) n += id.circ.len();
    p.proved.for_each_offset([&](IdentitySet::Offset off) { n += p.proved.len_at(off); });
    for (const RuleMap::Entry& e : p.circ_map.entries()) {
        n += e.key.len();
        for (const Circ& c : e.replacements) n += c.len();
    }
    return n;
}

// What the rule map keys show of how the file's forms order each pair of
// the file's gates beyond the built-ins.  Only pairs that keys hold are
// looked at, so the cost follows the keys, not the number of gates.  The
// forms' work is counted in `work`, and FormWorkSpent leaves the
// constructor once it is spent.
class KeyEvidence {
public:
    // With `expected` (a record), a pair is settled once a key shows it as
    // the record does: later keys can no longer show it only the other way.
    // Keys are read until every pair is settled.
    KeyEvidence(const RuleMap& rules, std::size_t gates, const GateRank* expected, FormWork& work) {
        std::uint64_t unsettled = std::uint64_t{gates} * (gates - 1) / 2;
        for (const RuleMap::Entry& e : rules.entries()) {
            if (e.key.instrs.size() > kLongestShown) continue;
            const SmallVec<std::uint16_t, 4> g = created_gates(e.key);
            if (g.size() != 2) continue;
            Votes& v = votes_[pair_index(g[0], g[1])];
            if (v.tries == kTriesPerPair) continue;
            learn(e, g[0], g[1], v, work);
            const bool settled = expected && (recorded_order(*expected, g[0], g[1]) == PairOrder::kSame
                                                  ? v.all.same > 0 : v.all.other > 0);
            if (v.tries == kTriesPerPair || settled) {
                v.tries = kTriesPerPair;
                if (--unsettled == 0) break;
            }
        }
    }

    // For a < b: the order that keys which can be formed show, unknown
    // where none shows it or they show it both ways.  A key whose entry
    // cannot be formed stays as stored whatever it shows, so it decides
    // nothing: the next load would find it showing the same again.
    PairOrder order(std::uint16_t a, std::uint16_t b) const {
        const auto it = votes_.find(pair_index(a, b));
        return it == votes_.end() ? PairOrder::kUnknown : it->second.formable.order();
    }

    // Whether some pair is shown, by any key, only in the order that `rank`
    // does not give it.
    bool contradict(const GateRank& rank) const {
        return std::any_of(votes_.begin(), votes_.end(), [&](const auto& kv) {
            const PairOrder o = kv.second.all.order();
            return o != PairOrder::kUnknown && o != recorded_order(rank, kv.first >> 16, kv.first & 0xFFFF);
        });
    }

    // Whether some pair is shown only ordered otherwise than here.
    bool any_swapped() const {
        return std::any_of(votes_.begin(), votes_.end(),
                           [](const auto& kv) { return kv.second.formable.order() == PairOrder::kSwapped; });
    }

private:
    // Keys longer than the rewrite step takes are never looked up.
    static constexpr std::size_t kLongestShown = kSplitLimit - 1;
    // Keys tried per pair.  Many keys do not show the order of their two
    // gates (where a and b only meet on a shared wire, every order gives the
    // same form).
    static constexpr unsigned kTriesPerPair = 1024;

    struct Tally {
        unsigned same = 0, other = 0;
        void vote(bool as_here) { ++(as_here ? same : other); }
        PairOrder order() const {
            if (same > 0 && other == 0) return PairOrder::kSame;
            if (other > 0 && same == 0) return PairOrder::kSwapped;
            return PairOrder::kUnknown;
        }
    };
    struct Votes {
        unsigned tries = 0;
        Tally all;       // every key
        Tally formable;  // keys whose entries can be formed
    };

    static void learn(const RuleMap::Entry& e, std::uint16_t a, std::uint16_t b, Votes& v, FormWork& work) {
        ++v.tries;
        const Circ& key = e.key;
        try {
            // Built-in gates come before both, so exchanging the two indices
            // orders a and b the other way and keeps every other comparison.
            const Circ here = representative_with_perm(key, work).first;
            const Circ other = exchange_gates(representative_with_perm(exchange_gates(key, a, b), work).first, a, b);
            if (here == other) return;
            const bool same = key == here;
            if (!same && !(key == other)) return;
            v.all.vote(same);
            if (formable(e)) v.formable.vote(same);
        } catch (const Panic&) {
            // A stored key the forms refuse shows nothing.
            work.count(kRefusedForm);
        }
    }

    std::unordered_map<std::uint32_t, Votes> votes_;  // pair_index(a, b), a < b -> what keys showed
};

// How the file's forms order the file's gates beyond the built-ins: from
// its record where there is a usable one, else from its keys.
class SavedGateOrder {
public:
    // `record`: the record's ranks, or null.
    SavedGateOrder(const GateRank* record, const KeyEvidence& keys) : record_(record), keys_(keys) {}

    // What loading does with a stored value.
    enum class Fate {
        kKeep,    // it follows this process's order, as far as the file tells
        kForm,    // it holds a pair ordered otherwise
        kKeepOther  // it does, but is too long to form again
    };
    Fate fate(const Circ& c) const {
        const bool long_value = c.instrs.size() > kLongestFormed;
        // Without a record only pairs that keys show ordered otherwise are
        // formed, and nothing longer is looked at: such a prover writes no
        // record whatever it holds.
        if (!record_ && long_value) return Fate::kKeep;
        const SmallVec<std::uint16_t, 4> g = created_gates(c);
        if (!swapped(g)) return Fate::kKeep;
        return long_value ? Fate::kKeepOther : Fate::kForm;
    }

private:
    // Whether the file orders some two of `g` (ascending) otherwise than
    // this process.  A record orders them as here exactly where their
    // places ascend.
    bool swapped(const SmallVec<std::uint16_t, 4>& g) const {
        if (record_) {
            for (std::size_t i = 1; i < g.size(); ++i)
                if (record_->at(g[i - 1]) > record_->at(g[i])) return true;
            return false;
        }
        for (std::size_t i = 0; i < g.size(); ++i)
            for (std::size_t j = i + 1; j < g.size(); ++j)
                if (keys_.order(g[i], g[j]) == PairOrder::kSwapped) return true;
        return false;
    }

    const GateRank* record_;
    const KeyEvidence& keys_;
};

// Brings stored values into this process's forms, and tells whether every
// value that holds a pair ordered otherwise was formed.  A value that no
// prover makes is kept as stored, and so is one that the forms refuse; the
// forms' work is counted in `work`, and FormWorkSpent leaves the former
// once it is spent.
class Former {
public:
    Former(const SavedGateOrder& order, FormWork& work) : order_(order), work_(work) {}

    bool all_formed() const { return all_formed_; }

    IdentityCirc identity(IdentityCirc id) {
        if (!should_form(id.circ, [&] { return formable(id.circ); })) return id;
        try {
            return IdentityCirc::from_stored(rotated_form(id.circ, work_));
        } catch (const Panic&) {
            work_.count(kRefusedForm);
            all_formed_ = false;
            return id;
        }
    }

    // As the build makes an entry: the key's canonical form, and each
    // replacement renamed by the renaming that gave it.
    RuleMap::Entry rule(RuleMap::Entry e) {
        if (!should_form(e.key, [&] { return formable(e); })) return e;
        try {
            auto [key, renaming] = representative_with_perm(e.key, work_);
            RuleMap::Entry out{std::move(key), {}};
            out.replacements.reserve(e.replacements.size());
            for (const Circ& c : e.replacements) out.replacements.push_back(c.permut(renaming));
            return out;
        } catch (const Panic&) {
            work_.count(kRefusedForm);
            all_formed_ = false;
            return e;
        }
    }

private:
    // `can_form()`: whether the forms can take the value (or entry).
    template <class CanForm>
    bool should_form(const Circ& c, CanForm&& can_form) {
        switch (order_.fate(c)) {
            case SavedGateOrder::Fate::kKeep: return false;
            case SavedGateOrder::Fate::kKeepOther: all_formed_ = false; return false;
            case SavedGateOrder::Fate::kForm:
                if (can_form()) return true;
                all_formed_ = false;
                return false;
        }
        return false;
    }

    const SavedGateOrder& order_;
    FormWork& work_;
    bool all_formed_ = true;
};

// Forms the prover's values where `former` says, all or nothing: the
// prover changes only once every form is taken, so a load whose forming
// runs out of work keeps every value as stored.  Then the keys still show
// what its values follow, and the load of its save does the same again.
void form_values(IdentityProver& prover, Former& former) {
    std::vector<IdentityCirc> assume;
    assume.reserve(prover.assume.size());
    for (const IdentityCirc& id : prover.assume) assume.push_back(former.identity(id));
    IdentitySet proved;
    prover.proved.for_each([&](IdentityCirc id) { proved.insert(former.identity(std::move(id))); });
    // Entries keep their order; a key formed into one already present
    // replaces that entry's list, as on loading.
    RuleMap rules;
    for (const RuleMap::Entry& e : prover.circ_map.entries()) {
        RuleMap::Entry formed = former.rule(e);
        rules.insert(std::move(formed.key), std::move(formed.replacements));
    }
    prover.assume = std::move(assume);
    prover.proved = std::move(proved);
    prover.circ_map = std::move(rules);
}

// The file's gates beyond the built-ins, ascending.
std::vector<std::uint16_t> created_indices(const std::vector<Gate16>& gates) {
    std::vector<std::uint16_t> out;
    for (Gate16 g : gates)
        if (created(g.index())) out.push_back(g.index());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

std::vector<Gate16> creation_order(const std::vector<Gate16>& named) {
    std::vector<Gate16> out;
    for (std::uint16_t g : created_indices(named)) out.push_back(Gate16(g));
    return out;
}

std::vector<Gate16> recorded_order_of(const std::vector<Gate16>& order, const std::vector<Gate16>& named) {
    const std::vector<std::uint16_t> held = created_indices(named);
    std::vector<Gate16> out;
    for (Gate16 g : order)
        if (std::binary_search(held.begin(), held.end(), g.index())) out.push_back(g);
    return out;
}

FormingWork form_for_this_process(IdentityProver& prover, const std::vector<Gate16>& named,
                                  const std::optional<std::vector<Gate16>>& recorded) {
    prover.forms_follow_this_process = false;
    prover.forms_follow_loaded_order.clear();
    const std::vector<std::uint16_t> mine = created_indices(named);
    // With fewer than two such gates, every order gives the same forms.
    if (mine.size() < 2) {
        prover.forms_follow_this_process = true;
        return {};
    }
    FormWork work(forming_budget(stored_instrs(prover)));
    // A record names each of the file's gates beyond the built-ins once.
    GateRank rank;
    bool usable = recorded && recorded->size() == mine.size() && created_indices(*recorded) == mine;
    if (usable) {
        for (std::size_t i = 0; i < recorded->size(); ++i)
            rank.emplace((*recorded)[i].index(), static_cast<std::uint32_t>(i));
    }
    bool confirmed = false;
    try {
        const KeyEvidence keys(prover.circ_map, mine.size(), usable ? &rank : nullptr, work);
        // A record that keys contradict describes some other file's forms,
        // and one whose keys could not all be read is not confirmed: the file
        // then loads as one without a record.
        confirmed = usable && !keys.contradict(rank);
        if (confirmed) {
            // The record's order is this process's: every value follows it.
            const auto here = [](Gate16 a, Gate16 b) { return a.index() < b.index(); };
            if (std::is_sorted(recorded->begin(), recorded->end(), here)) {
                prover.forms_follow_this_process = true;
                return {work.used(), work.limit(), false};
            }
            const SavedGateOrder order(&rank, keys);
            Former former(order, work);
            form_values(prover, former);
            prover.forms_follow_this_process = former.all_formed();
        } else if (keys.any_swapped()) {
            // Without a record, only the pairs that keys show ordered
            // otherwise are formed, and values holding a pair that no key
            // shows are kept as stored.  Such a prover cannot vouch for every
            // value it holds, so it never writes a record.
            const SavedGateOrder order(nullptr, keys);
            Former former(order, work);
            form_values(prover, former);
        }
        return {work.used(), work.limit(), false};
    } catch (const FormWorkSpent&) {
        // Nothing was formed.  Values loaded through a record that the keys
        // confirmed still follow it, and their saves record it again.
        if (confirmed) prover.forms_follow_loaded_order = *recorded;
        return {work.used(), work.limit(), true};
    }
}

}  // namespace tsl
