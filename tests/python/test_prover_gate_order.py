"""A loaded prover is the prover that formed its stored values where the loading process orders its gates as
those values do, and holds this process's forms of them where it orders them otherwise.

Gate indices follow creation order and order the instructions of canonical forms, while a prover file names
gates and records the order in which the saving process created them, where all its values follow that order.
The first prover here is built over two user gates, rv and rz4, from data/thread_counts/rv_rz4_cx_q2_k4.classes.pc.gz
(see test_thread_counts.py) in a process that creates rv first; it is then loaded in fresh processes that create
rv first and rz4 first.  Queries are the identities of 8 to 10 gates among the classes of up to 5 gates, which
reach the rule map and the proved identities at many entries that hold both gates.  On two qubits every stored
form is formed again into itself, so both orders answer alike; the three-qubit cases below hold forms that are
not, and there a trip through another order need not bring back the saved file."""

import gzip
import json
import os
import sys
import time

import numpy as np
import pytest

import tessellan as ts
from child_python import run_child
from postcard_bytes import circuit, decode_prover, gate_order_record, varint

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "thread_counts")

# argv: the gate order ("rv,rz4" or "rz4,rv"), a mode and its files.  Both
# orders also create the adjoints, in the same order as the gates.
CHILD = r"""
import json, os, sys
import numpy as np
import tessellan as ts
order, mode, *files = sys.argv[1:]
c = s = np.cos(np.pi / 4)
make = {"rv": lambda: ts.Gate("rv", [], np.array([[c, -s], [s, c]], dtype=complex)),
        "rz4": lambda: ts.Gate("rz4", [], np.diag([np.exp(-1j * np.pi / 4), np.exp(1j * np.pi / 4)]))}
g = {name: make[name]() for name in order.split(",")}
for name in order.split(","):
    g[name].adjoint()
rv, rz4, cx = g["rv"], g["rz4"], ts.Gate.from_name("cx")

# Per query, whether it is proved; per proved query, whether its exported
# proof rests on the prover's own assumptions (or the empty identity) alone,
# or the exception of an export whose search gave up.
def answers(prover, queries):
    proved = [prover.prove_identity(q, 2, 100000) is None for q in queries]
    assumed = set(prover.get_assumed())
    proofs = []
    for q in (q for q, p in zip(queries, proved) if p):
        try:
            proof = prover.export_proof(q, 2, 100000)
        except BaseException as e:
            proofs.append(type(e).__name__)
            continue
        proofs.append(proof is not None and all(d is not None or i in assumed or not i.inner.instrs
                                                for i, d in proof.raw))
    return {"proved": proved, "assumed": len(assumed), "proofs": proofs}

if mode == "save":
    classes, prover_file, queries_file = files
    stderr = os.dup(2)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)  # the build's progress lines
    prover = ts.IdentityProver.build_from_eccs(ts.ECCs.from_postcard(classes))
    os.dup2(stderr, 2)
    prover.dump_postcard(prover_file)
    raw, _ = ts.RawECCs.search(ts.Evaluator(2), [rv(0), rv(1), rz4(0), rz4(1), cx(0, 1), cx(1, 0)], 5)
    queries = [i for i, _, _ in raw.simplify().to_identity_circuits() if 8 <= len(i.inner.instrs) <= 10]
    with open(queries_file, "w") as f:
        json.dump([q.pythonize() for q in queries], f)
else:
    prover_file, queries_file, out = files
    prover = ts.IdentityProver.from_postcard(prover_file)
    with open(queries_file) as f:
        queries = [ts.IdentityCirc.from_python(d).inner.rotate_representative() for d in json.load(f)]
    prover.dump_postcard(out)
print(json.dumps(answers(prover, queries)))
"""

SAVING_ORDER, OTHER_ORDER = "rv,rz4", "rz4,rv"


def child(order, mode, *files, code=CHILD):
    """The last line of output of the script `code` run with these arguments, as JSON."""
    done = run_child([sys.executable, "-c", code, order, mode, *map(str, files)], text=True, timeout=300)
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """(folder, the saving process's answers) of a prover built and saved with rv created first."""
    d = tmp_path_factory.mktemp("gate_order")
    with gzip.open(os.path.join(DATA, "rv_rz4_cx_q2_k4.classes.pc.gz"), "rb") as f:
        (d / "classes.pc").write_bytes(f.read())
    answers = child(SAVING_ORDER, "save", d / "classes.pc", d / "prover.pc", d / "queries.json")
    return d, answers


