"""Runs the real vantrel binary the way a person would: as an unprivileged
user, in a home of its own, on a virtual X server of its own.

When the tests run as root, the program runs as VANTREL_TEST_USER (default
"vantrel-test"), because it refuses root; otherwise as the current user.
"""
import atexit
import glob
import os
import secrets
import pwd
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

IS_ROOT = os.geteuid() == 0
# The size of the test X server's screen, "WIDTHxHEIGHT"; the program sizes
# its window from it.
SCREEN_SIZE = os.environ.get("VANTREL_TEST_SCREEN", "1280x1024")
if not re.fullmatch(r"[1-9][0-9]*x[1-9][0-9]*", SCREEN_SIZE):
    raise RuntimeError(f"VANTREL_TEST_SCREEN must read WIDTHxHEIGHT, not {SCREEN_SIZE!r}")
TEST_USER = os.environ.get("VANTREL_TEST_USER", "vantrel-test") if IS_ROOT else None


def _user_ids():
    if not TEST_USER:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        raise RuntimeError(
            f"user {TEST_USER!r} is missing: run the tests through scripts/test.sh, "
            "which creates it, or set VANTREL_TEST_USER") from None
    return entry.pw_uid, entry.pw_gid


def wait_for(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def _die_with_parent():
    # The server must not outlive a test process that dies without cleaning up.
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class XServer:
    """One Xvfb per test process, on a display number it could really take
    (the server says so through -displayfd), admitting only clients that hold
    its cookie."""

    _instance = None

    @classmethod
    def shared(cls):
        if cls._instance is None:
            cls._instance = cls()
            atexit.register(cls._instance.stop)
        return cls._instance

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-xvfb-")
        cookie = secrets.token_hex(16)
        server_auth = os.path.join(self.dir, "server")
        # Empty files first: xauth complains about a missing one even with -q.
        open(server_auth, "w").close()
        subprocess.run(["xauth", "-q", "-f", server_auth, "add", ":0", ".", cookie], check=True)
        # A display number of our own far from the low ones: a server that is
        # just shutting down elsewhere can still unlink the socket of a number
        # that was handed out again at once.
        for _ in range(30):
            number = self._start(random.randint(2000, 60000), server_auth)
            if number:
                break
        else:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        self.client_auth = os.path.join(self.dir, "client")
        open(self.client_auth, "w").close()
        subprocess.run(["xauth", "-q", "-f", self.client_auth, "add", self.display, ".", cookie],
                       check=True)

    def _start(self, display, server_auth):
        """The display number once the server is ready; None when it is taken."""
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", f":{display}", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_SIZE}x24",
             "-nolisten", "tcp", "-auth", server_auth],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if number.endswith(b"\n"):
            return number.decode().strip()
        self.process.wait(10)
        return None

    def env(self):
        return {"DISPLAY": self.display, "XAUTHORITY": self.client_auth}

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def xdotool(*args):
    env = dict(os.environ, **XServer.shared().env())
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env, timeout=10)


def _tmpfs_or_none():
    shm = "/dev/shm"
    return shm if os.path.isdir(shm) and os.access(shm, os.W_OK | os.X_OK) else None


def ftok(path, project=ord("Q")):
    info = os.stat(path)
    return (project << 24) | ((info.st_dev & 0xFF) << 16) | (info.st_ino & 0xFFFF)


# A frame of ours in a sanitizer report: a source file of this tree (absolute,
# or relative to the build directory as ccache's base directory leaves it), or
# one of our namespaces when the frame has no file.
_OUR_FRAME = re.compile(r"(%s/|\.\./(core|clients|svc|flasher|tools|platform|tests|bench)/|\.\./main\.cpp:"
                        r"| in (core|clients|svc|sim|devlib|macxutil|devicecontroller|platform)::)"
                        % re.escape(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))


def sanitizer_faults(report):
    """The blocks of a sanitizer report that fail a test: every error, and
    every leak that shows one of our frames."""
    # An error report is whole from its first line: its stacks and notes
    # follow in blocks of their own.
    error = report.find("ERROR: AddressSanitizer")
    if error >= 0:
        return [report[report.rfind("\n", 0, error) + 1:]]
    faults = []
    for block in re.split(r"\n\s*\n", report):
        block = block.strip("\n")
        if block.startswith(("Direct leak", "Indirect leak")):
            if any(_OUR_FRAME.search(line) for line in block.splitlines()):
                faults.append(block)
        elif "ERROR: AddressSanitizer" in block or "runtime error:" in block:
            faults.append(block)
    return faults


