"""The quit as a person sees it: SIGTERM to the exit of the program's process,
with the controller simulators, in four cases: nothing pending, 16 jobs
running, one hung status poll, one hung finished-device report to a remote
device controller. Each case also shows its teardown: the time from the end
of the stop (the last controller gone) to the process's exit. One line per
figure, the median of RUNS quits, beside a bare Material window ended by
SIGTERM in the same run. QUIT_TRACE=1 also prints the simulators' journal
around each quit, in seconds from the SIGTERM."""
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "ui"))
from uiharness import SIM_DIR, UiTestCase, make_archive, wait_for  # noqa: E402

BARE = os.environ["VANTREL_BARE_WINDOW"]
RUNS = int(os.environ.get("RUNS", "3"))
# The program's stop grace (clients::CallTimings::kDefaultStopGraceMs).
GRACE_MS = 3000
DEVICE_TYPE = "Tarn2_DravikZ5H3"


def ports(count):
    return [f"1-{index // 8 + 1}.{index % 8 + 1}" for index in range(count)]


class RemoteDeviceController:
    """A device-controller simulator that the bench runs itself, as one on
    another host: the program neither starts nor ends it."""

    def __init__(self, scenario_dir):
        env = dict(os.environ, VANTREL_SIM_SCENARIO=scenario_dir)
        self.process = subprocess.Popen(
            [os.path.join(SIM_DIR, "device-controller-sim"), "--channel", "127.0.0.1:0",
             "--parent", str(os.getpid())], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on (\S+):(\d+) ", line)
        if not match:
            raise RuntimeError(f"the remote device controller did not listen: {line!r}")
        self.host, self.port = match.group(1), match.group(2)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.process.stdout.close()


class Bench(UiTestCase):
    binaries = UiTestCase.binaries + [BARE]

    def setUp(self):
        super().setUp()
        make_archive(os.path.join(self.server.images, "orvix-1.0.zip"), "orvix-1.0.img", 1 << 20, seed=1)
        self.server.publish([("1.0", "orvix-1.0.zip")])
        self.results = {}

    # ------------------------------------------------------------ the road
    def flash_first_device(self, port):
        """Model, connection with a device on `port`, the firmware, Flash."""
        ui = self.ui
        self.choose_model_and_connect("Orvix Tarn2", port=port, device_type=DEVICE_TYPE)
        self.wait_for_firmware_step()
        self.take_offered_image("orvix-1.0.img")
        ui.click("flashButton")

    def monitors(self):
        return self.ui.eval("windowState", "manager ? manager.monitors.length : 0")

    def running_jobs(self):
        # FlasherMonitor states DeviceInitialization (2) to HardwareTesting (4).
        return self.ui.eval("windowState", "manager ? manager.monitors.filter(function(m) "
                                           "{ return m.state >= 2 && m.state <= 4 }).length : 0")

    def calls(self, method, service=None):
        filters = dict(event="call", method=method)
        if service:
            filters["service"] = service
        return len(self.sim.journal(**filters))

    # ------------------------------------------------------------ one quit
    def quit_and_time(self):
        """SIGTERM to exit, and the part of it after the last controller went."""
        pids = [entry["pid"] for entry in self.sim.journal(event="launch")]
        started = time.time()
        self.process.send_signal(signal.SIGTERM)
        # A blocking wait: Popen.wait with a time-out polls, every 50 ms at worst.
        watchdog = threading.Timer(120, self.process.kill)
        watchdog.start()
        self.process.wait()
        ended = time.time()
        watchdog.cancel()
        self.ui.close()
        exits = [entry["t"] / 1000.0 for entry in self.sim.journal(event="exit")]
        last_controller = max([t for t in exits if t >= started] or [started])
        left = [pid for pid in pids if os.path.exists(f"/proc/{pid}") and not self.zombie(pid)]
        if os.environ.get("QUIT_TRACE"):
            for entry in self.sim.journal():
                if entry["t"] / 1000.0 >= started - 0.05:
                    print(f"  {entry['t'] / 1000.0 - started:+.3f} {entry['service']} {entry['pid']} {entry['event']} "
                          f"{entry.get('method', entry.get('reason', ''))}", flush=True)
        if self.process.returncode != 0:
            print(f"FAIL: the program exited with status {self.process.returncode}", flush=True)
        return (ended - started) * 1000, (ended - last_controller) * 1000, len(left)

    @staticmethod
    def zombie(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def fresh_scenario(self):
        self.sim.ctl("init", "--clear-journal")

    def case(self, name, prepare, goal_ms=None):
        quits, teardowns, left = [], [], 0
        for _ in range(RUNS):
            self.fresh_scenario()
            cleanup = prepare()
            try:
                took, teardown, remaining = self.quit_and_time()
            finally:
                if cleanup:
                    cleanup()
            quits.append(took)
            teardowns.append(teardown)
            left += remaining
        took, teardown = statistics.median(quits), statistics.median(teardowns)
        goal = f" (goal <= {goal_ms} ms)" if goal_ms else ""
        print(f"quit, {name}: {took:.0f} ms{goal}, teardown {teardown:.0f} ms "
              f"({teardown / took:.0%}), {left} processes left (median of {RUNS}; "
              f"each: {', '.join(f'{q:.0f}' for q in quits)} ms)", flush=True)

    # ------------------------------------------------------------ the cases
    def nothing_pending(self):
        self.start()
        self.choose_model_and_connect("Orvix Tarn2", device_type=None)
        self.ui.wait(lambda: self.calls("Watch") >= 1, 30, "the device controller's stream")
        time.sleep(0.5)

    def sixteen_jobs(self):
        self.sim.ctl("job", "default", "--phases", "INIT:2,FLASH:-1")
        self.start()
        first, *others = ports(16)
        self.flash_first_device(first)
        self.ui.wait(lambda: self.running_jobs() == 1, 30, "the first job")
        # Every later device is flashed as soon as it is reported ready, as
        # on a station with a fixture of many ports.
        self.ui.eval("windowState", "manager.sessionReadyToStart.connect(function() { manager.startFlashing() })")
        for port in others:
            self.sim.ctl("plug", port, "--type", DEVICE_TYPE)
        self.ui.wait(lambda: self.running_jobs() == 16, 60, "16 running jobs")
        time.sleep(0.5)

    def hung_status(self):
        self.sim.ctl("job", "default", "--phases", "INIT:2,FLASH:-1")
        self.sim.ctl("fault", "GetStatus", "hang", "--service", "flash_controller", "--skip", "5")
        self.start()
        self.flash_first_device(ports(1)[0])
        self.ui.wait(lambda: self.calls("GetStatus") >= 6, 30, "the hung poll")
        time.sleep(0.5)

    def hung_report_remote(self):
        self.sim.ctl("job", "default", "--phases", "INIT:1,FLASH:2,TEST:1")
        self.sim.ctl("fault", "HandleFinishedDevice", "hang", "--service", "device_controller")
        remote = RemoteDeviceController(self.sim.dir)
        self.write_remote_runtime(remote)
        self.start()
        self.flash_first_device(ports(1)[0])
        self.ui.wait(lambda: self.calls("HandleFinishedDevice") >= 1, 60, "the hung report")
        time.sleep(0.5)

        def cleanup():
            remote.stop()
            self.write_runtime()
        return cleanup

    def write_remote_runtime(self, remote):
        path = os.path.join(self.sandbox.stage, "runtime.json")
        with open(path) as f:
            runtime = json.load(f)
        runtime["services_boot_settings"]["device_controller"] = {
            "connection": "remote",
            "connection_configs": {"remote": {"host": remote.host, "port": remote.port}}}
        with open(path, "w") as f:
            json.dump(runtime, f)

    def bare_window(self):
        env = self.sandbox.env()
        times = []
        for _ in range(RUNS):
            process = self.sandbox.start(os.path.basename(BARE), env=env)
            out = os.path.join(self.sandbox.base, f"{os.path.basename(BARE)}.{len(self.sandbox.processes) - 1}.out")
            wait_for(lambda: os.path.exists(out) and "first-frame-ms" in open(out).read(), 60)
            started = time.time()
            process.send_signal(signal.SIGTERM)
            process.wait(30)
            times.append((time.time() - started) * 1000)
        return statistics.median(times)

    def test_quit(self):
        reference = self.bare_window()
        print(f"reference: a bare Material window ended by SIGTERM: {reference:.0f} ms", flush=True)
        single_fault_goal = GRACE_MS + 1500
        self.case("nothing pending", self.nothing_pending, 1000)
        self.case("16 jobs running", self.sixteen_jobs)
        self.case("one hung GetStatus", self.hung_status, single_fault_goal)
        self.case("one hung HandleFinishedDevice, remote device controller", self.hung_report_remote,
                  single_fault_goal)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-q"])