@pytest.mark.parametrize("order", [SAVING_ORDER, OTHER_ORDER])
def test_loaded_prover_answers_as_saved(saved, order):
    d, answers = saved
    loaded = child(order, "load", d / "prover.pc", d / "queries.json", d / f"back-{order}.pc")
    assert loaded == answers
    # The queries prove something, and not everything: they tell provers apart.
    assert 0 < sum(answers["proved"]) < len(answers["proved"])
    assert True in answers["proofs"] and False not in answers["proofs"]


def test_loaded_prover_saves_its_forms(saved):
    """Loaded in the saving order, a prover writes the file back byte for byte; loaded in the other order,
    it holds that order's forms, which on two qubits (every form a fixed point) bring back the saved file when
    loaded in the saving order again."""
    d, answers = saved
    original = (d / "prover.pc").read_bytes()
    assert original.endswith(gate_order_record("rv", "rz4", "rv†", "rz4†"))
    child(SAVING_ORDER, "load", d / "prover.pc", d / "queries.json", d / "same.pc")
    assert (d / "same.pc").read_bytes() == original
    assert child(OTHER_ORDER, "load", d / "prover.pc", d / "queries.json", d / "other.pc") == answers
    assert (d / "other.pc").read_bytes() != original
    assert child(SAVING_ORDER, "load", d / "other.pc", d / "queries.json", d / "back.pc") == answers
    assert (d / "back.pc").read_bytes() == original



@pytest.mark.parametrize("record", [False, True], ids=["no record", "saving order recorded"])
def test_stored_values_the_forms_refuse_are_kept(tmp_path, record):
    """Values that are not canonical forms of anything (a qubit beyond the permutation) hold two user gates
    whose saving order no key shows: loading keeps them as stored without failing.  Without a record nothing
    tells their order, so the prover writes none back."""
    ts.Gate("ga", [], np.diag([1, np.exp(1j * np.pi / 9)]))
    ts.Gate("gb", [], np.diag([1, np.exp(1j * np.pi / 11)]))
    refused = circuit([("ga", 3), ("gb", 0)], (0,))
    data = varint(1) + refused + varint(1) + refused + varint(1) + refused + varint(1) + refused
    path = tmp_path / "crafted.pc"
    path.write_bytes(data + (gate_order_record("ga", "gb") if record else b""))
    prover = ts.IdentityProver.from_postcard(str(path))
    [assumed] = prover.get_assumed()
    assert assumed.pythonize() == {"instrs": [("ga", (3, 255)), ("gb", (0, 255))], "perm": {"raw": 1 << 24}}
    prover.dump_postcard(str(tmp_path / "back.pc"))
    assert (tmp_path / "back.pc").read_bytes() == path.read_bytes()


# The start of the three-qubit child scripts: argv is the order in which rx4 and rx4† are created ("rx4,rx4†" or
# "rx4†,rx4"), a mode and its files.
GATES3 = r"""
import json, sys
import numpy as np
import tessellan as ts
order, mode, *files = sys.argv[1:]
m = np.array([[np.cos(np.pi / 8), -1j * np.sin(np.pi / 8)], [-1j * np.sin(np.pi / 8), np.cos(np.pi / 8)]])
make = {"rx4": lambda: ts.Gate("rx4", [], m), "rx4†": lambda: ts.Gate("rx4†", [], m.conj().T)}
g = {name: make[name]() for name in order.split(",")}
rx4, rx4d, h, cx = g["rx4"], g["rx4†"], ts.Gate.from_name("h"), ts.Gate.from_name("cx")
"""

