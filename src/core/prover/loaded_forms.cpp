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

// The work loading may spend on forms: a floor, and kPerInstr for each
// instruction the prover holds.  A unit is about a nanosecond or less of
// the dearest forms measured.  Every value is formed at most once, a key
// twice more to learn the order it shows, and a form of a value of at most
// five qubits (as every class is) and 25 instructions costs less than
// kPerInstr per instruction however its gates fall, so a prover built from
// classes never comes near it; a file crafted to make every form as dear as it can
// be (eight qubits, every instruction a start of the rotation) stops being
// formed after a few seconds per megabyte.  Once a form does not fit,
// nothing more is formed.
class FormingBudget {
public:
    explicit FormingBudget(std::uint64_t stored_instrs)
        : left_(kFloor + std::min<std::uint64_t>(stored_instrs, UINT64_MAX / kPerInstr / 2) * kPerInstr) {}

    // Takes the cost of a form of `c` (rotated: an identity's, over its
    // rotations too); false, and spent from then on, when it does not fit.
    bool take(const Circ& c, bool rotated) {
        if (spent_) return false;
        const std::uint64_t cost = rotated ? rotation_cost(c) : renaming_cost(c);
        if (cost > left_) {
            spent_ = true;
            return false;
        }
        left_ -= cost;
        return true;
    }

private:
    static constexpr std::uint64_t kPerInstr = 16000;
    static constexpr std::uint64_t kFloor = 50'000'000;
    // What a form costs beside its candidates (allocation, preparation).
    static constexpr std::uint64_t kPerForm = 1000;

    // n! for n up to 8, the most qubits a form is charged for.
    static std::uint64_t factorial(std::uint64_t n) {
        static constexpr std::uint64_t kTable[] = {1, 1, 2, 6, 24, 120, 720, 5040, 40320};
        return kTable[n];
    }
    static std::uint64_t qubits(const Circ& c) { return std::min<std::uint64_t>(c.perm.len(), 8); }
    static std::uint64_t square(std::uint64_t n) { return n * n; }

    // Every renaming of the qubits is a candidate, built, compared and
    // brought into order by one insertion pass.
    static std::uint64_t renaming_cost(const Circ& c) {
        return kPerForm + factorial(qubits(c)) * (1 + square(c.len()));
    }

    // Every renaming is looked at; the candidates are the rotations to a
    // start (an instruction of the largest arity with the least gate, swaps
    // aside, which the forms take out) under the renamings that bring it to
    // the first qubits.  A value whose cost, were every instruction a start
    // under every renaming, is at most a quarter of what its own
    // instructions bring to the budget is charged that much, without
    // counting its starts: every value of three qubits up to 25 instructions
    // is (a prover built on three qubits from classes of up to 7 gates holds
    // none longer), and of four up to 12.
    static std::uint64_t rotation_cost(const Circ& c) {
        const std::uint64_t n = qubits(c);
        const std::uint64_t most = kPerForm + factorial(n) + c.len() * factorial(n) * (1 + square(c.len()));
        if (4 * most <= c.len() * kPerInstr) return most;
        std::size_t arity = 0, starts = 0;
        std::uint16_t least = 0;
        for (const Instr32& in : c.instrs) {
            if (in.gate() == gates::SWAP) continue;
            const std::size_t k = in.qargs().len();
            const std::uint16_t g = in.gate().index();
            if (k > arity || (k == arity && g < least)) {
                arity = k;
                least = g;
                starts = 0;
            }
            if (k == arity && g == least) ++starts;
        }
        const std::uint64_t per_start = factorial(n > arity ? n - arity : 0);
        return kPerForm + factorial(n) + starts * per_start * (1 + square(c.len()));
    }

