"""Child processes: runs that report why a child failed, the output of a script in a fresh interpreter, and the
hash that the content hash is checked against."""

import shlex
import signal
import subprocess
import sys

# How much of a failed child's standard error and output a report holds: their ends, where the traceback is.
STDERR_TAIL, STDOUT_TAIL = 20_000, 2_000


def _shown(args):
    """The command `args` as a shell would take it, each long argument (a script, say) cut to its first line."""
    def cut(arg):
        first = arg.lstrip("\n").split("\n", 1)[0][:100]
        return arg if len(arg) <= 120 and "\n" not in arg else first + " ..."

    return shlex.join(cut(str(a)) for a in args)


def _streams(e):
    """What the child `e` (an exception with its captured output) wrote: its standard error, whether or not it
    wrote any, then its standard output where it wrote some."""
    def tail(data, n):
        text = data if isinstance(data, str) else (data or b"").decode(errors="replace")
        return ("..." if len(text) > n else "") + text[-n:]

    err, out = tail(e.stderr, STDERR_TAIL), tail(e.output, STDOUT_TAIL)
    shown = "\n--- its standard error ---\n" + (err or ("(nothing)" if e.stderr is not None else "(not captured)"))
    return shown + ("\n--- its standard output ---\n" + out if out else "")


class ChildFailed(subprocess.CalledProcessError):
    """A child that exited with a non-zero status or was killed: the report says how, and holds its standard
    error."""

    def __str__(self):
        if self.returncode < 0:
            try:
                how = "was killed by " + signal.Signals(-self.returncode).name
            except ValueError:
                how = f"was killed by signal {-self.returncode}"
        else:
            how = f"exited with status {self.returncode}"
        return f"the child {how}: {_shown(self.cmd)}{_streams(self)}"


class ChildTimedOut(subprocess.TimeoutExpired):
    """A child killed for running past its time: the report holds what it wrote on its standard error."""

    def __str__(self):
        return f"the child was killed after {self.timeout} s: {_shown(self.cmd)}{_streams(self)}"


def run_child(args, **kwargs):
    """subprocess.run(args, **kwargs), its output captured unless redirected, for a child that must succeed: one
    that exits with a non-zero status, is killed or passes `timeout` raises, with its standard error in the
    report."""
    if "stdout" not in kwargs and "stderr" not in kwargs:
        kwargs.setdefault("capture_output", True)
    elif "stderr" not in kwargs:
        kwargs["stderr"] = subprocess.PIPE
    try:
        done = subprocess.run(args, **kwargs)
    except subprocess.TimeoutExpired as e:
        # What a captured stream held until then; None where it held nothing.
        captured = kwargs.get("capture_output") or kwargs.get("stderr") == subprocess.PIPE
        raise ChildTimedOut(e.cmd, e.timeout, e.output, e.stderr or ("" if captured else None)) from None
    if done.returncode != 0:
        raise ChildFailed(done.returncode, done.args, done.stdout, done.stderr)
    return done


def check_exit(proc, stderr):
    """Raises, with `stderr` in the report, where the ended child `proc` (a Popen) exited with a non-zero status
    or was killed."""
    if proc.returncode != 0:
        raise ChildFailed(proc.returncode, proc.args, None, stderr)


def python_output(code, prefix=(), **kwargs):
    """The standard output of `python -c code` in a fresh interpreter, started through the command `prefix`
    when given; a failure raises, saying why."""
    return run_child([*prefix, sys.executable, "-c", code], text=True, **kwargs).stdout


def siphash13(*feeds):
    """The hashes CPython gives the byte strings `feeds` with PYTHONHASHSEED=0: SipHash-1-3 with a zero key."""
    out = python_output(f"print(*(hash(b) for b in {list(feeds)!r}))", env={"PYTHONHASHSEED": "0"})
    return [int(v) for v in out.split()]