# Three qubits, where canonical forms need not be fixed points: forming a stored form again can give another
# circuit.  X is an identity over cx and the user gates rx4 and rx4† whose stored form is not a fixed point.
# Two provers hold it as an assumption: one built from classes over h and cx, whose keys hold no user gate and
# so never show how the saving process ordered rx4 and rx4†, and one built from classes over h, rx4, rx4† and
# cx, whose keys show it.  Each is loaded in the saving order (rx4 first) and in the other one (rx4† created
# first, under its own name), from the file as saved, from the file cut after the rule map, as an older
# build writes it, and from the cut file followed by bytes that are not a record of its gates' order.
CHILD3 = GATES3 + r"""
X = [cx(1, 2), rx4d(0), cx(0, 1), cx(1, 0), cx(0, 2), rx4(1), cx(0, 1)]
queries = [ts.Circ(pre + X, [1, 0, 2]).rotate_representative()
           for pre in ([], [h(2), h(2)], [h(0), h(0)], [cx(0, 2), cx(0, 2)], [h(1), cx(1, 2), cx(1, 2), h(1)])]
LIMITS = (10, 1000, 10**6)

def answers(prover):
    out = {"answers": [str(prover.prove_identity(q, 1, n)) for q in queries for n in LIMITS],
           "assumed": [a.pythonize() for a in prover.get_assumed()], "proofs": []}
    for q in queries:
        try:
            out["proofs"].append(str(prover.export_proof(q, 1, 10**6)))
        except BaseException as e:
            out["proofs"].append(type(e).__name__)
    out["added"] = [prover.add_identity(q, 1, 1000) for q in queries]
    out["assumed after adding"] = [a.pythonize() for a in prover.get_assumed()]
    return out

def silent(build):
    import os
    stderr = os.dup(2)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)  # the build's progress lines
    try:
        return build()
    finally:
        os.dup2(stderr, 2)

if mode == "save":
    result = {}
    for keys, gates in (("hide", [h, cx]), ("show", [h, rx4, rx4d, cx])):
        eccs = silent(lambda: ts.RawECCs.generate(ts.Evaluator(3), gates, 2)[0].simplify())
        prover = silent(lambda: ts.IdentityProver.build_from_eccs(eccs))
        prover.add_identity(queries[0], 0, 0)
        prover.dump_postcard(files[0] + "-" + keys)
        result[keys] = answers(prover)
    print(json.dumps(result))
else:
    # The file, the stored assumptions and where to write the loaded prover back.
    prover = ts.IdentityProver.from_postcard(files[0])
    with open(files[1]) as f:
        stored = [ts.IdentityCirc.from_python(d) for d in json.load(f)]
    # What this process's forms make of the stored ones: formed again where they hold both user gates.
    ours = [s.inner.rotate_representative() if {"rx4", "rx4†"} <= {i.gate.name for i in s.inner.instrs} else s
            for s in stored]
    prover.dump_postcard(files[2])
    out = answers(prover)
    out["stored kept"] = [a.pythonize() for a in stored]
    out["ours"] = [a.pythonize() for a in ours]
    print(json.dumps(out))
"""

OTHER_ORDER3 = "rx4†,rx4"


@pytest.fixture(scope="module")
def saved3(tmp_path_factory):
    """(folder, the saving process's results per prover): files prover-hide and prover-show, saved rx4 first,
    with prover-KEYS-none (cut after the rule map) and prover-KEYS-other (cut, then other bytes) beside each,
    and the stored assumptions of each in assumed-KEYS.json."""
    d = tmp_path_factory.mktemp("gate_order_3q")
    saved = child("rx4,rx4†", "save", d / "prover", code=CHILD3)
    record = gate_order_record("rx4", "rx4†")
    for keys, results in saved.items():
        data = (d / f"prover-{keys}").read_bytes()
        assert data.endswith(record)
        (d / f"prover-{keys}-none").write_bytes(data[:-len(record)])
        # A name the file does not hold (and the gate table does not know) is no record.
        (d / f"prover-{keys}-other").write_bytes(data[:-len(record)] + gate_order_record("rx4†", "zz"))
        (d / f"assumed-{keys}.json").write_text(json.dumps(results["assumed"]))
    return d, saved


@pytest.mark.parametrize("keys", ["hide", "show"])
@pytest.mark.parametrize("tail", ["record", "none", "other"], ids=["as saved", "cut after the rule map",
                                                                 "other bytes after the rule map"])
@pytest.mark.parametrize("order", ["rx4,rx4†", OTHER_ORDER3], ids=["saving order", "other order"])
def test_loaded_prover_on_three_qubits(saved3, keys, tail, order):
    d, saved = saved3
    path = d / (f"prover-{keys}" + ("" if tail == "record" else f"-{tail}"))
    back = d / f"back-{keys}-{tail}-{order}"
    loaded = child(order, "load", path, d / f"assumed-{keys}.json", back, code=CHILD3)
    if order != OTHER_ORDER3:
        # The saved prover: the same answers at every limit, assumptions, proofs and add_identity outcomes,
        # and the file it writes back is the one saved, with the record of the gate order only where the file
        # had a record (keys that show the order do not vouch for the values that no key holds).
        assert {k: loaded[k] for k in saved[keys]} == saved[keys]
        recorded = tail == "record"
        assert back.read_bytes() == (d / (f"prover-{keys}" + ("" if recorded else "-none"))).read_bytes()
        # The data tell formed forms from stored ones, and prove something.
        assert loaded["ours"] != loaded["stored kept"]
        assert "None" in saved[keys]["answers"]
    elif tail != "record" and keys == "hide":
        # Nothing shows how the saving process ordered rx4 and rx4†: the forms are kept as stored.
        assert loaded["assumed"] == loaded["stored kept"]
    else:
        # Recorded, or shown by the keys: the stored forms are translated into this process's forms.
        assert loaded["assumed"] == loaded["ours"]


