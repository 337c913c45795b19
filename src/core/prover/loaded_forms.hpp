// A loaded prover's stored forms brought into this process's canonical forms.
//
// Canonical forms order instructions by gate index, and gate indices follow
// the order in which a process created its gates: the built-in gates come
// first, always in the same order, every other gate after them in the order
// the process made it.  A prover file names gates, not indices, so a stored
// form that holds two or more distinct gates beyond the built-ins is
// canonical for the order of the process that formed it.  The forms are one
// insertion pass over the instructions, not a normal form: forming a stored
// form again, even in the order it follows, can give another circuit.  So a
// stored value is kept exactly as it is wherever this process orders its
// gates as the file's forms do, and only a value holding two gates that the
// two orders differ on is formed again (rule map keys with their
// replacements renamed alike, proved identities and assumptions).
//
// How the file's forms order their gates: a file records the order in which
// the saving process created the gates beyond the built-ins that it names,
// and writes that record only where every value it holds follows that order
// (IdentityProver::forms_follow_this_process).  Rule map keys show it too: a
// key holding exactly two such gates, a and b, is canonical for the order of
// a and b; when its form with a and b ordered as here differs from its form
// with them ordered the other way, the key equals one of the two, and that
// one tells how they were ordered.  A record that keys contradict (a pair
// they show one way only, the other way round), or whose keys the bound
// below did not let loading read, is not used, and the file then loads as
// one without a record.  Without a usable record, only the pairs that keys
// show ordered otherwise are formed again; values holding a
// pair that no key shows, or that keys show both ways, are kept as stored,
// which is exact where this process orders it as the forms do.  Only pairs
// that keys or values hold are looked at: a load costs what the file holds,
// however many gates it names.
//
// Values of more than kLongestFormed instructions are kept as stored, and so
// is a value that no prover makes (a permutation word that is not a
// permutation, a qubit past it), which the forms could not take: a rule key
// whose entry holds one, whatever it shows, says nothing of how the file
// orders its gates, as it stays as stored and would show the same at every
// load.  The forms'
// work is bounded per instruction the file holds (about a second of CPU per
// megabyte at most, measured on files crafted for it; real provers spend a
// small part of it), and forming is all or nothing: a load that runs out
// keeps every value as stored, so that its keys still agree with its values
// and the load of its save does exactly the same again.  A search expands
// identities of at most 19 instructions, each rewrite replacing at least one
// instruction by one rule's replacement, so a prover built from classes of
// up to k gates holds none longer than 18 + k (nor longer than a start plus
// its allowance) unless a file gave it one.
//
// A loaded prover vouches for its forms only where it knows every value
// follows one order: this process's where the file names fewer than two
// gates beyond the built-ins, or it had a usable record and every value
// holding a pair ordered otherwise was formed again; the record's own where
// it had a usable record and forming ran out, so that nothing was formed.
// A load without a usable record vouches for nothing (keys do not tell how
// values they do not hold order their gates), and nor does one that kept
// such a value as stored: it writes no record, and nor does any prover
// loaded from what it saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/gate.hpp"
#include "prover/identity_prover.hpp"

namespace tsl {

// The longest stored value that loading forms again.
inline constexpr std::size_t kLongestFormed = 40;

// The record a file keeps of its gate order: the gates beyond the built-ins
// among `named`, in the order this process created them (empty when there
// are none).
std::vector<Gate16> creation_order(const std::vector<Gate16>& named);

// What forming a loaded prover's values spent of its bound, in the units
// of FormWork.
struct FormingWork {
    std::uint64_t used = 0;
    std::uint64_t limit = 0;
    bool spent = false;  // it ran out, and nothing was formed
};

// `named`: every gate the file names; `recorded`: the file's record, as this
// process's gates, none without one.  A record that is not an order of the
// file's gates beyond the built-ins, or that the keys contradict, is not
// used.  Changes nothing when every two of those gates are ordered as here,
// as far as the file tells.  Sets the prover's forms_follow_this_process and
// forms_follow_loaded_order.
FormingWork form_for_this_process(IdentityProver& prover, const std::vector<Gate16>& named,
                                  const std::optional<std::vector<Gate16>>& recorded);

// The gates of `order` that `named` holds, in the order of `order`: the
// record of a prover that follows `order`, saved naming `named`.
std::vector<Gate16> recorded_order_of(const std::vector<Gate16>& order, const std::vector<Gate16>& named);

}  // namespace tsl
