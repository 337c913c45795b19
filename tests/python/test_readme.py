"""The README's tour runs as written, shows what its comments say and type-checks; the links of the README
and of docs/ lead to pages and headings that exist; the package page holds the same tour and no relative link."""

import os
import re
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

from child_python import run_child

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
DOCS = ROOT / "docs"
STUB = ROOT / "stubs" / "tessellan-stubs" / "__init__.pyi"


def tours(page):
    return re.findall(r"```python\n(.*?)```", page.read_text(), re.S)


def test_tour_proves_an_identity_with_a_derived_step(tmp_path):
    [tour] = tours(README)
    done = run_child([sys.executable, "-c", tour], cwd=tmp_path, text=True, timeout=300)
    # Less the progress lines of the search and of the proof search.
    lines = [line for line in done.stdout.splitlines() if line and not line.startswith(("#", "Exploring "))]
    assert re.fullmatch(r"\d+ classes, 0 failing a check on a fresh random state", lines[0])
    assert lines[1] == "None"
    proof = lines[2:]
    assert re.fullmatch(r"0: Identity \{ .* \} <- \d+, \d+", proof[0]), proof
    assert any(line.endswith("<- ASSUME") for line in proof), proof
    assert (tmp_path / "classes.postcard").is_file()

    # Written as a user of a typed library writes it: mypy --strict accepts it against the committed stub.
    pytest.importorskip("mypy", reason="mypy (a test requirement in pyproject.toml) is not installed")
    (tmp_path / "stub").mkdir()
    shutil.copy(STUB, tmp_path / "stub" / "tessellan.pyi")
    (tmp_path / "tour.py").write_text(tour)
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                              "tour.py"], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                             env=dict(os.environ, MYPYPATH=str(tmp_path / "stub")))
    assert checked.returncode == 0, checked.stdout + checked.stderr


# A link's target, less its title; links inside code are not links.
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)[^)]*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]: *<?([^\s>]+)", re.M)  # [name]: target
HTML = re.compile(r"<[^>]*\b(?:href|src)=[\"']?([^\"'\s>]+)", re.I)
SCHEME = re.compile(r"[a-z][a-z0-9+.-]*:")  # https:, mailto:
CODE = re.compile(r"^```.*?^```|`[^`]*`", re.S | re.M)


def anchors(page):
    """The anchors GitHub gives the headings of a Markdown page (repeats get -1, -2, ...)."""
    seen: dict[str, int] = {}
    for heading in re.findall(r"^#{1,6} +(.+?) *$", CODE.sub(lambda m: "" if m[0].startswith("```") else m[0],
                                                           page.read_text()), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        yield slug if n == 0 else f"{slug}-{n}"


def test_relative_links_lead_to_existing_files_and_headings():
    pages = [README, *sorted(DOCS.glob("*.md"))]
    broken = []
    for page in pages:
        for target in LINK.findall(CODE.sub("", page.read_text())):
            if SCHEME.match(target):
                continue
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            if not dest.exists():
                broken.append(f"{page.name}: {target} (no such file)")
            elif anchor and dest.suffix == ".md" and anchor not in set(anchors(dest)):
                broken.append(f"{page.name}: {target} (no such heading)")
    assert not broken, "\n".join(broken)
    # Every page of docs/ is reachable from the README.
    from_readme = {(ROOT / t.partition("#")[0]).resolve() for t in LINK.findall(CODE.sub("", README.read_text()))}
    unlinked = sorted(p.name for p in DOCS.glob("*.md") if p.resolve() not in from_readme)
    assert not unlinked, f"pages of docs/ the README does not link: {unlinked}"


def test_package_page_holds_the_tour_and_no_relative_link():
    """An index shows the package's long description away from the repository, where a relative link leads
    nowhere; its tour is the README's, which the test above runs and type-checks."""
    with open(ROOT / "pyproject.toml", "rb") as f:
        page = ROOT / tomllib.load(f)["project"]["readme"]
    text = CODE.sub("", page.read_text())
    targets = LINK.findall(text) + REFERENCE.findall(text) + HTML.findall(text)
    relative = [t for t in targets if not SCHEME.match(t)]
    assert not relative, f"relative links on the package page {page.name}: {relative}"
    assert tours(page) == tours(README)