THREE_FIELDS = ("answers", "assumed", "proofs", "added", "assumed after adding")


@pytest.fixture(scope="module")
def load3(saved3):
    """load3(order, path) -> (results, bytes written back) of the prover at `path` loaded in `order`, the
    file written back at path-back-ORDER; each load runs once."""
    d, _ = saved3
    done = {}

    def load(order, path):
        if (order, path) not in done:
            keys = "show" if "show" in path.name else "hide"
            back = path.with_name(f"{path.name}-back-{order}")
            results = child(order, "load", path, d / f"assumed-{keys}.json", back, code=CHILD3)
            done[order, path] = results, back
        return done[order, path]

    return load


def fields(data):
    """A prover file as (assumptions in order, proved as a set, rule map as a dict) and the bytes after it."""
    assume, proved, rules, rest = decode_prover(data, rest=True)
    as_tuple = lambda c: (tuple(map(tuple, c[0])), c[1])
    return ([as_tuple(a) for a in assume], {as_tuple(p) for p in proved},
            {as_tuple(k): [as_tuple(c) for c in v] for k, v in rules}), rest


@pytest.mark.parametrize("keys", ["hide", "show"], ids=["keys hide the pair", "keys show it"])
@pytest.mark.parametrize("tail", ["record", "none"], ids=["file with a record", "file cut after the rule map"])
@pytest.mark.parametrize("chain", ["A", "ABA", "ABB"], ids=["A", "A-B-A", "A-B-B"])
def test_chains_of_loads_and_saves(saved3, load3, keys, tail, chain):
    """A file saved in order A (rx4 first) goes through loads and saves in A and B (rx4† first).  Loaded in
    the order that its stored values follow, a file is the prover that formed them: the same answers at every
    limit, assumptions, proofs, add_identity outcomes and three fields.  Only a file with a record writes one
    back: a load of a cut file translates what its keys show and keeps the rest as stored, and vouches for no
    order.  Where B cannot tell how the values order the pair (a cut file whose keys hide it), it keeps them as
    stored, in A's forms, so that A finds its own prover again."""
    d, saved = saved3
    A, B = "rx4,rx4†", OTHER_ORDER3
    first = d / (f"prover-{keys}" + ("" if tail == "record" else "-none"))
    told = tail == "record" or keys == "show"
    original = ({k: saved[keys][k] for k in THREE_FIELDS}, (d / f"prover-{keys}").read_bytes())
    if chain == "A":
        former, (final, back), order = original, load3(A, first), A
    else:
        _, b_file = load3(B, first)
        if chain == "ABB":
            former, (final, back), order = load3(B, first), load3(B, b_file), B
        elif not told:
            former, (final, back), order = original, load3(A, b_file), A
        else:
            _, a_file = load3(A, b_file)
            former, (final, back), order = load3(A, b_file), load3(A, a_file), A
    results, written = former
    if not isinstance(written, bytes):
        written = written.read_bytes()
    assert {k: final[k] for k in THREE_FIELDS} == {k: results[k] for k in THREE_FIELDS}
    (values, record), (values_before, _) = fields(back.read_bytes()), fields(written)
    assert values == values_before
    assert record == (gate_order_record(*order.split(",")) if tail == "record" else b"")


