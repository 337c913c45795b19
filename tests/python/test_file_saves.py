"""Saving files: what each kind of target becomes, for every writer, failed and killed saves that keep the old
file, saves that survive a power cut, and the attributes a replaced file keeps.

Every path saved to lies inside the test's own temporary directory; device nodes are private copies made
with mknod, file-system images are files there.  Rows that need root (chown, mknod, mount, loop devices,
dropping capabilities) skip without it.
"""

import ast
import contextlib
import os
import select
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import textwrap
import threading
import time
from dataclasses import dataclass
from typing import Callable, Optional

import pytest

import tessellan as ts
from child_python import check_exit, python_output, run_child
from postcard_bytes import H_CLASSES

OLD = b"old content"
UMASK = 0o027
ME, MY_GROUP = os.geteuid(), os.getegid()
OTHER = 4321  # an unused user and group id
DROP_DAC = ["setpriv", "--bounding-set=-dac_override,-dac_read_search",
            "--inh-caps=-dac_override,-dac_read_search"]
# A saver whose writes clear set-ID bits, as the writes of any but a privileged process do.
DROP_FSETID = ["setpriv", "--bounding-set=-fsetid", "--inh-caps=-fsetid"]
# A saver that may not give files away, as any but a privileged one.
DROP_CHOWN = ["setpriv", "--bounding-set=-chown", "--inh-caps=-chown"]
CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FSETID = 0, 1, 4

IS_DIR = ("OSError", "Failed to create file: Is a directory (os error 21)")
NO_DIR = ("OSError", "Failed to create file: No such file or directory (os error 2)")
DENIED = ("OSError", "Failed to create file: Permission denied (os error 13)")
AGAIN = ("OSError", "Failed to create file: Resource temporarily unavailable (os error 11)")
# A save in a child process that has not ended by then fails its row (it waits, for a FIFO's reader say) instead of
# holding up the suite.
CHILD_TIMEOUT = 30
NO_SPACE = "No space left on device (os error 28)"


class Writer:
    """One of the three saving methods, with the object it saves and the bytes it writes."""

    def __init__(self, name, obj, source):
        self.name = name
        self.cls, self.method = name.split(".")
        self.kind = "json" if self.method == "dump_quartz" else "postcard"
        self.obj, self.source = obj, source  # `source` is a file the object loads from
        probe = source.parent / (name + ".out")
        self.save(probe)
        self.data = probe.read_bytes()
        probe.unlink()

    def save(self, path):
        getattr(self.obj, self.method)(str(path))

    def outcome(self, path, prefix=()):
        """None for a save that succeeded, else the exception's type name and text; with `prefix`, the save
        runs in a child process started through that command prefix."""
        if prefix:
            code = f"""
                import tessellan as ts
                obj = ts.{self.cls}.from_postcard({str(self.source)!r})
                try:
                    obj.{self.method}({str(path)!r})
                    print(None)
                except Exception as e:
                    print((type(e).__name__, *e.args))
            """
            return ast.literal_eval(python_output(textwrap.dedent(code), prefix, timeout=CHILD_TIMEOUT).strip())
        try:
            self.save(path)
        except Exception as e:  # noqa: BLE001
            return (type(e).__name__, *e.args)
        return None


def write_failed(w, text):
    """A failed write: postcard files report the encoder's text, the JSON file the system's `text`."""
    if w.kind == "postcard":
        return ("ValueError", "Failed to write postcard data: The serialize buffer is full")
    return ("ValueError", "Failed to write JSON: " + text)


@pytest.fixture(scope="module", params=["ECCs.dump_postcard", "ECCs.dump_quartz", "IdentityProver.dump_postcard"])
def writer(request, tmp_path_factory):
    ref = tmp_path_factory.mktemp("ref")
    (ref / "eccs.bin").write_bytes(H_CLASSES)
    eccs = ts.ECCs.from_postcard(str(ref / "eccs.bin"))
    if request.param.startswith("ECCs."):
        return Writer(request.param, eccs, ref / "eccs.bin")
    prover = ts.IdentityProver.build_from_eccs(eccs)
    prover.dump_postcard(str(ref / "prover.bin"))
    return Writer(request.param, prover, ref / "prover.bin")


@pytest.fixture(scope="module", params=["ECCs.dump_postcard", "ECCs.dump_quartz", "IdentityProver.dump_postcard"])
def big(request, tmp_path_factory):
    """A writer of a file of several hundred kilobytes (the prover's: megabytes)."""
    ref = tmp_path_factory.mktemp("big")
    raw, _ = ts.RawECCs.generate(ts.Evaluator(3), [ts.Gate.from_name(g) for g in ("h", "x", "t", "cx")], 5)
    eccs = raw.simplify()
    eccs.dump_postcard(str(ref / "eccs.bin"))
    if request.param.startswith("ECCs."):
        return Writer(request.param, eccs, ref / "eccs.bin")
    prover = ts.IdentityProver.build_from_eccs(eccs)
    prover.dump_postcard(str(ref / "prover.bin"))
    return Writer(request.param, prover, ref / "prover.bin")


@pytest.fixture
def umask():
    old = os.umask(UMASK)
    yield UMASK
    os.umask(old)


def need_root():
    if os.geteuid() != 0:
        pytest.skip("needs root")