    std::uint64_t left_;
    bool spent_ = false;
};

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
// looked at, so the cost follows the keys, not the number of gates.
class KeyEvidence {
public:
    // With `expected` (a record), a pair is settled once a key shows it as
    // the record does: later keys can no longer show it only the other way.
    // Keys are read until every pair is settled or the budget is spent.
    KeyEvidence(const RuleMap& rules, std::size_t gates, const GateRank* expected, FormingBudget& budget) {
        std::uint64_t unsettled = std::uint64_t{gates} * (gates - 1) / 2;
        for (const RuleMap::Entry& e : rules.entries()) {
            if (e.key.instrs.size() > kLongestShown) continue;
            const SmallVec<std::uint16_t, 4> g = created_gates(e.key);
            if (g.size() != 2) continue;
            Votes& v = votes_[pair_index(g[0], g[1])];
            if (v.tries == kTriesPerPair) continue;
            // Two forms of the key.
            if (!budget.take(e.key, false) || !budget.take(e.key, false)) {
                complete_ = false;
                break;
            }
            learn(e.key, g[0], g[1], v);
            const bool settled = expected && (recorded_order(*expected, g[0], g[1]) == PairOrder::kSame
                                                  ? v.same > 0 : v.other > 0);
            if (v.tries == kTriesPerPair || settled) {
                v.tries = kTriesPerPair;
                if (--unsettled == 0) break;
            }
        }
    }

    // Whether every key that could show a pair was read.
    bool complete() const { return complete_; }

    // For a < b: the order keys show, unknown where none shows it or keys
    // show it both ways.
    PairOrder order(std::uint16_t a, std::uint16_t b) const {
        const auto it = votes_.find(pair_index(a, b));
        return it == votes_.end() ? PairOrder::kUnknown : it->second.order();
    }

    // Whether some pair is shown only in the order that `rank` does not give it.
    bool contradict(const GateRank& rank) const {
        return std::any_of(votes_.begin(), votes_.end(), [&](const auto& kv) {
            const PairOrder o = kv.second.order();
            return o != PairOrder::kUnknown && o != recorded_order(rank, kv.first >> 16, kv.first & 0xFFFF);
        });
    }

    // Whether some pair is shown only ordered otherwise than here.
    bool any_swapped() const {
        return std::any_of(votes_.begin(), votes_.end(),
                           [](const auto& kv) { return kv.second.order() == PairOrder::kSwapped; });
    }

private:
    // Keys longer than the rewrite step takes are never looked up.
    static constexpr std::size_t kLongestShown = kSplitLimit - 1;
    // Keys tried per pair.  Many keys do not show the order of their two
    // gates (where a and b only meet on a shared wire, every order gives the
    // same form).
    static constexpr unsigned kTriesPerPair = 1024;

    struct Votes {
        unsigned tries = 0, same = 0, other = 0;
        PairOrder order() const {
            if (same > 0 && other == 0) return PairOrder::kSame;
            if (other > 0 && same == 0) return PairOrder::kSwapped;
            return PairOrder::kUnknown;
        }
    };

    static void learn(const Circ& key, std::uint16_t a, std::uint16_t b, Votes& v) {
        ++v.tries;
        try {
            // Built-in gates come before both, so exchanging the two indices
            // orders a and b the other way and keeps every other comparison.
            const Circ here = key.representative();
            const Circ other = exchange_gates(exchange_gates(key, a, b).representative(), a, b);
            if (here == other) return;
            if (key == here) {
                ++v.same;
            } else if (key == other) {
                ++v.other;
            }
        } catch (const Panic&) {
            // A stored key the forms refuse shows nothing.
        }
    }

    std::unordered_map<std::uint32_t, Votes> votes_;  // pair_index(a, b), a < b -> what keys showed
    bool complete_ = true;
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
// value that holds a pair ordered otherwise was formed.
class Former {
public:
    Former(const SavedGateOrder& order, FormingBudget& budget) : order_(order), budget_(budget) {}

    bool all_formed() const { return all_formed_; }