@pytest.mark.parametrize("keys,trailer", [
    ("hide", b"\x02\x05rx4"),                                     # cut inside the record
    ("hide", gate_order_record("rx4†", "rx4†")),                   # a gate twice
    ("hide", varint(2**64 - 1) + gate_order_record("rx4†", "rx4")[1:]),  # a count beyond the file's gates
    ("hide", gate_order_record("rx4†", "h")),                      # a built-in gate
    ("hide", gate_order_record("rx4†", "zz")),                     # a gate the file does not name
    ("hide", b"\xff" * 12),                                        # no varint
    ("show", gate_order_record("rx4†", "rx4")),                    # an order the keys contradict
], ids=["cut", "duplicate", "huge count", "built-in", "unknown name", "junk", "contradicted by the keys"])
@pytest.mark.parametrize("order", ["rx4,rx4†", OTHER_ORDER3], ids=["saving order", "other order"])
def test_trailers_that_are_no_record(saved3, load3, keys, trailer, order):
    """Bytes after the rule map that are not a record of the file's gates in an order its keys allow load as
    a file without a record would.  Each trailer names the other order first, which a record would make the
    saving order's load form again."""
    d, _ = saved3
    cut = d / f"prover-{keys}-none"
    path = d / f"prover-{keys}-trailer-{trailer.hex()}"
    path.write_bytes(cut.read_bytes() + trailer)
    (results, back), (expected, expected_back) = load3(order, path), load3(order, cut)
    assert results == expected
    assert back.read_bytes() == expected_back.read_bytes()


# Identities C C^-1 over h, cx and the user gates rx4 and rx4†: 40 of 20 to 40 instructions, then 20 of 42,
# beyond the longest value loading forms again.  "forms" prints their forms; "load" spells out the forms in a file,
# takes this process's forms of them as queries and looks each up with add_identity(query, 0, 0), which
# returns False at once for an identity in `proved` and searches from it (and panics) otherwise.
CHILD_LONG = GATES3 + r"""
if mode == "forms":
    rng = np.random.default_rng(7)
    forms = []
    for n in [*rng.integers(10, 21, size=40), *[21] * 20]:
        instrs = []
        for k, q, t in zip(rng.integers(4, size=n), rng.integers(3, size=n), rng.integers(1, 3, size=n)):
            instrs.append([rx4(q), rx4d(q), h(q), cx(q, (q + t) % 3)][k])
        c = ts.Circ(instrs, [0, 1, 2])
        forms.append((c + c.inverse()).rotate_representative().pythonize())
    print(json.dumps(forms))
else:
    path, forms = files
    with open(forms) as f:
        queries = [ts.IdentityCirc.from_python(d).inner.rotate_representative() for d in json.load(f)]
    prover = ts.IdentityProver.from_postcard(path)
    found = []
    for q in queries:
        try:
            found.append(prover.add_identity(q, 0, 0))
        except BaseException as e:
            found.append(str(e))
    prover.dump_postcard(path + "-back")
    print(json.dumps({"found": found, "queries": [q.pythonize() for q in queries]}))
"""


def test_long_proved_identities_are_translated(tmp_path):
    """Proved identities longer than the rewrite step takes (a search stores those it visits, up to the
    start's length plus the allowance) are formed again in another order, up to 40 instructions, so that
    add_identity finds them instead of searching from them; a longer one is kept as stored, and the prover
    then records no order."""
    A, B = "rx4,rx4†", OTHER_ORDER3
    forms = child(A, "forms", code=CHILD_LONG)
    (tmp_path / "forms.json").write_text(json.dumps(forms))
    assert [20 <= len(f["instrs"]) <= 40 for f in forms] == [True] * 40 + [False] * 20
    proved = b"".join(circuit([(n, *(q for q in qs if q != 255)) for n, qs in f["instrs"]], f["perm"]["raw"])
                      for f in forms)
    record = gate_order_record("rx4", "rx4†")
    path = tmp_path / "long.pc"
    path.write_bytes(varint(0) + varint(len(forms)) + proved + varint(0) + record)
    in_a = child(A, "load", path, tmp_path / "forms.json", code=CHILD_LONG)
    assert (tmp_path / "long.pc-back").read_bytes() == path.read_bytes()
    in_b = child(B, "load", path, tmp_path / "forms.json", code=CHILD_LONG)
    assert fields((tmp_path / "long.pc-back").read_bytes())[1] == b""
    # Forming a form again can give another circuit, in the saving order too: most spelled-out forms are found
    # in A, and B finds every one of up to 40 instructions that A finds, though its forms of some are other
    # circuits.  Longer ones B finds only where its form is the stored one.
    found = {o: [x is False for x in r["found"]] for o, r in ((A, in_a), (B, in_b))}
    other = [q != f for q, f in zip(in_b["queries"], forms)]
    assert sum(found[A][:40]) >= 30 and sum(o for o, a in zip(other[:40], found[A]) if a) >= 3
    assert all(b for a, b in zip(found[A][:40], found[B]) if a)
    assert found[A][40:] == [True] * 20 and found[B][40:] == [not o for o in other[40:]] and any(other[40:])