def child_sanitizer_options(log_dir):
    """The caller's ASAN_OPTIONS, with the reports of each process written to
    a file of its own and no change to its exit status. Stacks are whole
    (Debian's Qt has no frame pointers), so that a leak shows its frames of ours."""
    inherited = os.environ.get("ASAN_OPTIONS", "")
    return ":".join(filter(None, ["fast_unwind_on_malloc=0", inherited,
                                  f"log_path={log_dir}/report", "exitcode=0"]))


class Sandbox:
    """A staged copy of the binaries and a fresh HOME, TMPDIR and XDG tree."""

    def __init__(self, name, binaries):
        self.uid, self.gid = _user_ids()
        self.base = tempfile.mkdtemp(prefix=f"vantrel-e2e-{name}-")
        os.chmod(self.base, 0o755)
        self.stage = os.path.join(self.base, "stage")
        os.mkdir(self.stage)
        for binary in binaries:
            target = os.path.join(self.stage, os.path.basename(binary))
            shutil.copy2(binary, target)
            os.chmod(target, 0o755)
        # Homes live on tmpfs where there is one: Qt's lock keys come from the
        # inode of a key file, and ext4 hands out inodes of one directory tree
        # so close together that keys of different homes often meet.
        self.home_base = tempfile.mkdtemp(prefix=f"vantrel-e2e-{name}-", dir=_tmpfs_or_none())
        os.chmod(self.home_base, 0o755)
        self.home = self._user_dir("home")
        self.tmp = self._user_dir("home/tmp")
        self.runtime = self._user_dir("home/run", mode=0o700)
        self.x_server = XServer.shared()
        self.xauthority = os.path.join(self.home_base, "xauthority")
        shutil.copy(self.x_server.client_auth, self.xauthority)
        os.chmod(self.xauthority, 0o600)
        if IS_ROOT:
            os.chown(self.xauthority, self.uid, self.gid)
        self.processes = []
        self.other_tmps = []
        # Every program started here, as whichever user, reports into it.
        self.sanitizer_logs = os.path.join(self.base, "sanitizer")
        os.mkdir(self.sanitizer_logs)
        os.chmod(self.sanitizer_logs, 0o1777)
        self.sanitizer_reports = []

    def _user_dir(self, relative, mode=0o755):
        path = os.path.join(self.home_base, relative)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        os.chown(path, self.uid, self.gid) if IS_ROOT else None
        return path

    def other_tmp(self):
        """A second temporary directory, as another login of the same user has."""
        path = self._user_dir("home/tmp2")
        self.other_tmps.append(path)
        return path

    # Well-known places inside the home.
    @property
    def logs_root(self):
        return os.path.join(self.home, ".local/share/Quabo/vantrel/logs")

    @property
    def temp_dir(self):
        return os.path.join(self.home, ".cache/Quabo/vantrel/temp")

    @property
    def download_dir(self):
        return os.path.join(self.home, "Downloads/vantrel")

    def session_dirs(self):
        return sorted(glob.glob(os.path.join(self.logs_root, "*")))

    def env(self, **extra):
        env = {
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "XDG_RUNTIME_DIR": self.runtime,
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "ASAN_OPTIONS": child_sanitizer_options(self.sanitizer_logs),
        }
        for name in ("LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        # The software scene graph unless told otherwise; an empty value
        # leaves the choice to Qt (Mesa's GL under Xvfb), as a desktop has it.
        backend = os.environ.get("VANTREL_TEST_QUICK_BACKEND", "software")
        if backend:
            env["QT_QUICK_BACKEND"] = backend
        env["DISPLAY"] = self.x_server.display
        env["XAUTHORITY"] = self.xauthority
        env.update(extra)
        return env

    def start(self, program="vantrel", as_root=False, env=None, args=()):
        """Starts a staged program; its output goes to files in the sandbox."""
        index = len(self.processes)
        out = open(os.path.join(self.base, f"{program}.{index}.out"), "wb")
        err_path = os.path.join(self.base, f"{program}.{index}.err")
        err = open(err_path, "wb")
        kwargs = {}
        if IS_ROOT and not as_root:
            kwargs = dict(user=self.uid, group=self.gid, extra_groups=[])
        process = subprocess.Popen(
            [os.path.join(self.stage, program), *args], env=env or self.env(),
            stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=self.home, **kwargs)
        process.stderr_path = err_path
        out.close()
        err.close()
        self.processes.append(process)
        return process

    @staticmethod
    def stderr_of(process):
        with open(process.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @staticmethod
    def windows_of(process):
        return xdotool("search", "--onlyvisible", "--pid", str(process.pid)).stdout.split()

    def wait_for_window(self, process, timeout=30):
        return wait_for(lambda: self.windows_of(process) or process.poll() is not None, timeout) \
            and self.windows_of(process)

    def dismiss_message_box(self, process, timeout=30):
        """Presses Return on the program's modal box until the program ends.

        A key sent just as the box maps can be lost, so it is sent again."""
        deadline = time.monotonic() + timeout
        pressed = False
        while time.monotonic() < deadline and process.poll() is None:
            windows = self.windows_of(process)
            if windows:
                xdotool("windowfocus", "--sync", windows[-1])
                xdotool("key", "--clearmodifiers", "Return")
                pressed = True
                if wait_for(lambda: process.poll() is not None, 2):
                    break
            else:
                time.sleep(0.1)
        return pressed

    def quit(self, process, timeout=30):
        """A normal quit, as at the end of a desktop session."""
        process.send_signal(signal.SIGTERM)
        return process.wait(timeout)

    def end(self, process, timeout=5):
        """Ends a program so that it can still write its reports: SIGTERM, and
        SIGKILL only for one that is still there after the timeout."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(10)

    def collect_sanitizer_faults(self):
        """The faults in the reports written so far, each prefixed with its file."""
        faults = []
        for path in sorted(glob.glob(os.path.join(self.sanitizer_logs, "report*"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                faults += [f"--- {os.path.basename(path)}\n{block}" for block in sanitizer_faults(f.read())]
        return faults

    def close(self):
        for process in self.processes:
            self.end(process)
        self.sanitizer_reports = self.collect_sanitizer_faults()
        self._release_stale_ipc()
        if os.environ.get("VANTREL_TEST_KEEP"):
            print(f"kept {self.base} and {self.home_base}", file=sys.stderr)
            return
        shutil.rmtree(self.home_base, ignore_errors=True)
        shutil.rmtree(self.base, ignore_errors=True)

    def _release_stale_ipc(self):
        # System V objects outlive their key files; drop the unused ones before
        # the key files go, or a later key on a reused inode would meet them.
        key_files = [path for tmp in [self.tmp, *self.other_tmps]
                     for path in glob.glob(os.path.join(tmp, "qipc_sharedmemory_*"))]
        for key_file in key_files:
            key = ftok(key_file)
            listing = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
            for line in listing.splitlines():
                fields = line.split()
                if len(fields) >= 6 and fields[0] == f"0x{key:08x}" and fields[5] == "0":
                    subprocess.run(["ipcrm", "-m", fields[1]], capture_output=True)


class VantrelTestCase(unittest.TestCase):
    binaries = [os.environ.get("VANTREL_BIN", "vantrel")]

    def setUp(self):
        self.sandbox = Sandbox(self.id().split(".")[-1], self.binaries)
        # Runs after the sandbox is closed, when every program has ended.
        self.addCleanup(self.assertNoSanitizerFaults)
        self.addCleanup(self.sandbox.close)

    def assertNoSanitizerFaults(self):
        faults = self.sandbox.sanitizer_reports
        self.assertFalse(faults, "a program the test started reported:\n" + "\n\n".join(faults))

    def assertExitsWithBox(self, process, message):
        """The start-up failure path: the box, its text as a critical record, status 1."""
        self.assertTrue(self.sandbox.dismiss_message_box(process), "no message box appeared")
        self.assertEqual(process.wait(30), 1)
        self.assertIn(message, self.sandbox.stderr_of(process))
