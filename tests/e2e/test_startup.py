"""Start-up of the real program: root refusal, the instance lock, the session
log and the per-run directories."""
import datetime
import os
import re
import shutil
import signal
import stat
import time
import unittest

from harness import IS_ROOT, VantrelTestCase, wait_for

ROOT_REFUSAL = "Could not start vantrel process. Run this program with admin privileges is unsafe."
ALREADY_RUNNING = "Could not start vantrel process. Instance of this program already exists."
STAMP = re.compile(r"^\d\d\.\d\d\.\d{4}_\d\d-\d\d-\d\d$")


def coming_stamps(seconds=15):
    """Session directory names for the next few seconds of local time."""
    now = datetime.datetime.now()
    return [(now + datetime.timedelta(seconds=s)).strftime("%d.%m.%Y_%H-%M-%S") for s in range(seconds)]


class RootRefusal(VantrelTestCase):
    def test_root_is_refused_before_anything_is_made(self):
        if not IS_ROOT:
            self.skipTest("needs root")
        runtime = os.path.join(self.sandbox.base, "root-runtime")
        os.mkdir(runtime, 0o700)
        before = sorted(os.listdir(self.sandbox.home))
        process = self.sandbox.start(as_root=True, env=self.sandbox.env(XDG_RUNTIME_DIR=runtime))
        self.assertExitsWithBox(process, f'"{ROOT_REFUSAL}"')
        self.assertEqual(sorted(os.listdir(self.sandbox.home)), before)
        self.assertEqual(os.listdir(self.sandbox.tmp), [], "no lock key may be made")


class SingleInstance(VantrelTestCase):
    def test_second_instance_is_refused_and_a_killed_one_is_replaced(self):
        first = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(first), self.sandbox.stderr_of(first))
        # A start in another second would make another session directory.
        time.sleep(1.1)

        second = self.sandbox.start()
        self.assertExitsWithBox(second, f'"{ALREADY_RUNNING}"')
        log = self.sandbox.stderr_of(second)
        self.assertLess(log.index("Lock is already in use by another instance of application."),
                        log.index(ALREADY_RUNNING))
        self.assertIsNone(first.poll(), "the first instance must keep running")
        self.assertEqual(len(self.sandbox.session_dirs()), 1)

        first.send_signal(signal.SIGKILL)
        first.wait(10)
        third = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(third), self.sandbox.stderr_of(third))
        self.assertEqual(self.sandbox.quit(third), 0)


