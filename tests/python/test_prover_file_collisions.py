"""Prover files whose values are chosen to pile up in the tables that a load fills: they load as fast as
random values do, and are kept in their order."""

import time

import numpy as np
import pytest

import tessellan as ts
from postcard_bytes import varint

GOLDEN = np.uint64(0x9E3779B97F4A7C15)


def proved_hash(words):
    """The hash that placed a proved identity of no instructions and permutation word w, before the tables
    drew random keys."""
    h = (GOLDEN ^ words) * GOLDEN
    for m in (0xFF51AFD7ED558CCD, 0xC4CEB9FE1A85EC53):
        h ^= h >> np.uint64(33)
        h *= np.uint64(m)
    return h ^ (h >> np.uint64(33))


def rule_hash(words):
    """The same for a rule map key of no instructions."""
    h = (GOLDEN ^ words) * np.uint64(0xBF58476D1CE4E5B9)
    return h ^ (h >> np.uint64(31))


# The table's old hash and its load limit: it doubles its slots before it is fuller than that.
TABLES = {"proved": (proved_hash, 3 / 4), "rules": (rule_hash, 1 / 2)}


def crafted_words(table, n):
    """n permutation words whose old hashes place them all in the first 64th of the table that n entries end
    in: every insertion there walks one run, as long as the entries before it."""
    hash_of, max_load = TABLES[table]
    slots = 16
    while n > slots * max_load:
        slots *= 2
    found, start = [], 0
    with np.errstate(over="ignore"):
        while len(found) < n:
            words = np.arange(start, start + (1 << 21), dtype=np.uint64)
            start += 1 << 21
            found.extend(words[(hash_of(words) & np.uint64(slots - 1)) < np.uint64(slots // 64)].tolist())
    return found[:n]


def prover_file(table, words):
    """A prover file holding, as proved identities or as rule map keys with empty lists, the circuits of no
    instructions and these permutation words."""
    circuits = [varint(0) + varint(w) for w in words]
    if table == "proved":
        return varint(0) + varint(len(words)) + b"".join(circuits) + varint(0)
    return varint(0) + varint(0) + varint(len(words)) + b"".join(c + varint(0) for c in circuits)


def load_seconds(path, repeat=5):
    """The least processor time of `repeat` loads (one thread does the loading)."""
    best = float("inf")
    for _ in range(repeat):
        t = time.process_time()
        ts.IdentityProver.from_postcard(str(path))
        best = min(best, time.process_time() - t)
    return best


@pytest.mark.parametrize("table", TABLES)
def test_values_chosen_to_collide_load_like_random_ones(table, tmp_path):
    n = 30_000
    crafted = crafted_words(table, n)
    # Random words of the same range: files of about the same size.
    rng = np.random.default_rng(1)
    random = rng.choice(max(crafted) + 1, size=n, replace=False).tolist()
    times = {}
    for name, words in (("crafted", crafted), ("random", random)):
        path = tmp_path / f"{name}.pc"
        data = prover_file(table, words)
        path.write_bytes(data)
        times[name] = load_seconds(path)
        # Entries keep the file's order: saved again, the prover writes the file's bytes.
        ts.IdentityProver.from_postcard(str(path)).dump_postcard(str(tmp_path / "again.pc"))
        assert (tmp_path / "again.pc").read_bytes() == data
    # Before the keyed placement the crafted file took about a hundred times as long.
    assert times["crafted"] < 3 * times["random"] + 0.02, times
