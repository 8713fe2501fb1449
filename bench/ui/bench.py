"""Start-up time to the first frame of the first screen, and memory after 20
rounds of the whole road (model, connection, firmware, a successful flash,
back to the model), each beside a bare engine with an empty Material window
measured in the same run. One line per figure."""
import os
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "ui"))
from uiharness import UiTestCase, make_archive, wait_for  # noqa: E402

BARE = os.environ["VANTREL_BARE_WINDOW"]
STARTS = int(os.environ.get("STARTS", "5"))
ROUNDS = int(os.environ.get("ROUNDS", "20"))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Bench(UiTestCase):
    binaries = UiTestCase.binaries + [BARE]

    def first_frame(self, program, marker, env=None):
        process = self.sandbox.start(program, env=env)
        out = os.path.join(self.sandbox.base, f"{program}.{len(self.sandbox.processes) - 1}.out")

        def value():
            with open(out) as f:
                for line in f:
                    if line.startswith(marker):
                        return int(line.split()[-1])
            return None
        ms = wait_for(value, 60)
        return process, ms

    def test_bench(self):
        self.write_settings()
        env = self.sandbox.env(VANTREL_SIM_SCENARIO=self.sim.dir, PATH=f"{self.bin}:/usr/local/bin:/usr/bin:/bin")
        program = os.path.basename(self.binaries[0])
        ours, bare = [], []
        bare_rss = 0
        for _ in range(STARTS):
            process, ms = self.first_frame(program, "ui-driver first-frame-ms", env)
            ours.append(ms)
            self.sandbox.quit(process)
            process, ms = self.first_frame(os.path.basename(BARE), "bare first-frame-ms", env)
            bare.append(ms)
            time.sleep(0.5)
            bare_rss = rss_kib(process.pid)
            self.sandbox.quit(process)
        ours_ms, bare_ms = statistics.median(ours), statistics.median(bare)
        print(f"first frame of the first screen: {ours_ms:.0f} ms, bare Material window {bare_ms:.0f} ms, "
              f"ratio {ours_ms / bare_ms:.2f} (median of {STARTS} starts)", flush=True)

        make_archive(os.path.join(self.server.images, "orvix-1.0.zip"), "orvix-1.0.img", 1 << 20, seed=1)
        self.server.publish([("1.0", "orvix-1.0.zip")])
        self.sim.ctl("job", "default", "--unit", "ms", "--phases", "INIT:200,FLASH:400,TEST:200")
        ui = self.start()
        self.sim.ctl("plug", "1-1.2", "--type", "Tarn2_DravikZ5H3")
        started = time.monotonic()
        trail = []
        for round_number in range(ROUNDS):
            if round_number == 0:
                self.choose_model_and_connect("Orvix Tarn2", device_type=None)
            else:
                ui.click("nextButton")
            self.wait_for_firmware_step()
            # The first round downloads; later ones find the image restored,
            # or are offered the archive downloaded before.
            self.take_offered_image("orvix-1.0.img")
            ui.click("flashButton")
            ui.wait_shown("flashingSuccessView", 60)
            self.click_step_title("modelSelectionStep")
            ui.wait_shown("nextButton")
            if round_number == 0:
                first_rss = rss_kib(self.process.pid)
            if (round_number + 1) % 5 == 0 or round_number == 0:
                trail.append(f"{round_number + 1}: {rss_kib(self.process.pid)}")
        elapsed = time.monotonic() - started
        ours_rss = rss_kib(self.process.pid)
        print(f"rss after {ROUNDS} rounds of the whole road: {ours_rss} KiB, after the first {first_rss} KiB, "
              f"growth {ours_rss / first_rss:.2f}; bare Material window {bare_rss} KiB, "
              f"ratio {ours_rss / bare_rss:.2f} ({elapsed / ROUNDS:.1f} s per round)", flush=True)
        print(f"rss after each round, KiB: {', '.join(trail)}", flush=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-q"])