class SessionLog(VantrelTestCase):
    def test_session_directory_and_log_of_a_normal_run(self):
        process = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(process), self.sandbox.stderr_of(process))
        self.assertEqual(self.sandbox.quit(process), 0)
        sessions = self.sandbox.session_dirs()
        self.assertEqual(len(sessions), 1)
        self.assertRegex(os.path.basename(sessions[0]), STAMP)
        with open(os.path.join(sessions[0], "gui-session.log"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        # The environment report opens the log: one record over 16 lines.
        start = next(i for i, line in enumerate(lines) if "Runtime environment:" in line)
        self.assertRegex(lines[start], r"^\d\d:\d\d:\d\d: default: info: Runtime environment: $")
        keys = [line.split(":")[0].strip() for line in lines[start + 1:start + 16]]
        self.assertEqual(keys, ["os", "os_version", "os_language", "os_virtualized", "prod_type",
                                "prod_version", "qt_version", "qt_build", "app_name", "app_version",
                                "app_logs_path", "app_settings_path", "app_executable",
                                "app_library_paths", "app_args"])
        self.assertIn(f'app_logs_path:  "{self.sandbox.home}/.local/share/Quabo/vantrel"', lines[start + 11])

    def test_a_start_in_the_same_second_appends_to_the_log(self):
        for stamp in coming_stamps():
            session = os.path.join(self.sandbox.logs_root, stamp)
            os.makedirs(session)
            with open(os.path.join(session, "gui-session.log"), "w") as f:
                f.write("earlier run\n")
        self._chown_tree(self.sandbox.home)
        process = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(process), self.sandbox.stderr_of(process))
        self.assertEqual(self.sandbox.quit(process), 0)
        for session in self.sandbox.session_dirs():
            with open(os.path.join(session, "gui-session.log")) as f:
                self.assertTrue(f.read().startswith("earlier run\n"), session)

    def _chown_tree(self, top):
        if not IS_ROOT:
            return
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                os.chown(os.path.join(root, name), self.sandbox.uid, self.sandbox.gid)


class UnusableDirectories(VantrelTestCase):
    """Each case spoils one directory the start-up needs and expects its message."""

    def _for_coming_sessions(self, make):
        for stamp in coming_stamps():
            make(os.path.join(self.sandbox.logs_root, stamp))

    def _case_logs_root_read_only(self):
        os.makedirs(self.sandbox.logs_root)
        os.chmod(self.sandbox.logs_root, 0o555)
        return r"Could not create directory for logs at " + re.escape(self.sandbox.logs_root) + \
            r"/[0-9._-]+\. Try to check the permissions of the directory\."

    def _case_file_in_place_of_session_dir(self):
        os.makedirs(self.sandbox.logs_root)
        self._for_coming_sessions(lambda path: open(path, "w").close())
        return r"Could not create directory for logs at " + re.escape(self.sandbox.logs_root) + r"/"

    def _case_session_dir_not_accessible(self):
        self._for_coming_sessions(lambda path: os.makedirs(path, mode=0o500))
        return r"Directory for application logs exists but is not accessable\. Check the permissions of '" + \
            re.escape(self.sandbox.logs_root) + r"/[0-9._-]+' dir\."

    def _case_log_file_not_writable(self):
        self._for_coming_sessions(lambda path: os.makedirs(os.path.join(path, "gui-session.log")))
        return r'Could not open file with application logs\. Check permissions for \\"' + \
            re.escape(self.sandbox.logs_root) + r'/[0-9._-]+/gui-session\.log\\" file\.'

    def _case_cache_is_a_file(self):
        open(os.path.join(self.sandbox.home, ".cache"), "w").close()
        return re.escape("Could not setup temp directory path.")

    def _case_download_location_is_a_file(self):
        open(os.path.join(self.sandbox.home, "Downloads"), "w").close()
        return re.escape("Could not setup download directory path.")

    def test_each_spoiled_directory_stops_the_start_up(self):
        cases = [name for name in dir(self) if name.startswith("_case_")]
        for name in cases:
            with self.subTest(name):
                self.tearDown_case()
                expected = getattr(self, name)()
                self._hand_home_to_user()
                process = self.sandbox.start()
                self.assertTrue(self.sandbox.dismiss_message_box(process), self.sandbox.stderr_of(process))
                self.assertEqual(process.wait(30), 1)
                self.assertRegex(self.sandbox.stderr_of(process), expected)

    def tearDown_case(self):
        # A fresh home for every case.
        home = self.sandbox.home
        for entry in os.listdir(home):
            path = os.path.join(home, entry)
            if entry in ("tmp", "run"):
                continue
            for root, dirs, _ in os.walk(path):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o755)
            if os.path.isdir(path) and not os.path.islink(path):
                os.chmod(path, 0o755)
                shutil.rmtree(path)
            else:
                os.remove(path)

    def _hand_home_to_user(self):
        if not IS_ROOT:
            return
        for root, dirs, files in os.walk(self.sandbox.home):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), self.sandbox.uid, self.sandbox.gid)


