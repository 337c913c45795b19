// Forming a loaded prover's values for this process: the work of files
// crafted to make forms dear stays within the bound that follows the file,
// and a load that runs out of it forms nothing.
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "identity/canonical_form.hpp"
#include "prover/loaded_forms.hpp"

using namespace tsl;

namespace {

// Two user gates, created in this order: a before b.
struct Pair {
    Gate16 a, b;
};
const Pair& user_gates() {
    static const Pair pair = [] {
        const auto phase = [](const char* name, double phi) {
            GateMatrix m(2, 2);
            m.at(0, 0) = Complex{1.0, 0.0};
            m.at(1, 1) = Complex{std::cos(phi), std::sin(phi)};
            return Gate16::create(name, {}, std::move(m));
        };
        const Gate16 a = phase("lfa", 0.31), b = phase("lfb", 0.71);
        return Pair{a, b};
    }();
    return pair;
}

Permut32 perm(const std::vector<std::uint8_t>& entries) {
    return Permut32::from_iter_unchecked(std::span<const std::uint8_t>(entries.data(), entries.size()));
}
// Qubit i to i + 1, the last to 0: the forms then take every one of the n qubits.
Permut32 cycle(std::uint8_t n) {
    std::vector<std::uint8_t> e(n);
    for (std::uint8_t i = 0; i < n; ++i) e[i] = static_cast<std::uint8_t>((i + 1) % n);
    return perm(e);
}
Circ circ(std::vector<Instr32> instrs, Permut32 p) { return Circ::from_parts(std::move(instrs), p); }

// A small deterministic generator.
struct Lcg {
    std::uint64_t s;
    unsigned next(unsigned n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((s >> 33) % n);
    }
};

// b(0) a(1), then `len` - 2 one-qubit t gates (some cx where `two`) on n
// qubits, with the cycle as its permutation: b before a, as a process that
// created b first forms them.
Circ crafted(std::uint8_t n, std::size_t len, bool two, Lcg& rng) {
    const Pair& g = user_gates();
    std::vector<Instr32> v{Instr32(g.b, 0), Instr32(g.a, 1)};
    while (v.size() < len) {
        if (two && rng.next(3) == 0) {
            const auto q = static_cast<std::uint8_t>(rng.next(n));
            v.emplace_back(gates::CX, q, static_cast<std::uint8_t>((q + 1 + rng.next(n - 1)) % n));
        } else {
            v.emplace_back(gates::T, static_cast<std::uint8_t>(rng.next(n)));
        }
    }
    return circ(std::move(v), cycle(n));
}

// What a shape stores: identities (assumed and proved alike) and rule map
// entries, and whether its file records b before a.
struct Stored {
    std::vector<Circ> identities;
    std::vector<RuleMap::Entry> rules;
    bool record = true;
};

IdentityProver prover_of(const Stored& s) {
    IdentityProver p;
    for (const Circ& c : s.identities) {
        p.assume.push_back(IdentityCirc::from_stored(c));
        p.proved.insert(IdentityCirc::from_stored(c));
    }
    for (const RuleMap::Entry& e : s.rules) p.circ_map.insert(e.key, e.replacements);
    return p;
}

std::uint64_t instrs_of(const IdentityProver& p) {
    std::uint64_t n = 0;
    for (const IdentityCirc& id : p.assume) n += id.len();
    p.proved.for_each_offset([&](IdentitySet::Offset off) { n += p.proved.len_at(off); });
    for (const RuleMap::Entry& e : p.circ_map.entries()) {
        n += e.key.len();
        for (const Circ& c : e.replacements) n += c.len();
    }
    return n;
}

// Loads the shape in a process that created a first.
FormingWork form(IdentityProver& p, bool record) {
    const Pair& g = user_gates();
    const std::optional<std::vector<Gate16>> order =
        record ? std::optional<std::vector<Gate16>>(std::vector<Gate16>{g.b, g.a}) : std::nullopt;
    return form_for_this_process(p, {g.a, g.b, gates::T, gates::CX}, order);
}

// The most that the forms count between two checks of the bound: one
// candidate of 40 instructions with its comparison and insertion pass, or
// one refused form.
constexpr std::uint64_t kOvershoot = 64000;

struct Shape {
    const char* name;
    std::function<Stored()> make;
    bool dear;  // more work than the file may spend
};

// `count` crafted identities of `len` instructions on n qubits.
Stored identities(std::uint64_t seed, int count, std::uint8_t n, std::size_t len, bool two) {
    Stored s;
    Lcg rng{seed};
    for (int i = 0; i < count; ++i) s.identities.push_back(crafted(n, len, two, rng));
    return s;
}

std::vector<Shape> shapes() {
    const Pair& g = user_gates();
    return {
        {"two-instruction identities on eight qubits", [] { return identities(1, 400, 8, 2, false); }, true},
        {"four-instruction identities on six qubits", [] { return identities(2, 3000, 6, 4, true); }, true},
        {"forty-instruction identities on eight qubits", [] { return identities(3, 3, 8, 40, false); }, true},
        {"twenty-instruction identities on seven qubits, with cx", [] { return identities(4, 80, 7, 20, true); },
         true},
        {"identities on three qubits", [] { return identities(6, 400, 3, 12, true); }, false},
        {"permutation words that are no permutation",
         [g] {
             Stored s;
             for (int i = 0; i < 400; ++i)
                 s.identities.push_back(circ({Instr32(g.b, 0), Instr32(g.a, 1)}, perm({0, 0, 1, 1, 2, 2, 3, 7})));
             return s;
         },
         false},
        {"rule keys on eight qubits showing the pair, without a record",
         [] {
             Stored s;
             s.record = false;
             Lcg rng{5};
             for (int i = 0; i < 400; ++i) {
                 Circ key = crafted(8, 2 + i % 3, false, rng);
                 s.rules.push_back({key, {key}});
             }
             return s;
         },
         true},
        {"rule keys whose replacements cannot be formed",
         [g] {
             Stored s;
             s.record = false;
             for (std::uint8_t i = 0; i < 200; ++i)
                 s.rules.push_back({circ({Instr32(g.b, 0), Instr32(g.a, 1)}, perm({1, 0})),
                                    {circ({Instr32(g.a, 127, i)}, perm({1, 0}))}});
             return s;
         },
         false},
    };
}

}  // namespace