def tool(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def need_mount():
    """The mount program; the test skips without it."""
    need_root()
    if tool("mount") is None:
        pytest.skip("needs mount (Debian package mount)")


def need_unshare():
    """The unshare program, which starts a child in a mount namespace of its own; the test skips without it."""
    need_mount()
    if tool("unshare") is None:
        pytest.skip("needs unshare (Debian package util-linux)")


def can_drop(prefix, capability, what):
    """The test skips where the setpriv command `prefix` cannot drop `capability`, the capability to `what`."""
    need_root()
    if shutil.which("setpriv") is None:
        pytest.skip("needs setpriv (Debian package util-linux)")
    probe = subprocess.run([*prefix, "grep", "^CapEff:", "/proc/self/status"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("setpriv cannot drop capabilities here: " + probe.stderr.strip())
    if int(probe.stdout.split()[1], 16) & (1 << capability):
        pytest.skip(f"setpriv left the capability to {what}")


def can_drop_dac():
    can_drop(DROP_DAC, CAP_DAC_OVERRIDE, "override file permissions")


# ---------------------------------------------------------------------------
# What a directory holds, entry by entry


def describe(p):
    st = os.lstat(p)
    mode = oct(stat.S_IMODE(st.st_mode))
    if stat.S_ISLNK(st.st_mode):
        return ("link", os.readlink(p))
    if stat.S_ISREG(st.st_mode):
        return ("file", mode, st.st_uid, st.st_gid, st.st_nlink, p.read_bytes())
    if stat.S_ISFIFO(st.st_mode):
        return ("fifo", mode, st.st_uid, st.st_nlink)
    if stat.S_ISCHR(st.st_mode):
        return ("chr", mode, st.st_uid, os.major(st.st_rdev), os.minor(st.st_rdev))
    if stat.S_ISDIR(st.st_mode):
        return ("dir", mode, st.st_uid, sorted(os.listdir(p)))
    return ("other", mode)


def listing(d):
    return {name: describe(d / name) for name in os.listdir(d)}


def file(content, mode, uid=ME, gid=MY_GROUP, nlink=1):
    return ("file", oct(mode), uid, gid, nlink, content)


def new_mode():
    return 0o666 & ~UMASK


def make(path, content=OLD, mode=0o644):
    path.write_bytes(content)
    os.chmod(path, mode)
    return path


def make_node(path, minor, mode):
    need_root()
    try:
        os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, minor))
    except PermissionError as e:
        pytest.skip(f"mknod refused: {e}")
    os.chmod(path, mode)
    return path


# ---------------------------------------------------------------------------
# Another process acting on a target right after a save checked it

# The openat and openat64 of a preloaded library, which both go through the library's own
# `opening(symbol, dir, name, flags, ap)`.
OPENAT_WRAPPERS = r"""
int openat(int dir, const char *name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = opening("openat", dir, name, flags, ap);
    va_end(ap);
    return fd;
}

int openat64(int dir, const char *name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = opening("openat64", dir, name, flags, ap);
    va_end(ap);
    return fd;
}
"""

# Preloaded into a saving child: once the save has read the status of the entry TSL_AFTER_CHECK_NAME of the
# directory TSL_AFTER_CHECK_DIR (by fstatat, or by fstat of a descriptor opened from that entry), a forked process
# opens that file for writing, which on an overlay copies it up, or, with TSL_AFTER_CHECK_SWAP_FROM set, renames
# that file of the directory over the entry; the save goes on once it is done.  A child that never got there
# exits with status 99.
AFTER_CHECK_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static int acted, opened = -1;

// The directory is known by its numbers, not by its path in /proc, which a save may run without; they are read
// by the system call itself, not through this library's own status hooks.
static int is_entry(int dir, const char *name) {
    const char *want_dir = getenv("TSL_AFTER_CHECK_DIR"), *want = getenv("TSL_AFTER_CHECK_NAME");
    if (acted || !want_dir || !want || dir < 0 || strcmp(name, want) != 0) return 0;
    struct statx got, wanted;
    return syscall(SYS_statx, dir, "", AT_EMPTY_PATH, STATX_INO, &got) == 0 &&
           syscall(SYS_statx, AT_FDCWD, want_dir, 0, STATX_INO, &wanted) == 0 && got.stx_ino == wanted.stx_ino &&
           got.stx_dev_major == wanted.stx_dev_major && got.stx_dev_minor == wanted.stx_dev_minor;
}

static void act(void) {
    acted = 1;
    const char *dir = getenv("TSL_AFTER_CHECK_DIR"), *from = getenv("TSL_AFTER_CHECK_SWAP_FROM");
    char path[4096], source[4096];
    snprintf(path, sizeof path, "%s/%s", dir, getenv("TSL_AFTER_CHECK_NAME"));
    const pid_t child = fork();
    if (child == 0) {
        if (from) {
            snprintf(source, sizeof source, "%s/%s", dir, from);
            _exit(rename(source, path) == 0 ? 0 : 1);
        }
        const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
        _exit(fd >= 0 && close(fd) == 0 ? 0 : 1);
    }
    int status;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
}

__attribute__((destructor)) static void check_acted(void) {
    if (!acted) {
        fputs("the save never read the status of the entry\n", stderr);
        _exit(99);
    }
}

static int opening(const char *symbol, int dir, const char *name, int flags, va_list ap) {
    const mode_t mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(ap, mode_t) : 0;
    int (*next)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, symbol);
    const int fd = next(dir, name, flags, mode);
    if (fd >= 0 && opened < 0 && is_entry(dir, name)) opened = fd;
    return fd;
}
""" + OPENAT_WRAPPERS + r"""
#define STATUS_OF_DESCRIPTOR(symbol, type)                                                      \
    int symbol(int fd, type *st) {                                                              \
        const int rc = ((int (*)(int, type *))dlsym(RTLD_NEXT, #symbol))(fd, st);               \
        if (rc == 0 && !acted && fd == opened) act();                                           \
        return rc;                                                                              \
    }
#define STATUS_OF_ENTRY(symbol, type)                                                           \
    int symbol(int dir, const char *name, type *st, int flags) {                                \
        const int rc = ((int (*)(int, const char *, type *, int))dlsym(RTLD_NEXT, #symbol))(dir, name, st, flags); \
        if (rc == 0 && is_entry(dir, name)) act();                                              \
        return rc;                                                                              \
    }
STATUS_OF_DESCRIPTOR(fstat, struct stat)
STATUS_OF_DESCRIPTOR(fstat64, struct stat64)
STATUS_OF_ENTRY(fstatat, struct stat)
STATUS_OF_ENTRY(fstatat64, struct stat64)
"""


def preloaded(d, name, source, *env):
    """The command prefix of a child into which the C library `source`, built next to `d` as `name`.so, is
    preloaded, with the environment entries `env`."""
    cc = tool("cc")
    if cc is None:
        pytest.skip("needs a C compiler (Debian package gcc)")
    c, lib = d.parent / f"{name}.c", d.parent / f"{name}.so"
    c.write_text(source)
    run_child([cc, "-shared", "-fPIC", "-o", str(lib), str(c)])
    # After the sanitizers' runtime, which must come first where it is preloaded.
    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD"), str(lib)) if p)
    return ("env", f"LD_PRELOAD={preload}", *env)


def after_check(d, name, swap_from=None):
    """The command prefix of a saving child in which, once the save has checked the entry `name` of `d` (read its
    status), another process opens that file for writing or, with `swap_from`, renames that file of `d` over the
    entry.  The preloaded library is built next to `d`."""
    env = [f"TSL_AFTER_CHECK_DIR={os.path.realpath(d)}", f"TSL_AFTER_CHECK_NAME={name}"]
    if swap_from:
        env.append(f"TSL_AFTER_CHECK_SWAP_FROM={swap_from}")
    return preloaded(d, "after_check", AFTER_CHECK_SHIM, *env)


# Preloaded into a saving child: refuses unnamed temporary files (O_TMPFILE) with EOPNOTSUPP, as some FUSE file
# systems do, so that a replacement is written under a temporary name from the start.
NO_TMPFILE_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

static int opening(const char *symbol, int dir, const char *name, int flags, va_list ap) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const mode_t mode = flags & O_CREAT ? va_arg(ap, mode_t) : 0;
    return ((int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, symbol))(dir, name, flags, mode);
}
""" + OPENAT_WRAPPERS


def without_unnamed_files(d):
    """The command prefix of a saving child whose unnamed temporary files are refused (see NO_TMPFILE_SHIM)."""
    return preloaded(d, "no_tmpfile", NO_TMPFILE_SHIM)


# Preloaded into a saving child: a file system that cannot reserve blocks at all (some FUSE ones, NFS before
# version 4.2), whose fallocate fails with EOPNOTSUPP.
NO_FALLOCATE_SHIM = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>

int fallocate(int fd, int mode, off_t at, off_t len) {
    errno = EOPNOTSUPP;
    return -1;
}

int fallocate64(int fd, int mode, off64_t at, off64_t len) {
    errno = EOPNOTSUPP;
    return -1;
}
"""


def traced(d, *options):
    """The command prefix of a child run under strace with `options` (its output in a file next to `d`); the test
    skips where strace is missing or cannot trace."""
    strace = tool("strace")
    if strace is None:
        pytest.skip("needs strace")
    probe = subprocess.run([strace, "-qq", "-o", str(d.parent / "probe"), "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("strace cannot trace here: " + probe.stderr.strip())
    return (strace, "-f", "-qq", "-o", str(d.parent / "trace"), *options)


# ---------------------------------------------------------------------------
# The table: one row per kind of target


@dataclass
class Case:
    path: object
    expect: dict  # the directory's entries after the save
    error: Optional[tuple] = None
    child: tuple = ()  # command prefix to save from a child process
    reader: Optional[subprocess.Popen] = None  # a process reading a FIFO; it must receive the data
    cleanup: Optional[Callable[[], None]] = None


def missing(d, w):
    return Case(d / "new", {"new": file(w.data, new_mode())})


def private_file(d, w):
    make(d / "f", mode=0o600)
    return Case(d / "f", {"f": file(w.data, 0o600)})


def private_file_without_capabilities(d, w):
    """Replaced by a caller that may not link a descriptor by itself: the name comes through /proc."""
    can_drop_dac()
    make(d / "f", mode=0o600)
    return Case(d / "f", {"f": file(w.data, 0o600)}, child=tuple(DROP_DAC))


# A file capability (CAP_NET_BIND_SERVICE, permitted and effective), as the value of security.capability holds it.
NET_BIND_CAPABILITY = struct.pack("<5I", 0x02000001, 1 << 10, 0, 0, 0)


def private_file_whose_descriptor_cannot_be_linked(d, w):
    """Replaced where linking a descriptor by itself is refused, as it is to callers without the capability to
    search any directory before Linux 6.10 (strace fails that linkat): the name comes through /proc."""
    make(d / "f", mode=0o600)
    refused = traced(d, "-e", "trace=linkat", "-e", "inject=linkat:error=ENOENT:when=1")
    return Case(d / "f", {"f": file(w.data, 0o600)}, child=refused)


def set_id_file_saved_without_fsetid(d, w):
    """Replaced by a saver whose writes clear set-ID bits and a file capability from the replacement: they are
    given back once the writes are done."""
    can_drop(DROP_FSETID, CAP_FSETID, "keep set-ID bits through writes")
    f = make(d / "f", mode=0o6755)
    set_attributes(f, {"security.capability": NET_BIND_CAPABILITY})

    def capability_kept():
        assert os.getxattr(f, "security.capability") == NET_BIND_CAPABILITY

    return Case(f, {"f": file(w.data, 0o6755)}, child=tuple(DROP_FSETID), cleanup=capability_kept)


def file_of_another_owner(d):
    """The file f of `d`, of mode 0o640, owned by another user and group."""
    need_root()
    f = make(d / "f", mode=0o640)
    try:
        os.chown(f, OTHER, OTHER)
    except OSError as e:  # a user namespace that maps no such id
        pytest.skip(f"cannot give a file to user {OTHER}: {e}")
    return f


def other_owner(d, w):
    return Case(file_of_another_owner(d), {"f": file(w.data, 0o640, uid=OTHER, gid=OTHER)})


def other_owner_saved_by_one_that_may_not_give_files_away(d, w):
    """A replacement cannot take the owner: the file is written in place instead, and the replacement, named from
    the start where unnamed files are refused, is removed."""
    case = other_owner(d, w)
    can_drop(DROP_CHOWN, CAP_CHOWN, "give files away")
    case.child = (*DROP_CHOWN, *without_unnamed_files(d))
    return case


def hard_linked(d, w):
    os.link(make(d / "a"), d / "b")
    return Case(d / "a", {"a": file(w.data, 0o644, nlink=2), "b": file(w.data, 0o644, nlink=2)})


def hard_linked_longer_than_the_new_content(d, w):
    """Written in place over a longer content: cut to the new length, with no old tail behind it."""
    os.link(make(d / "a", b"A" * 100_000), d / "b")
    return Case(d / "a", {"a": file(w.data, 0o644, nlink=2), "b": file(w.data, 0o644, nlink=2)})


def symlink(d, w):
    make(d / "real", mode=0o600)
    os.symlink("real", d / "link")
    return Case(d / "link", {"link": ("link", "real"), "real": file(w.data, 0o600)})


def symlink_chain_to_subdir(d, w):
    (d / "sub").mkdir()
    make(d / "sub" / "real", mode=0o640)
    os.symlink("sub/hop", d / "link")
    os.symlink("../sub/real", d / "sub" / "hop")
    return Case(d / "link", {"link": ("link", "sub/hop"), "sub": ("dir", oct(0o750), ME, ["hop", "real"])})


def dangling_symlink(d, w):
    os.symlink("made", d / "link")
    return Case(d / "link", {"link": ("link", "made"), "made": file(w.data, new_mode())})


def fifo_with_reader(d, w):
    os.mkfifo(d / "fifo", 0o640)
    os.chmod(d / "fifo", 0o640)
    reader = subprocess.Popen(["cat", str(d / "fifo")], stdout=subprocess.PIPE)
    return Case(d / "fifo", {"fifo": ("fifo", oct(0o640), ME, 1)}, reader=reader)


def null_device(d, w):
    make_node(d / "null", 3, 0o620)
    return Case(d / "null", {"null": ("chr", oct(0o620), ME, 1, 3)})


def full_device(d, w):
    make_node(d / "full", 7, 0o620)
    return Case(d / "full", {"full": ("chr", oct(0o620), ME, 1, 7)}, error=write_failed(w, NO_SPACE))


def bind_mounted_file(d, w):
    need_mount()
    make(d / "src", mode=0o640)
    make(d / "f", b"under")
    mounted = subprocess.run(["mount", "--bind", str(d / "src"), str(d / "f")], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("cannot bind-mount a file: " + mounted.stderr.strip())

    def unmount():
        subprocess.run(["umount", str(d / "f")], check=True)
        assert (d / "f").read_bytes() == b"under"

    return Case(d / "f", {"f": file(w.data, 0o640), "src": file(w.data, 0o640)}, cleanup=unmount)


def overlay_on(d, fill_lower, upper_after):
    """Mounts on `d` an overlay whose lower layer `fill_lower(lower)` fills (index off: copying a file up breaks
    its hard links in the lower layer); the cleanup it returns unmounts it and checks that the lower layer was
    never written and that the upper one holds `upper_after(upper)`."""
    need_mount()
    lower, upper, work = (d.parent / name for name in ("lower", "upper", "work"))
    for layer in (lower, upper, work):
        layer.mkdir()
    fill_lower(lower)
    before = listing(lower)
    mounted = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                              f"lowerdir={lower},upperdir={upper},workdir={work},index=off", str(d)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount an overlay: " + mounted.stderr.strip())

    def unmount():
        subprocess.run(["umount", str(d)], check=True)
        assert listing(lower) == before
        assert listing(upper) == upper_after(upper)

    return unmount


def overlay_lower_hard_link(d, w):
    """Through an overlay mounted on `d`, a file hard-linked in its lower layer: opening it for writing copies it
    up to the upper layer (with a new inode, breaking the lower link, as for any write through the overlay), and
    the save writes that copy in place at once; the lower layer is never written."""
    unmount = overlay_on(d, lambda lower: hard_linked_pair(lower, OLD), lambda upper: {"a": file(w.data, 0o644)})
    return Case(d / "a", {"a": file(w.data, 0o644), "b": file(OLD, 0o644, nlink=2)}, cleanup=unmount)


def overlay_lower_hard_link_copied_up_after_the_check(d, w):
    """The same file, which another process opens for writing, and so copies up, right after the save checked
    it: it is still the file the path named, and the save writes it."""
    unmount = overlay_on(d, lambda lower: hard_linked_pair(lower, OLD), lambda upper: {"a": file(w.data, 0o644)})
    return Case(d / "a", {"a": file(w.data, 0o644), "b": file(OLD, 0o644, nlink=2)}, child=after_check(d, "a"),
                cleanup=unmount)


LOOKALIKE = b"vic content"  # as long as OLD


def overlay_lower_hard_link_swapped_for_a_lookalike_after_the_check(d, w):
    """The same file, over which another process renames, right after the save checked it, a file like it in
    every attribute (size, mode, owner, two links) but another one: the save refuses to write that file."""
    def fill(lower):
        hard_linked_pair(lower, OLD)
        os.link(make(lower / "victim", LOOKALIKE), lower / "victim2")

    def upper_after(upper):
        # The renamed file, copied up; the name it left is hidden by a whiteout.
        return {"a": file(LOOKALIKE, 0o644), "victim2": describe(upper / "victim2")}

    unmount = overlay_on(d, fill, upper_after)
    return Case(d / "a", {"a": file(LOOKALIKE, 0o644), "b": file(OLD, 0o644, nlink=2),
                          "victim": file(LOOKALIKE, 0o644, nlink=2)},
                error=AGAIN, child=after_check(d, "a", swap_from="victim2"), cleanup=unmount)


def unread_fifo(path):
    """A FIFO that no process reads."""
    os.mkfifo(path)
    os.chmod(path, 0o640)
    return path


def hard_link_swapped_for(d, make_swapped):
    """A file with two links, written in place, over which another process renames what `make_swapped(path)` makes
    right after the save checked it: the save refuses at once, and the file's other name keeps its content."""
    hard_linked_pair(d, OLD)
    swapped = describe(make_swapped(d / "swapped"))
    return Case(d / "a", {"a": swapped, "b": file(OLD, 0o644)}, error=AGAIN,
                child=after_check(d, "a", swap_from="swapped"))


def hard_link_swapped_for_a_fifo_after_the_check(d, w):
    """A FIFO without a reader: the save does not wait for one."""
    return hard_link_swapped_for(d, unread_fifo)


def hard_link_swapped_for_a_device_after_the_check(d, w):
    return hard_link_swapped_for(d, lambda path: make_node(path, 3, 0o620))


def swapped_for_a_fifo_with_a_process_waiting(d, swapped_for, opener):
    """The case `swapped_for(d, make_swapped)` where what is swapped in is a FIFO on which the process `opener` (a
    command, given the FIFO's path) is already blocked opening it: the save must never open that FIFO, so the
    process is still waiting afterwards (woken, a reader would read an empty file, a writer write to no one)."""
    waiting = None

    def fifo_with_a_process_waiting(path):
        nonlocal waiting
        waiting = subprocess.Popen([*opener, str(unread_fifo(path))], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL)
        if not held_opening_a_fifo(waiting):
            waiting.kill()
            waiting.wait()
            pytest.fail(f"{opener[0]} did not block opening the FIFO")
        return path

    case = swapped_for(d, fifo_with_a_process_waiting)

    def still_waiting():
        try:
            assert held_opening_a_fifo(waiting), "the save opened the FIFO put in the file's place"
        finally:
            waiting.kill()
            waiting.wait()

    case.cleanup = still_waiting
    return case


READER, WRITER = ["cat"], ["tee"]  # a writer with nothing to write, its input being /dev/null


def hard_link_swapped_for_a_fifo_with_a_reader_waiting_after_the_check(d, w):
    """A FIFO on which a reader is already blocked opening it: the save refuses without ever opening that FIFO, so
    the reader is still waiting afterwards (woken, it would have read an empty file)."""
    return swapped_for_a_fifo_with_a_process_waiting(d, hard_link_swapped_for, READER)


def one_link_file_swapped_for(d, make_swapped):
    """Only saved without /proc: a file with one link, which the save would replace, over which another process
    renames what `make_swapped(path)` makes right after the save checked it.  The save compares the entry with the
    checked file before it opens the entry to read the file's attributes, finds it changed and resolves the path
    again, which now names another file: it refuses at once, opening nothing, and what was swapped in stays."""
    make(d / "a")
    swapped = describe(make_swapped(d / "swapped"))
    return Case(d / "a", {"a": swapped}, error=AGAIN, child=after_check(d, "a", swap_from="swapped"))


def one_link_file_swapped_for_a_fifo_with_a_reader_waiting_after_the_check(d, w):
    """A reader blocked opening the FIFO would be woken by the opening for writing in place."""
    return swapped_for_a_fifo_with_a_process_waiting(d, one_link_file_swapped_for, READER)


def one_link_file_swapped_for_a_fifo_with_a_writer_waiting_after_the_check(d, w):
    """A writer blocked opening the FIFO would be woken by the opening that reads the attributes."""
    return swapped_for_a_fifo_with_a_process_waiting(d, one_link_file_swapped_for, WRITER)


def overlay_lower_hard_link_swapped_for_a_fifo_after_the_check(d, w):
    """On an overlay, a file hard-linked in its lower layer, and a FIFO of that layer without a reader."""
    fifo = ("fifo", oct(0o640), ME, 1)

    def upper_after(upper):
        # The renamed FIFO, copied up; the name it left is hidden by a whiteout.
        return {"a": fifo, "swapped": describe(upper / "swapped")}

    unmount = overlay_on(d, lambda lower: (hard_linked_pair(lower, OLD), unread_fifo(lower / "swapped")), upper_after)
    return Case(d / "a", {"a": fifo, "b": file(OLD, 0o644, nlink=2)}, error=AGAIN,
                child=after_check(d, "a", swap_from="swapped"), cleanup=unmount)


def without_proc(restricted=False):
    """The command prefix of a saving child that cannot open files through /proc/self/fd: in a mount namespace of its
    own, an empty tmpfs is mounted over that folder, so /proc is as good as missing (ENOENT); `restricted`, the
    tmpfs has mode 0 and the child may not override permissions, so /proc refuses (EACCES)."""
    need_unshare()
    if restricted:
        can_drop_dac()
    hide = f'{shlex.quote(tool("mount"))} -t tmpfs -o mode=000 none /proc/$$/fd && exec "$@"'
    prefix = (tool("unshare"), "--mount", "--propagation", "private", "sh", "-c", hide, "sh",
              *(DROP_DAC if restricted else ()))
    probe = subprocess.run([*prefix, "sh", "-c", "! test -e /proc/self/fd/0"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("cannot hide /proc/self/fd in a mount namespace: " + probe.stderr.strip())
    return prefix


def saved_without_proc(row, restricted=False):
    """The row `row`, saved from a child without /proc (see `without_proc`): the file is opened through its entry
    and compared, and an opening that would wait is refused instead."""
    def hidden(d, w):
        prefix = without_proc(restricted)
        case = row(d, w)
        case.child = (*prefix, *case.child)
        return case

    hidden.__name__ = row.__name__ + ("_under_restricted_proc" if restricted else "_without_proc")
    return hidden


def fifo_without_a_reader(d, w):
    """Only saved without /proc: the save, which cannot wait on the checked FIFO alone, refuses at once instead of
    waiting for a reader (through /proc it waits, as `open` does)."""
    unread_fifo(d / "fifo")
    return Case(d / "fifo", {"fifo": ("fifo", oct(0o640), ME, 1)}, error=AGAIN)


def directory(d, w):
    (d / "sub").mkdir()
    return Case(d / "sub", {"sub": ("dir", oct(0o750), ME, [])}, error=IS_DIR)


def missing_directory(d, w):
    return Case(d / "nope" / "x", {}, error=NO_DIR)


def file_in_read_only_directory(d, w):
    can_drop_dac()
    make(d / "f")
    os.chmod(d, 0o555)
    return Case(d / "f", {"f": file(w.data, 0o644)}, child=tuple(DROP_DAC))


def read_only_file(d, w):
    can_drop_dac()
    make(d / "f", mode=0o444)
    return Case(d / "f", {"f": file(OLD, 0o444)}, error=DENIED, child=tuple(DROP_DAC))


ROWS = [missing, private_file, private_file_without_capabilities, private_file_whose_descriptor_cannot_be_linked,
        set_id_file_saved_without_fsetid, other_owner, other_owner_saved_by_one_that_may_not_give_files_away,
        hard_linked, hard_linked_longer_than_the_new_content, symlink, symlink_chain_to_subdir, dangling_symlink,
        fifo_with_reader, null_device, full_device, bind_mounted_file, overlay_lower_hard_link,
        overlay_lower_hard_link_copied_up_after_the_check, overlay_lower_hard_link_swapped_for_a_lookalike_after_the_check,
        hard_link_swapped_for_a_fifo_after_the_check, hard_link_swapped_for_a_device_after_the_check,
        hard_link_swapped_for_a_fifo_with_a_reader_waiting_after_the_check,
        overlay_lower_hard_link_swapped_for_a_fifo_after_the_check,
        directory, missing_directory, file_in_read_only_directory, read_only_file,
        saved_without_proc(hard_linked), saved_without_proc(hard_linked, restricted=True),
        saved_without_proc(hard_link_swapped_for_a_fifo_after_the_check),
        saved_without_proc(hard_link_swapped_for_a_fifo_with_a_reader_waiting_after_the_check),
        saved_without_proc(one_link_file_swapped_for_a_fifo_with_a_reader_waiting_after_the_check),
        saved_without_proc(one_link_file_swapped_for_a_fifo_with_a_writer_waiting_after_the_check),
        saved_without_proc(overlay_lower_hard_link),
        saved_without_proc(overlay_lower_hard_link_swapped_for_a_lookalike_after_the_check),
        saved_without_proc(fifo_without_a_reader), saved_without_proc(fifo_without_a_reader, restricted=True)]


@pytest.mark.parametrize("row", ROWS, ids=[r.__name__ for r in ROWS])
def test_save_to_each_kind_of_target(writer, row, tmp_path, umask):
    d = tmp_path / "d"
    d.mkdir()
    case = row(d, writer)
    try:
        try:
            got = writer.outcome(case.path, case.child)
        finally:
            os.chmod(d, 0o755)
            received = None
            if case.reader:
                try:
                    received = case.reader.communicate(timeout=10)[0]
                finally:
                    case.reader.kill()
        assert got == case.error
        assert listing(d) == case.expect
        if case.reader:
            assert received == writer.data
        if row is symlink_chain_to_subdir:
            assert describe(d / "sub" / "real") == file(writer.data, 0o640)
            assert describe(d / "sub" / "hop") == ("link", "../sub/real")
    finally:
        if case.cleanup:
            case.cleanup()


# ---------------------------------------------------------------------------
# A FIFO target is written as the bytes come

# A child that loads the object and saves it once.
SAVING_CHILD = """
import tessellan as ts
ts.{cls}.from_postcard({source!r}).{method}({path!r})
"""


def held_opening_a_fifo(child, deadline=10):
    """Waits until `child` is held opening a FIFO for want of a process at its other end (the kernel's name of that
    wait), for at most `deadline` seconds; false when the child ended first."""
    end = time.monotonic() + deadline
    while time.monotonic() < end and child.poll() is None:
        with contextlib.suppress(OSError), open(f"/proc/{child.pid}/wchan") as f:
            if f.read() == "wait_for_partner":
                return True
        time.sleep(0.01)
    return child.poll() is None


@pytest.mark.parametrize("reader", ["open before the save", "coming after the save began"])
def test_fifo_is_written_as_its_reader_reads(big, reader, tmp_path):
    """A FIFO, which holds far less than the file, is written as its reader takes the bytes: the save waits for a
    reader that comes after it began, and for room while the reader lags behind."""
    path = tmp_path / "fifo"
    os.mkfifo(path)
    early = os.open(path, os.O_RDONLY | os.O_NONBLOCK) if reader == "open before the save" else -1
    code = SAVING_CHILD.format(cls=big.cls, method=big.method, source=str(big.source), path=str(path))
    saver = subprocess.Popen([sys.executable, "-c", code], stderr=subprocess.PIPE, text=True)
    # A save that stops without ending leaves the reader at the end of what it wrote.
    timer = threading.Timer(CHILD_TIMEOUT, saver.kill)
    timer.start()
    try:
        if early < 0:
            assert held_opening_a_fifo(saver), saver.communicate()[1]
            fd = os.open(path, os.O_RDONLY)
        else:
            fd = early
            select.select([fd], [], [], CHILD_TIMEOUT)
            time.sleep(0.2)  # the FIFO fills up: the save must wait for room
            os.set_blocking(fd, True)
        with open(fd, "rb") as f:
            received = f.read()
        assert saver.wait() == 0, saver.stderr.read()
    finally:
        timer.cancel()
        saver.kill()
        saver.wait()
        saver.stderr.close()
    assert received == big.data


# Holds a read lease on the file argv[1] until the lease is broken (SIGIO), then gives it up a little later.
LEASE_HOLDER = """
import fcntl, os, signal, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGIO])
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
print("leased", flush=True)
signal.sigwait([signal.SIGIO])
time.sleep(0.2)  # a save that does not wait for the lease has failed by then
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
"""


@pytest.mark.parametrize("proc", ["through /proc", "without /proc"])
def test_save_in_place_waits_for_a_lease_to_be_given_up(writer, proc, tmp_path):
    """A file written in place on which another process holds a read lease: the save waits, as `open` does, for
    that process, told that the file is wanted, to give the lease up, then writes the file.  Without /proc, where
    it could only wait on the entry before confirming it, it is refused at once instead (the holder is told all
    the same)."""
    prefix = without_proc() if proc == "without /proc" else ()
    hard_linked_pair(tmp_path, OLD)
    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, str(tmp_path / "a")], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        leased = holder.stdout.readline()
        if not leased:  # it ended first
            holder.wait(timeout=CHILD_TIMEOUT)
            check_exit(holder, holder.stderr.read())
        assert leased == "leased\n"
        assert writer.outcome(tmp_path / "a", prefix) == (AGAIN if prefix else None)
        holder.wait(timeout=CHILD_TIMEOUT)
        check_exit(holder, holder.stderr.read())
    finally:
        holder.kill()
        holder.wait()
        holder.stdout.close()
        holder.stderr.close()
    assert (tmp_path / "b").read_bytes() == (OLD if prefix else writer.data)


# ---------------------------------------------------------------------------
# Failed saves keep the old file and leave nothing behind


@contextlib.contextmanager
def full_tmpfs(tmp_path, make_files):
    """A 64 KiB tmpfs in `tmp_path`, holding what `make_files(mnt)` makes and then filled up."""
    need_mount()
    mnt = tmp_path / "mnt"
    mnt.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", str(mnt)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs: " + mounted.stderr.strip())
    try:
        make_files(mnt)
        with open(mnt / "filler", "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        yield mnt
    finally:
        subprocess.run(["umount", str(mnt)], check=True)


def outcomes_under_size_limit(w, limit, paths, prefix=()):
    """What saves to each of `paths` give in a child whose file size limit is `limit` bytes, started through the
    command `prefix` when given."""
    code = f"""
        import resource, signal, tessellan as ts
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        obj = ts.{w.cls}.from_postcard({str(w.source)!r})
        resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        for path in {[str(p) for p in paths]!r}:
            try:
                obj.{w.method}(path)
                print(None)
            except Exception as e:
                print((type(e).__name__, *e.args))
    """
    return [ast.literal_eval(line) for line in python_output(textwrap.dedent(code), prefix).splitlines()]


TOO_LARGE = "File too large (os error 27)"


def test_full_file_system_keeps_the_old_file(writer, tmp_path):
    with full_tmpfs(tmp_path, lambda mnt: make(mnt / "f", mode=0o600)) as mnt:
        before = listing(mnt)
        assert writer.outcome(mnt / "f") == write_failed(writer, NO_SPACE)
        assert writer.outcome(mnt / "new") == write_failed(writer, NO_SPACE)
        assert listing(mnt) == before


@pytest.mark.parametrize("temporary", ["unnamed", "named, unnamed files refused"])
def test_file_size_limit_keeps_the_old_file(writer, temporary, tmp_path):
    """The replacement is dropped: an unnamed one goes with its descriptor, a named one is removed."""
    d = tmp_path / "d"
    d.mkdir()
    prefix = without_unnamed_files(d) if temporary.startswith("named") else ()
    make(d / "f", mode=0o600)
    before = listing(d)
    expect = write_failed(writer, TOO_LARGE)
    assert outcomes_under_size_limit(writer, 1, [d / "f", d / "new"], prefix) == [expect, expect]
    assert listing(d) == before


def hard_linked_pair(d, content):
    os.link(make(d / "a", content), d / "b")


@pytest.mark.parametrize("limit", ["size limit", "size limit below the old size", "full file system",
                                   "full file system that cannot reserve blocks"])
def test_failed_save_in_place_keeps_the_old_file(big, limit, tmp_path):
    """A hard-linked file is written in place: what does not fit fails before the old content changes.  Where the
    file system cannot reserve blocks, zeros after the old end take the space first, and go again."""
    if limit.startswith("full file system"):
        with full_tmpfs(tmp_path, lambda mnt: hard_linked_pair(mnt, OLD * 10)) as mnt:
            prefix = preloaded(mnt, "no_fallocate", NO_FALLOCATE_SHIM) if limit.endswith("blocks") else ()
            before = listing(mnt)
            assert big.outcome(mnt / "a", prefix) == write_failed(big, NO_SPACE)
            assert listing(mnt) == before
        return
    # The limit lets the first 4 KiB through: a save that starts to overwrite would tear the file.
    old = os.urandom(2 * len(big.data)) if limit == "size limit below the old size" else OLD * 10
    hard_linked_pair(tmp_path, old)
    before = listing(tmp_path)
    assert outcomes_under_size_limit(big, 4096, [tmp_path / "a"]) == [write_failed(big, TOO_LARGE)]
    assert listing(tmp_path) == before


MOVERS = {
    "renamed": """
        while time.monotonic() < end:
            os.rename(a, b)
            os.rename(b, a)
    """,
    "removed": """
        while time.monotonic() < end:
            shutil.rmtree(a, ignore_errors=True)
            os.makedirs(a, exist_ok=True)
    """,
}


@pytest.mark.parametrize("mover", MOVERS)
def test_directory_moved_during_saves_leaves_no_temporary_file(writer, mover, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    code = f"import os, shutil, time\na, b = {str(a)!r}, {str(b)!r}\nend = time.monotonic() + 1.5\n"
    child = subprocess.Popen([sys.executable, "-c", code + textwrap.dedent(MOVERS[mover])], stderr=subprocess.PIPE,
                             text=True)
    outcomes = {}
    try:
        while child.poll() is None:
            got = writer.outcome(a / "f")
            outcomes[got] = outcomes.get(got, 0) + 1
    finally:
        err = child.communicate(timeout=30)[1]
    check_exit(child, err)
    assert outcomes.get(None, 0) > 0, outcomes
    assert set(outcomes) <= {None, NO_DIR}, outcomes
    left = {p.relative_to(tmp_path).as_posix(): p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
    assert set(left) <= {"a/f", "b/f"} and all(v == writer.data for v in left.values()), left


# ---------------------------------------------------------------------------
# Killed saves: the old file or the new one, and nothing else

# The saving child runs under strace, which kills it with SIGKILL on entering the given system call.

# (system call, which call of it): before the writes (the replacement takes the target's mode), at the first
# write, during the writes (the third write; the second megabyte), once everything is written (before the
# sync), before the replacement is named, after the rename (before the directory's sync), and no kill.
KILLS = [("fchmod", 1), ("write", 1), ("write", 3), ("sync_file_range", 1), ("fdatasync", 1), ("linkat", 1),
         ("fsync", 1), (None, 0)]
# The calls that every save makes: its replacement takes the mode, is written, synced, named and renamed.  The
# JSON file is written in one call, the postcard files in many.
REACHED = {"fchmod", "write", "fdatasync", "linkat", "fsync"}


def killed_save(w, path, call, nth, prefix=()):
    """Saves `w` to `path` in a child that strace kills on entering the `nth` call of `call` (None: no kill),
    started through the command `prefix` under strace; whether it was killed."""
    code = SAVING_CHILD.format(cls=w.cls, method=w.method, source=str(w.source), path=str(path))
    inject = ["-e", f"trace={call}", "-e", f"inject={call}:signal=KILL:when={nth}"] if call else []
    ran = subprocess.run([*traced(path.parent, *inject), *prefix, sys.executable, "-c", code], capture_output=True,
                         text=True)
    killed = ran.returncode in (-9, 128 + 9)
    assert killed or ran.returncode == 0, ran.stderr
    return killed


@pytest.mark.parametrize("call, nth", KILLS, ids=[f"{c}-{n}" if c else "none" for c, n in KILLS])
def test_killed_save_leaves_the_old_or_the_new_file(big, call, nth, tmp_path):
    old = b"A" * 4096
    d = tmp_path / "d"
    d.mkdir()
    make(d / "f", old)
    killed = killed_save(big, d / "f", call, nth)
    if call in REACHED and (nth == 1 or big.kind == "postcard"):
        assert killed
    # Killed before the rename: the old file; after it, or not killed: the new one.  Nothing else.
    renamed = not killed or call == "fsync"
    assert listing(d) == {"f": file(big.data if renamed else old, 0o644)}


def test_killed_save_under_a_temporary_name_leaves_it_private(writer, tmp_path, umask):
    """Where unnamed files are refused, the replacement has its temporary name from the start, and a save killed
    before the replacement takes the file's mode leaves it behind: readable by its owner alone until then, whatever
    the umask, so that no other user's process can open it and read what the save goes on to write."""
    d = tmp_path / "d"
    d.mkdir()
    make(d / "f")
    assert killed_save(writer, d / "f", "fchmod", 1, without_unnamed_files(d))
    left = listing(d)
    assert left.pop("f") == file(OLD, 0o644)
    assert [entry[:2] for entry in left.values()] == [("file", oct(0o600))], left


def test_killed_save_in_place_before_its_writes_keeps_the_old_file(big, tmp_path):
    """A hard-linked file is written in place, its new length reserved first: a save killed at its first write
    over the old content finds the old file byte for byte, not lengthened (by zeros) to the new size."""
    old = b"A" * 4096  # shorter than the new content
    d = tmp_path / "d"
    d.mkdir()
    hard_linked_pair(d, old)
    assert killed_save(big, d / "a", "pwrite64", 1)
    assert listing(d) == {"a": file(old, 0o644, nlink=2), "b": file(old, 0o644, nlink=2)}


@pytest.mark.parametrize("target", ["hard-linked file", "file, unnamed files refused"])
def test_save_reports_a_failed_close(writer, target, tmp_path):
    """Where the file system reports a failed write only when the file is closed (as NFS can), the save fails,
    though what it wrote and synced is there: written in place, or renamed over the file.  strace fails each
    closing of the file with EIO; it knows a descriptor by the path /proc gives it, which an unnamed
    replacement never takes."""
    d = tmp_path / "d"
    d.mkdir()
    if target == "hard-linked file":
        hard_linked_pair(d, OLD)
        expect, unnamed = {"a": file(writer.data, 0o644, nlink=2), "b": file(writer.data, 0o644, nlink=2)}, ()
    else:
        make(d / "a")
        expect, unnamed = {"a": file(writer.data, 0o644)}, without_unnamed_files(d)
    strace = traced(d, "-P", os.path.realpath(d / "a"), "-e", "trace=close", "-e", "inject=close:error=EIO")
    assert writer.outcome(d / "a", (*strace, *unnamed)) == write_failed(writer, "Input/output error (os error 5)")
    assert listing(d) == expect


# ---------------------------------------------------------------------------
# A power cut after a save: the new file, on file systems that need the syncs


@pytest.fixture(params=[("xfs", "defaults", 320), ("ext4", "noauto_da_alloc", 32)],
                ids=["xfs", "ext4-noauto_da_alloc"])
def loop_device(request, tmp_path):
    """A new file system on a sparse image in `tmp_path`, attached to a free loop device, to be mounted in a mount
    namespace of a child's own: the device, the file system's type and the options to mount it with."""
    fstype, options, mib = request.param
    need_unshare()
    mkfs = tool("mkfs." + fstype)
    if mkfs is None:
        pytest.skip(f"needs mkfs.{fstype} (Debian package {'xfsprogs' if fstype == 'xfs' else 'e2fsprogs'})")
    if tool("losetup") is None:
        pytest.skip("needs losetup (Debian package mount)")
    image = tmp_path / "image"
    with open(image, "wb") as f:
        f.truncate(mib << 20)
    attached = subprocess.run([tool("losetup"), "--find", "--show", str(image)], capture_output=True, text=True)
    if attached.returncode != 0:
        pytest.skip("no loop device: " + attached.stderr.strip())
    dev = attached.stdout.strip()
    try:
        made = subprocess.run([mkfs, "-q", "-f" if fstype == "xfs" else "-F", dev], capture_output=True, text=True)
        if made.returncode != 0:
            pytest.skip(f"mkfs.{fstype} failed: " + made.stderr.strip())
        yield dev, fstype, options
    finally:
        subprocess.run([tool("losetup"), "--detach", dev], capture_output=True)


# Run by the saving child in a mount namespace of its own, after the names the test sets: mounts the device DEV at
# MNT, makes the TARGET to save to, "f" (a durable file of one link, a durable one hard-linked as "g", no file, or
# a durable file in a directory "locked" that the saver, without the capability to override permissions, may
# write but not read while it saves), saves to it (METHOD of the object of class CLS loaded from SOURCE), cuts the
# power, right away or once another program synced a file of its own (SYNC_FIRST), and mounts the device again.
# It prints what the file's names then hold (their bytes, or the error reading them), or why the test cannot run
# here.
POWER_CUT = """
    import fcntl, os, struct, subprocess, sys
    import tessellan as ts

    FS_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
    FSOP_GOING_FLAGS_NOLOGFLUSH = 2

    def skip(reason):
        print(("skip", reason))
        sys.exit()

    def mount():
        done = subprocess.run([MOUNT, "-t", FSTYPE, "-o", OPTIONS, DEV, MNT], capture_output=True, text=True)
        if done.returncode != 0:
            skip(f"cannot mount {FSTYPE}: " + done.stderr.strip())

    def durable(path):
        # Syncs a file and its directory.
        for p, flags in ((path, os.O_RDONLY), (os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)):
            fd = os.open(p, flags)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)

    def held(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError as e:
            return f"{type(e).__name__}: {e}"

    mount()
    locked = TARGET.endswith("may not read")
    d = os.path.join(MNT, "locked") if locked else MNT
    if locked:
        os.mkdir(d)
        durable(d)
    f, g, other = os.path.join(d, "f"), os.path.join(d, "g"), os.path.join(MNT, "other")
    names = [f]
    if TARGET != "new file":
        with open(f, "wb") as out:
            out.write(b"A" * 100_000)
        durable(f)
    if TARGET == "hard-linked file":
        os.link(f, g)
        durable(g)
        names.append(g)
    save = getattr(getattr(ts, CLS).from_postcard(SOURCE), METHOD)
    if locked:
        os.chmod(d, 0o300)
    save(f)
    if locked:
        os.chmod(d, 0o755)
    if SYNC_FIRST:
        # Another program syncs a file of its own, which commits the file system's journal.
        with open(other, "wb") as out:
            out.write(b"other")
        durable(other)
    # The power goes: the log is not flushed.
    fd = os.open(MNT, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(fd, FS_IOC_SHUTDOWN, struct.pack("I", FSOP_GOING_FLAGS_NOLOGFLUSH))
    except OSError as e:
        skip(f"cannot shut the file system down: {e}")
    finally:
        os.close(fd)
    subprocess.run([UMOUNT, MNT], check=True)
    mount()
    print(("read", [held(name) for name in names]))
    subprocess.run([UMOUNT, MNT], check=True)
"""


@pytest.mark.parametrize("cut", ["right after the save", "after another program's sync"])
@pytest.mark.parametrize("target", ["file", "hard-linked file", "new file",
                                    "file in a directory the saver may not read"])
def test_save_survives_a_power_cut(writer, loop_device, target, cut, tmp_path):
    """The file holds the new content after the power cut, under each of its names: a replacement is synced and
    so is its new name (through the file system where the saver may not read the directory), a file written in
    place is synced.  Another program's sync commits the journal, and with it the rename, but not the data
    written.  The file system is mounted only in the saving child's own mount namespace: where another process
    creates a mount namespace while it is mounted, the copy it takes of the mount would keep the cut instance
    alive after the unmount, and mounting the device again would find that instance, not what the device holds."""
    dev, fstype, options = loop_device
    mnt = tmp_path / "mnt"
    mnt.mkdir()
    names = dict(MOUNT=tool("mount"), UMOUNT=tool("umount"), DEV=dev, FSTYPE=fstype, OPTIONS=options, MNT=str(mnt),
                 SOURCE=str(writer.source), CLS=writer.cls, METHOD=writer.method, TARGET=target,
                 SYNC_FIRST=cut != "right after the save")
    code = "".join(f"{name} = {value!r}\n" for name, value in names.items()) + textwrap.dedent(POWER_CUT)
    prefix = (tool("unshare"), "--mount", "--propagation", "private")
    if target.endswith("may not read"):
        can_drop_dac()
        prefix = (*DROP_DAC, *prefix)
    outcome = ast.literal_eval(python_output(code, prefix, timeout=CHILD_TIMEOUT))
    if outcome[0] == "skip":
        pytest.skip(outcome[1])
    assert outcome == ("read", [writer.data] * (2 if target == "hard-linked file" else 1))


# ---------------------------------------------------------------------------
# Extended attributes and ACLs of a replaced file

ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NO_ID = 0xFFFFFFFF


def acl(*entries):
    """The value of a system.posix_acl_* attribute holding the (tag, permissions, id) entries."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


def attributes(p):
    """The extended attributes of `p`, those the security modules set left out."""
    return {n: os.getxattr(p, n) for n in os.listxattr(p) if not n.startswith("security.")}


def set_attributes(p, attrs):
    try:
        for name, value in attrs.items():
            os.setxattr(p, name, value)
    except OSError as e:
        pytest.skip(f"cannot set {name}: {e}")


def noted_file_with_acl(d):
    """A user attribute and an ACL: user 1234 may write, the owning group only read (the mask allows writing)."""
    f = make(d / "f", mode=0o600)
    os.chmod(f, 0o2660)
    set_attributes(f, {"user.note": b"kept", "system.posix_acl_access": acl(
        (ACL_USER_OBJ, 6, NO_ID), (ACL_USER, 6, OTHER), (ACL_GROUP_OBJ, 4, NO_ID), (ACL_MASK, 6, NO_ID),
        (ACL_OTHER, 0, NO_ID))})
    return f


def plain_file_in_directory_with_default_acl(d):
    """No ACL of its own, in a directory whose default ACL would give user 1234 access to new files."""
    f = make(d / "f", mode=0o640)
    set_attributes(d, {"system.posix_acl_default": acl(
        (ACL_USER_OBJ, 7, NO_ID), (ACL_USER, 7, OTHER), (ACL_GROUP_OBJ, 5, NO_ID), (ACL_MASK, 7, NO_ID),
        (ACL_OTHER, 0, NO_ID))})
    return f


@pytest.mark.parametrize("proc", ["through /proc", "without /proc"])
@pytest.mark.parametrize("target", [noted_file_with_acl, plain_file_in_directory_with_default_acl,
                                    file_of_another_owner], ids=lambda t: t.__name__)
def test_replaced_file_keeps_its_attributes_and_mode(writer, target, proc, tmp_path):
    """The file is replaced by a new one that takes its attributes, owner and mode; without /proc they are read
    through a descriptor of the checked file."""
    prefix = without_proc() if proc == "without /proc" else ()
    d = tmp_path / "d"
    d.mkdir()
    f = target(d)

    def owner_and_mode():
        st = os.stat(f)
        return st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))

    before, inode, owned = attributes(f), os.stat(f).st_ino, owner_and_mode()
    assert writer.outcome(f, prefix) is None
    assert os.stat(f).st_ino != inode, "written in place, not replaced"
    assert f.read_bytes() == writer.data
    assert attributes(f) == before
    assert owner_and_mode() == owned
    assert os.listdir(d) == ["f"]