class TempDirectory(VantrelTestCase):
    def test_a_dead_runs_directory_is_cleared_and_each_run_removes_its_own(self):
        crashed = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(crashed), self.sandbox.stderr_of(crashed))
        [crashed_dir] = os.listdir(self.sandbox.temp_dir)
        crashed_path = os.path.join(self.sandbox.temp_dir, crashed_dir)
        self.assertEqual(stat.S_IMODE(os.lstat(crashed_path).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.lstat(self.sandbox.temp_dir).st_mode), 0o700)
        self._write_as_user(os.path.join(crashed_path, "firmware.img"), "partial")
        crashed.send_signal(signal.SIGKILL)
        crashed.wait(10)
        # Without a lock file it may belong to a run that is just starting.
        unlocked = os.path.join(self.sandbox.temp_dir, "run-unlocked")
        os.makedirs(unlocked)
        self._hand_over(self.sandbox.home)

        process = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(process), self.sandbox.stderr_of(process))
        remaining = os.listdir(self.sandbox.temp_dir)
        self.assertNotIn(crashed_dir, remaining)
        self.assertIn("run-unlocked", remaining)
        self.assertEqual(len(remaining), 2, remaining)
        self.assertEqual(self.sandbox.quit(process), 0)
        self.assertEqual(os.listdir(self.sandbox.temp_dir), ["run-unlocked"])

        os.rmdir(unlocked)
        process = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(process), self.sandbox.stderr_of(process))
        self.assertEqual(self.sandbox.quit(process), 0)
        self.assertFalse(os.path.lexists(self.sandbox.temp_dir))
        self.assertTrue(os.path.isdir(self.sandbox.download_dir), "downloads stay")

    def test_instances_with_another_tmpdir_keep_to_their_own_directory(self):
        # The instance lock follows TMPDIR, so both may run; they share HOME.
        first = self.sandbox.start()
        self.assertTrue(self.sandbox.wait_for_window(first), self.sandbox.stderr_of(first))
        [first_dir] = os.listdir(self.sandbox.temp_dir)
        first_file = os.path.join(self.sandbox.temp_dir, first_dir, "firmware.img")
        self._write_as_user(first_file, "in use")

        other_tmp = self.sandbox.other_tmp()
        second = self.sandbox.start(env=self.sandbox.env(TMPDIR=other_tmp))
        self.assertTrue(self.sandbox.wait_for_window(second), self.sandbox.stderr_of(second))
        self.assertEqual(len(os.listdir(self.sandbox.temp_dir)), 2)
        self.assertEqual(self.sandbox.quit(second), 0)
        self.assertEqual(os.listdir(self.sandbox.temp_dir), [first_dir])
        with open(first_file) as f:
            self.assertEqual(f.read(), "in use")

        self.assertEqual(self.sandbox.quit(first), 0)
        self.assertFalse(os.path.lexists(self.sandbox.temp_dir))

    def _write_as_user(self, path, content):
        with open(path, "w") as f:
            f.write(content)
        if IS_ROOT:
            os.lchown(path, self.sandbox.uid, self.sandbox.gid)

    def test_planted_symlink_is_never_followed(self):
        planted = os.path.join(self.sandbox.base, "planted")
        os.makedirs(planted)
        with open(os.path.join(planted, "firmware.img"), "w") as f:
            f.write("not ours")
        os.makedirs(os.path.dirname(self.sandbox.temp_dir))
        os.symlink(planted, self.sandbox.temp_dir)
        self._hand_over(self.sandbox.home)
        process = self.sandbox.start()
        self.assertExitsWithBox(process, "Could not setup temp directory path.")
        self.assertEqual(os.listdir(planted), ["firmware.img"])

    def test_directory_of_another_user_is_never_used(self):
        if not IS_ROOT:
            self.skipTest("needs root to give the directory to another user")
        os.makedirs(self.sandbox.temp_dir)
        with open(os.path.join(self.sandbox.temp_dir, "firmware.img"), "w") as f:
            f.write("not ours")
        self._hand_over(self.sandbox.home)
        os.chown(self.sandbox.temp_dir, 0, 0)
        os.chmod(self.sandbox.temp_dir, 0o777)
        process = self.sandbox.start()
        self.assertExitsWithBox(process, "Could not setup temp directory path.")
        self.assertEqual(os.listdir(self.sandbox.temp_dir), ["firmware.img"])

    def _hand_over(self, top):
        if not IS_ROOT:
            return
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), self.sandbox.uid, self.sandbox.gid)


if __name__ == "__main__":
    unittest.main()