@pytest.mark.parametrize("record", [None, ("la", "lb"), ("lb", "la")],
                         ids=["no record", "saving order recorded", "other order recorded"])
def test_long_stored_values_load_at_once(tmp_path, record):
    """Values longer than loading forms again are kept as stored: forming one of 4,000 instructions on 8 qubits
    again would try every renaming of its qubits with a quadratic pass, and stall the load for minutes.  The
    prover writes a record back only where the file's record says its values follow this process's order."""
    ts.Gate("la", [], np.diag([1, np.exp(1j * np.pi / 13)]))
    ts.Gate("lb", [], np.diag([1, np.exp(1j * np.pi / 17)]))
    rng = np.random.default_rng(5)
    instrs = [("la", q) if k == 0 else ("lb", q) if k == 1 else ("cx", q, (q + 1 + rng.integers(7)) % 8)
              for k, q in zip(rng.integers(3, size=4000), rng.integers(8, size=4000))]
    long = circuit(instrs, tuple(range(8)))
    data = varint(1) + long + varint(1) + long + varint(1) + long + varint(1) + long
    path = tmp_path / "long.pc"
    path.write_bytes(data + (gate_order_record(*record) if record else b""))
    start = time.monotonic()
    prover = ts.IdentityProver.from_postcard(str(path))
    assert time.monotonic() - start < 1.0
    prover.dump_postcard(str(tmp_path / "back.pc"))
    assert (tmp_path / "back.pc").read_bytes() == data + (gate_order_record("la", "lb") if record == ("la", "lb")
                                                          else b"")


# A prover naming argv[1] user gates and their adjoints (each created right after its gate), in the order argv[2]
# ("saving" or "other", the reverse), loaded from argv[3]: its memory growth in MB and what it holds.
MANY_GATES = r"""
import resource, sys
import numpy as np
import tessellan as ts
n, order, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
for k in (range(n) if order == "saving" else reversed(range(n))):
    ts.Gate(f"g{k}", [], np.diag([1, np.exp(2j * np.pi * (k + 1) / (4 * n + 7))])).adjoint()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
prover = ts.IdentityProver.from_postcard(path)
growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
prover.dump_postcard(path + "-back-" + order)
print(growth, len(prover.get_assumed()))
"""


@pytest.mark.parametrize("order,tail", [("saving", "record"), ("other", "record"), ("saving", "none")],
                         ids=["saving order", "other order", "cut after the rule map"])