    IdentityCirc identity(IdentityCirc id) {
        if (!should_form(id.circ, true)) return id;
        try {
            return IdentityCirc::from_stored(rotated_form(id.circ));
        } catch (const Panic&) {
            all_formed_ = false;
            return id;
        }
    }

    // As the build makes an entry: the key's canonical form, and each
    // replacement renamed by the renaming that gave it.
    RuleMap::Entry rule(RuleMap::Entry e) {
        if (!should_form(e.key, false)) return e;
        try {
            auto [key, renaming] = e.key.representative_with_perm();
            RuleMap::Entry out{std::move(key), {}};
            out.replacements.reserve(e.replacements.size());
            for (const Circ& c : e.replacements) out.replacements.push_back(c.permut(renaming));
            return out;
        } catch (const Panic&) {
            all_formed_ = false;
            return e;
        }
    }

private:
    // A value that the forms refuse panics above; it is then kept as
    // stored, like one too long or past the budget.
    bool should_form(const Circ& c, bool rotated) {
        switch (order_.fate(c)) {
            case SavedGateOrder::Fate::kKeep: return false;
            case SavedGateOrder::Fate::kKeepOther: all_formed_ = false; return false;
            case SavedGateOrder::Fate::kForm:
                if (budget_.take(c, rotated)) return true;
                all_formed_ = false;
                return false;
        }
        return false;
    }

    const SavedGateOrder& order_;
    FormingBudget& budget_;
    bool all_formed_ = true;
};

void form_values(IdentityProver& prover, Former& former) {
    for (IdentityCirc& id : prover.assume) id = former.identity(std::move(id));
    IdentitySet proved;
    prover.proved.for_each([&](IdentityCirc id) { proved.insert(former.identity(std::move(id))); });
    prover.proved = std::move(proved);
    // Entries keep their order; a key formed into one already present
    // replaces that entry's list, as on loading.
    RuleMap rules;
    for (const RuleMap::Entry& e : prover.circ_map.entries()) {
        RuleMap::Entry formed = former.rule(e);
        rules.insert(std::move(formed.key), std::move(formed.replacements));
    }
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

bool form_for_this_process(IdentityProver& prover, const std::vector<Gate16>& named,
                           const std::optional<std::vector<Gate16>>& recorded) {
    const std::vector<std::uint16_t> mine = created_indices(named);
    // With fewer than two such gates, every order gives the same forms.
    if (mine.size() < 2) return true;
    FormingBudget budget(stored_instrs(prover));
    // A record names each of the file's gates beyond the built-ins once.
    GateRank rank;
    bool usable = recorded && recorded->size() == mine.size() && created_indices(*recorded) == mine;
    if (usable) {
        for (std::size_t i = 0; i < recorded->size(); ++i)
            rank.emplace((*recorded)[i].index(), static_cast<std::uint32_t>(i));
    }
    const KeyEvidence keys(prover.circ_map, mine.size(), usable ? &rank : nullptr, budget);
    // A record that keys contradict describes some other file's forms, and
    // one whose keys were not all read is not confirmed: the file then loads
    // as one without a record.
    usable = usable && keys.complete() && !keys.contradict(rank);
    if (usable) {
        // The record's order is this process's: every value follows it.
        const auto here = [](Gate16 a, Gate16 b) { return a.index() < b.index(); };
        if (std::is_sorted(recorded->begin(), recorded->end(), here)) return true;
        const SavedGateOrder order(&rank, keys);
        Former former(order, budget);
        form_values(prover, former);
        return former.all_formed();
    }
    // Without a record, only the pairs that keys show ordered otherwise are
    // formed, and values holding a pair that no key shows are kept as
    // stored.  Such a prover cannot vouch for every value it holds, so it
    // never writes a record.
    if (keys.any_swapped()) {
        const SavedGateOrder order(nullptr, keys);
        Former former(order, budget);
        form_values(prover, former);
    }
    return false;
}

}  // namespace tsl