// Every shape's forms stop within the bound that its stored instructions
// give; the dear ones run out of it, and then nothing is formed.
TEST_CASE(crafted_shapes_stay_within_the_bound) {
    for (const Shape& shape : shapes()) {
        const Stored stored = shape.make();
        IdentityProver p = prover_of(stored);
        const IdentityProver before = p;
        const FormingWork w = form(p, stored.record);
        const bool within = w.used <= w.limit + kOvershoot;
        if (!within || w.spent != shape.dear || w.limit < 4000 * instrs_of(before))
            check::fail(__FILE__, __LINE__,
                        std::string(shape.name) + ": used " + std::to_string(w.used) + " of " +
                            std::to_string(w.limit) + (w.spent ? ", spent" : ", not spent"));
        if (w.spent) {
            // All or nothing: every value as stored, and the confirmed record
            // still describes them.
            CHECK(p == before);
            CHECK(p.assume == before.assume);
            CHECK(!p.forms_follow_this_process);
            CHECK_EQ(p.forms_follow_loaded_order.size(), stored.record ? std::size_t{2} : std::size_t{0});
        }
    }
}

// A shape that fits is formed, and its prover then follows this process.
TEST_CASE(a_load_that_fits_forms_its_values) {
    const Stored s = identities(7, 50, 3, 12, true);
    IdentityProver p = prover_of(s);
    const FormingWork w = form(p, true);
    CHECK(!w.spent);
    CHECK(w.used > 0);
    CHECK(p.forms_follow_this_process);
    for (std::size_t i = 0; i < s.identities.size(); ++i) CHECK(p.assume[i].circ == rotated_form(s.identities[i]));
}

// The work counted for one form grows with what the form does: eight
// qubits cost far more than three, and a bound below a form's work stops it.
TEST_CASE(form_work_follows_the_search) {
    Lcg rng{8};
    const Circ small = crafted(3, 6, false, rng), large = crafted(8, 6, false, rng);
    FormWork a(~std::uint64_t{0}), b(~std::uint64_t{0});
    const Circ f = rotated_form(small, a);
    (void)rotated_form(large, b);
    CHECK(f == rotated_form(small));
    CHECK(a.used() > 0);
    CHECK(b.used() > 100 * a.used());
    FormWork tight(b.used() / 2);
    bool stopped = false;
    try {
        (void)rotated_form(large, tight);
    } catch (const FormWorkSpent&) {
        stopped = true;
    }
    CHECK(stopped);
    CHECK(tight.used() <= b.used() / 2 + kOvershoot);
}

CHECK_MAIN()