def test_load_of_a_file_naming_thousands_of_gates(tmp_path, order, tail):
    """A load costs what the file holds, not what every pair of the gates it names would: a file naming 3,000
    user gates and their adjoints, its 1,500 assumptions and 1,500 proved identities two gates each, loads with
    little memory growth (a load that looked at every pair grew by about 740 MB)."""
    n = 3000
    names = [f"g{k}" for k in range(n)]
    pairs = [(names[2 * i], names[2 * i + 1]) for i in range(n // 2)]
    body = (varint(len(pairs)) + b"".join(circuit([(a, 0), (b, 0)], (0,)) for a, b in pairs)
            + varint(len(pairs)) + b"".join(circuit([(a + "†", 0), (b + "†", 0)], (0,)) for a, b in pairs)
            + varint(0))
    record = gate_order_record(*(x for name in names for x in (name, name + "†")))
    path = tmp_path / "many.pc"
    path.write_bytes(body + (record if tail == "record" else b""))
    done = run_child([sys.executable, "-c", MANY_GATES, str(n), order, str(path)], text=True, timeout=300)
    growth, assumed = done.stdout.split()
    assert float(growth) < 64 and int(assumed) == n // 2
    # Loaded in the saving order the prover is the saved one; in the other order it holds that order's forms
    # (an assumption's least gate comes first) and records that order.
    back = (tmp_path / f"many.pc-back-{order}").read_bytes()
    if order == "saving":
        assert back == path.read_bytes()
    else:
        assert back.endswith(gate_order_record(*(x for name in reversed(names) for x in (name, name + "†"))))
        assert fields(back)[0][0][:2] == [((("g1", 0), ("g0", 0)), (0,)), ((("g3", 0), ("g2", 0)), (0,))]


# Round trips: files whose later saves each write the bytes of the first.  A row creates the gates it names, in
# the order it gives, and returns the file and what its first save writes (None: the file itself).

def kept_beside_a_key(kept, record):
    """A value kept as stored where the file's record orders its gates otherwise (one too long to form again, or
    one the forms refuse), beside a rule key whose form shows how ra and rb are ordered (ra first here), as the
    record says: the prover writes no record, and nor does the load of that save, whose keys all follow this
    process's order."""
    def row():
        ts.Gate("ra", [], np.diag([1, np.exp(1j * np.pi / 19)]))
        ts.Gate("rb", [], np.diag([1, np.exp(1j * np.pi / 23)]))
        if kept == "long":
            value = circuit([("ra", 0), ("rb", 1)] + [("cx", q % 3, (q + 1) % 3) for q in range(41)], (0, 1, 2))
        else:
            value = circuit([("ra", 3), ("rb", 0)], (0,))
        other = record == "other order"
        key = circuit([("rb", 0), ("ra", 1)] if other else [("ra", 0), ("rb", 1)], (0, 1))
        data = varint(1) + value + varint(1) + value + varint(1) + key + varint(0)
        tail = gate_order_record(*(("rb", "ra") if other else ("ra", "rb"))) if record else b""
        # With the other order recorded, the key is formed into this process's form, the value kept as it was.
        formed = data.replace(key, circuit([("ra", 0), ("rb", 1)], (0, 1))) if other else None
        return data + tail, formed

    row.__name__ = f"{kept}_value_kept_{record or 'no record'}".replace(" ", "_")
    return row


def user_gate_pair(name, phase):
    """A user gate and its adjoint, created in that order; their names."""
    ts.Gate(name, [], np.diag([1, np.exp(1j * np.pi * phase)])).adjoint()
    return name, name + "†"


def symmetric_key(u, ud):
    """A rule key in this process's form that a swap of its two qubits leaves as it is (the swap is its least
    tied renaming), with a replacement that the swap would move to qubit 1."""
    return circuit([(u, 0), (ud, 0), (u, 1), (ud, 1)], (0, 1)) + varint(1) + circuit([("tdg", 0)], (0,))


def key_shown_beside_a_symmetric_key():
    """A key showing the pair u, u† ordered otherwise, whose replacement has qubits past its permutation (its entry
    cannot be formed), beside a symmetric key in this process's form: the first tells nothing, as it stays as
    stored; were it counted, every load would form the symmetric key again and move its replacement back and
    forth."""
    u, ud = user_gate_pair("sk", 1 / 41)
    shown = circuit([(ud, 0), (u, 1)], (1, 0)) + varint(1) + circuit([(u, 127, 15)], (1, 0))
    return varint(0) + varint(0) + varint(2) + symmetric_key(u, ud) + shown, None


def dear_value(u, ud, seed):
    """A value holding u and u†, 40 instructions on eight qubits, nearly all one-qubit gates: its form costs more
    than a file of its size may spend."""
    rng = np.random.default_rng(seed)
    return circuit([(u, 0), (ud, 1)] + [("t", int(q)) for q in rng.integers(8, size=38)], tuple(range(8)))


def budget_cut_beside_a_symmetric_key():
    """Keys holding u and u†: the symmetric one, three dear ones (40 instructions on eight qubits each) and one
    showing the pair ordered otherwise: forming them all costs more than the file may spend, so nothing is
    formed, and every load finds the same again."""
    u, ud = user_gate_pair("sb", 1 / 43)
    dear = b"".join(dear_value(u, ud, seed) + varint(0) for seed in range(3))
    shown = circuit([(ud, 0), (u, 1)], (1, 0)) + varint(1) + circuit([(u, 0), (ud, 1)], (1, 0))
    return varint(0) + varint(0) + varint(5) + symmetric_key(u, ud) + dear + shown, None


def value_formed_otherwise_when_formed_again():
    """An identity whose form, formed again, is another circuit (one insertion pass is not a normal form), a dear
    value, and a key showing the pair v, v† ordered otherwise: forming runs out, so nothing is formed; had the
    identity been formed at the first load and the key not, each later load would form it again."""
    v, vd = user_gate_pair("sv", 1 / 47)
    z, zd = user_gate_pair("sz", 1 / 53)
    again = circuit([(z, 0), (zd, 0), (vd, 1), (v, 1), (vd, 2), (v, 2)], (0, 1, 2))
    shown = circuit([(vd, 0), (v, 1)], (1, 0)) + varint(1) + circuit([(v, 0), (vd, 1)], (1, 0))
    return varint(1) + again + varint(1) + dear_value(v, vd, 7) + varint(1) + shown, None


ROUND_TRIPS = [kept_beside_a_key(kept, record) for kept in ("long", "refused")
               for record in ("saving order", "other order", None)] + [
    key_shown_beside_a_symmetric_key, budget_cut_beside_a_symmetric_key, value_formed_otherwise_when_formed_again]


@pytest.mark.parametrize("row", ROUND_TRIPS, ids=[r.__name__ for r in ROUND_TRIPS])
def test_round_trips_are_byte_stable(tmp_path, row):
    data, first = row()
    (tmp_path / "p0.pc").write_bytes(data)
    saves = []
    for k in range(3):
        ts.IdentityProver.from_postcard(str(tmp_path / f"p{k}.pc")).dump_postcard(str(tmp_path / f"p{k + 1}.pc"))
        saves.append((tmp_path / f"p{k + 1}.pc").read_bytes())
    assert saves[0] == saves[1] == saves[2]
    assert saves[0] == (data if first is None else first)


# Forming work: one small identity over cx and the user gates fa and fb on 3 qubits, then 30 values of 40
# instructions on 8 qubits, nearly all one-qubit gates, the dearest forms there are, in a file whose record
# orders fa and fb otherwise than this process.
def test_forming_stops_at_a_budget_that_follows_the_file(tmp_path):
    """Loading spends a bounded amount of work per stored instruction on forms, all or nothing: the dear values
    cost more than the file may spend, so nothing is formed, not even the small identity, and the prover, whose
    values all follow the record, writes the file back as it was, record included, until something is added."""
    fa = ts.Gate("fa", [], np.diag([1, np.exp(1j * np.pi / 29)]))
    fb = ts.Gate("fb", [], np.diag([1, np.exp(1j * np.pi / 31)]))
    cx = ts.Gate.from_name("cx")
    c = ts.Circ([fb(0), cx(0, 1), fa(1), cx(1, 2), fb(2), fa(0)], [0, 1, 2])
    small = c + c.inverse()
    rng = np.random.default_rng(11)
    dear = [[("fa", 0), ("fb", 1)] + [("t", int(q)) for q in rng.integers(8, size=38)] for _ in range(30)]
    spell = lambda circ: circuit([(i.gate.name, *i.qargs) for i in circ.instrs], tuple(circ.perm))
    stored = [spell(small)] + [circuit(instrs, tuple(range(8))) for instrs in dear]
    data = varint(len(stored)) + b"".join(stored) + varint(0) + varint(0)
    path = tmp_path / "dear.pc"
    path.write_bytes(data + gate_order_record("fb", "fa", "fb†", "fa†"))
    prover = ts.IdentityProver.from_postcard(str(path))
    assert [spell(a.inner) for a in prover.get_assumed()] == stored
    prover.dump_postcard(str(tmp_path / "back.pc"))
    assert (tmp_path / "back.pc").read_bytes() == path.read_bytes()
    # An identity added here follows this process's order, not the record's.
    assert prover.add_identity(small.rotate_representative(), 0, 0)
    prover.dump_postcard(str(tmp_path / "added.pc"))
    assert fields((tmp_path / "added.pc").read_bytes())[1] == b""


def test_a_value_holding_many_gates_is_formed(tmp_path):
    """A stored identity over ten user gates and their adjoints, in a file whose record orders them the other way
    round: it is formed again into this process's form, and the prover, having formed every value it had to,
    records this process's order."""
    cx = ts.Gate.from_name("cx")
    ms = []
    for k in range(10):
        ms.append(ts.Gate(f"many{k}", [], np.diag([1, np.exp(2j * np.pi * (k + 1) / 37)])))
        ms[-1].adjoint()
    c = ts.Circ([m(k % 3) for k, m in enumerate(ms)] + [cx(0, 1), cx(1, 2)], [0, 1, 2])
    identity = c + c.inverse()
    spell = lambda circ: circuit([(i.gate.name, *i.qargs) for i in circ.instrs], tuple(circ.perm))
    names = [x for m in ms for x in (m.name, m.adjoint().name)]
    path = tmp_path / "many.pc"
    path.write_bytes(varint(1) + spell(identity) + varint(0) + varint(0) + gate_order_record(*reversed(names)))
    prover = ts.IdentityProver.from_postcard(str(path))
    assert prover.get_assumed() == [identity.rotate_representative()]
    prover.dump_postcard(str(tmp_path / "back.pc"))
    assert fields((tmp_path / "back.pc").read_bytes())[1] == gate_order_record(*names)
