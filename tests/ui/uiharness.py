"""Runs the real program (the ui driver build of it) against the controller
simulators and the local file server, and drives its screens by objectName.

Everything a test touches lives in the e2e sandbox: a staged program with its
runtime.json, the simulators' scenario, a file server root with a firmware
index and archive, a HOME whose settings point at that server, and a bin
directory on PATH with a fake xdg-open that records what it was asked to open.
"""
import hashlib
import io
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools", "fileserver"))

import harness  # noqa: E402
from harness import IS_ROOT, wait_for  # noqa: E402
import fileserver  # noqa: E402

SIM_DIR = os.environ.get("VANTREL_SIM_DIR", "")
DRIVER = os.environ.get("VANTREL_UI_DRIVER", "vantrel-ui-driver")
ARTIFACTS = os.environ.get("VANTREL_UI_ARTIFACTS", os.path.join(HERE, "screenshots"))
PYTHON = "/usr/bin/python3"

# core::FlashingManager::DeviceType values the tests use.
ORVIX_TARN2, ORVIX_KVO2, ORVIX_MODULE, ORVIX_TARN = 7, 13, 16, 17
KEY_Q, CONTROL, SHIFT = 0x51, 0x04000000, 0x02000000
KEY_UP, KEY_DOWN, KEY_ESCAPE = 0x01000013, 0x01000015, 0x01000000
KEY_TAB, KEY_BACKTAB, KEY_RETURN, KEY_ENTER, KEY_SPACE = 0x01000001, 0x01000002, 0x01000004, 0x01000005, 0x20

# As long as the program's default address, so that the texts that show it
# wrap as they do for a user. VANTREL_UI_DEMO_SETTINGS=1 takes the addresses
# the demo run shows (the program's defaults), for pictures of the screens.
DEMO_SETTINGS = os.environ.get("VANTREL_UI_DEMO_SETTINGS") == "1"
SUPPORT_EMAIL = "support@orvix.example" if DEMO_SETTINGS else "support@orvix-ui.test"
DOCUMENTATION_URL = "https://docs.orvix.example/" if DEMO_SETTINGS else "https://docs.orvix.test/"

# A QML engine warning: a record of the default category whose text starts
# with one of the program's documents ("time: category: level: text").
QML_WARNING = re.compile(r"^\d\d:\d\d:\d\d: default: [a-z]+: qrc:/qml/")


def qml_warnings(log_text):
    return [line for line in log_text.splitlines() if QML_WARNING.match(line)]


# The scene rectangles of an item, of its nearest clipping ancestor (the
# visible area of a step) and of every shown text inside it, each text
# stretched to what it paints when that is more than its own size.
GEOMETRY = """(function(item) {
    function rect(i) { var p = i.mapToItem(null, 0, 0); return [p.x, p.y, i.width, i.height]; }
    function painted(t) {
        var r = rect(t);
        var w = t.contentWidth + t.leftPadding + t.rightPadding;
        var h = t.contentHeight + t.topPadding + t.bottomPadding;
        // Alignments: 2 right, 4 centred; 64 bottom, 128 centred.
        var ha = t.effectiveHorizontalAlignment, va = t.verticalAlignment;
        if (w > r[2]) { r[0] += ha === 4 ? (r[2] - w) / 2 : ha === 2 ? r[2] - w : 0; r[2] = w; }
        if (h > r[3]) { r[1] += va === 128 ? (r[3] - h) / 2 : va === 64 ? r[3] - h : 0; r[3] = h; }
        return r;
    }
    var texts = [];
    function walk(i) {
        for (var k = 0; k < i.children.length; ++k) {
            var c = i.children[k];
            if (!c.visible || c.opacity === 0)
                continue;
            if (c.lineCount !== undefined && c.text !== "")
                texts.push({name: c.objectName, text: c.text, rect: painted(c)});
            walk(c);
        }
    }
    walk(item);
    var clip = item.parent;
    while (clip && !clip.clip)
        clip = clip.parent;
    return {rect: rect(item), clip: clip ? rect(clip) : null, texts: texts};
})(this)"""

FAKE_XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$1" >> "{log}"
"""


def make_archive(path, image_name, size, seed):
    """A firmware archive holding one image of random bytes."""
    data = random.Random(seed).randbytes(size)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr(image_name, data)


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class Ui:
    """The remote control of one running program."""

    def __init__(self, port, timeout=20):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.reader = self.sock.makefile("rb")

    def close(self):
        self.reader.close()
        self.sock.close()

    def request(self, **command):
        self.sock.sendall(json.dumps(command).encode() + b"\n")
        line = self.reader.readline()
        if not line:
            raise ConnectionError("the program closed the driver connection")
        reply = json.loads(line)
        if not reply.get("ok", False) and "error" in reply:
            raise AssertionError(reply["error"])
        return reply

    def eval(self, name, expr):
        return self.request(cmd="eval", name=name, expr=expr)["value"]

    def find(self, name):
        return self.request(cmd="find", name=name)

    def shown(self, name):
        reply = self.find(name)
        return reply["found"] and reply["shown"]

    def text(self, name):
        return self.eval(name, "text")

    def click(self, name, **at):
        # A step that just loaded grows for 100 ms; click where things settle.
        time.sleep(0.2)
        return self.request(cmd="click", name=name, **at)

    def key(self, key, modifiers=0):
        return self.request(cmd="key", key=key, modifiers=modifiers)

    def press(self, key, modifiers=0):
        """A key press and release, once the program has handled them."""
        ticket = self.key(key, modifiers)["ticket"]
        self.wait(lambda: self.request(cmd="keys")["delivered"] >= ticket, 10, "the key to be delivered")

    def drop(self, urls=None, text=None):
        command = dict(cmd="drop", urls=urls or [])
        if text is not None:
            command["text"] = text
        return self.request(**command)

    def record(self, name, prop, key):
        return self.request(cmd="record", name=name, prop=prop, key=key)

    def recorded(self, key):
        return self.request(cmd="recorded", key=key)["values"]

    def dialogs(self):
        return self.request(cmd="dialogs")["dialogs"]

    def answer_file_dialog(self, path=None):
        return self.request(cmd="filedialog", path=path or "", accept=path is not None)

    def press_message_button(self, button):
        return self.request(cmd="msgbox", button=button)

    def geometry(self, name):
        found = self.eval(name, GEOMETRY)
        found["window"] = [0, 0] + self.eval("", "[width, height]")
        return found

    def screenshot(self, path):
        return self.request(cmd="screenshot", path=path)["ok"]

    def wait(self, predicate, timeout=20, what="condition"):
        value = wait_for(lambda: self._quiet(predicate), timeout, step=0.05)
        if not value:
            raise AssertionError(f"timed out waiting for {what}")
        return value

    def wait_shown(self, name, timeout=20):
        return self.wait(lambda: self.shown(name), timeout, f"{name} shown")

    def wait_text(self, name, text, timeout=20):
        return self.wait(lambda: self.shown(name) and self.text(name) == text, timeout,
                         f"{name} to read {text!r} (reads {self._quiet(lambda: self.text(name))!r})")

    def wait_dialog(self, kind, timeout=20):
        return self.wait(lambda: [d for d in self.dialogs() if d["kind"] == kind], timeout,
                         f"a {kind} dialog")[0]

    @staticmethod
    def _quiet(predicate):
        try:
            return predicate()
        except AssertionError:
            return None


class Simulators:
    """The scenario of the controller simulators, edited with simctl."""

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        os.chmod(directory, 0o777)
        self.ctl("init", "--clear-journal")

    def ctl(self, *args):
        result = subprocess.run([PYTHON, os.path.join(SIM_DIR, "simctl"), "--scenario", self.dir, *args],
                                capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"simctl {' '.join(args)}: {result.stderr}")
        return result.stdout

    def journal(self, **filters):
        args = []
        for key, value in filters.items():
            args += ["--" + key.replace("_", "-"), str(value)]
        return [json.loads(line) for line in self.ctl("journal", *args).splitlines() if line.strip()]

    def launches(self, service):
        return [e for e in self.journal(event="launch") if e.get("service") == service]


class FileServer:
    """tools/fileserver serving a firmware index and archives."""

    def __init__(self, root):
        self.root = root
        self.images = os.path.join(root, "images")
        os.makedirs(self.images, exist_ok=True)
        self.process = subprocess.Popen([PYTHON, os.path.join(ROOT, "tools", "fileserver", "fileserver.py"),
                                         "--root", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.port = int(self.process.stdout.readline().strip())
        self.host = f"127.0.0.1:{self.port}"

    def url(self, name):
        return f"http://{self.host}/images/{name}"

    def publish(self, versions, devices=("Tarn2_DravikZ5H3",)):
        """versions: (version text, archive name) pairs, the latest last."""
        items = []
        for version, name in versions:
            path = os.path.join(self.images, name)
            items.append({"url": self.url(name), "version": version,
                          "checksums": {"zip_complete": md5_of(path),
                                        "img_partial": fileserver.image_partial_md5(path)}})
        with open(os.path.join(self.images, "firmware.json"), "w") as f:
            json.dump([{"device_names": list(devices), "stable": items}], f)

    def rules(self, paths):
        self.config({"paths": paths})

    def config(self, config):
        request = urllib.request.Request(f"http://{self.host}/_control/config", method="POST",
                                         data=json.dumps(config).encode(),
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def intersect(a, b):
    left, top = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return [left, top, max(0, right - left), max(0, bottom - top)]


class UiTestCase(harness.VantrelTestCase):
    binaries = [DRIVER, os.path.join(SIM_DIR, "device-controller-sim"),
                os.path.join(SIM_DIR, "flash-controller-sim")]
    # Settings the program starts with; a test may change them before start().
    last_device_type = ORVIX_TARN2

    def setUp(self):
        super().setUp()
        box = self.sandbox
        self.bin = os.path.join(box.base, "bin")
        os.mkdir(self.bin)
        self.opened_log = os.path.join(box.base, "opened.log")
        open(self.opened_log, "w").close()
        os.chmod(self.opened_log, 0o666)
        self.fake_program("xdg-open", FAKE_XDG_OPEN.format(log=self.opened_log))
        self.sim = Simulators(os.path.join(box.base, "sim"))
        self.server = FileServer(os.path.join(box.base, "www"))
        self.addCleanup(self.server.stop)
        self.write_runtime()
        self.settings = {"Misc": {"fileServerHost": self.server.host,
                                  "supportEmail": SUPPORT_EMAIL,
                                  "documentationUrl": DOCUMENTATION_URL},
                         "StartMenu": {"deviceType": str(self.last_device_type)}}
        self.shot_index = 0
        self.ui = None
        self.process = None

    def tearDown(self):
        # Whatever the test did, the program must not have logged a QML warning.
        found = []
        for session in self.sandbox.session_dirs():
            path = os.path.join(session, "gui-session.log")
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    found += qml_warnings(f.read())
        self.assertEqual(found, [], "QML warnings in the program's log")
        super().tearDown()

    # ------------------------------------------------------------ set-up
    def fake_program(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(body)
        os.chmod(path, 0o755)
        return path

    def write_runtime(self, device_controller="device-controller-sim", flash_controller="flash-controller-sim",
                      missing=False):
        path = os.path.join(self.sandbox.stage, "runtime.json")
        if missing:
            if os.path.exists(path):
                os.remove(path)
            return

        def local(program):
            return {"connection": "local",
                    "connection_configs": {"local": {
                        # Beside the program, as an installation has them.
                        "executable": program,
                        "args_keys": [{"channel": "--channel"}, {"logfile": "--logfile"},
                                      {"parent": "--parent"}]}}}
        with open(path, "w") as f:
            json.dump({"services_boot_settings": {"device_controller": local(device_controller),
                                                  "flash_controller": local(flash_controller)}}, f)

    def write_settings(self):
        directory = os.path.join(self.sandbox.home, ".config", "Quabo")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "vantrel.conf"), "w") as f:
            for group, values in self.settings.items():
                f.write(f"[{group}]\n")
                for key, value in values.items():
                    f.write(f"{key}={value}\n")
                f.write("\n")
        if IS_ROOT:
            for dirpath, _, filenames in os.walk(os.path.join(self.sandbox.home, ".config")):
                os.chown(dirpath, self.sandbox.uid, self.sandbox.gid)
                for name in filenames:
                    os.chown(os.path.join(dirpath, name), self.sandbox.uid, self.sandbox.gid)

    def user_file(self, relative, data=b""):
        """A file in the user's home that the program may read."""
        path = os.path.join(self.sandbox.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.give_to_user(os.path.dirname(path))
        return path

    def give_to_user(self, path):
        if IS_ROOT:
            for dirpath, _, filenames in os.walk(path):
                os.chown(dirpath, self.sandbox.uid, self.sandbox.gid)
                for name in filenames:
                    os.chown(os.path.join(dirpath, name), self.sandbox.uid, self.sandbox.gid)

    def start(self, timeout=40, **extra_env):
        # One instance at a time: an earlier one that a failed check left
        # running would hold the lock.
        for process in self.sandbox.processes:
            self.sandbox.end(process)
        self.write_settings()
        env = self.sandbox.env(VANTREL_SIM_SCENARIO=self.sim.dir,
                               PATH=f"{self.bin}:/usr/local/bin:/usr/bin:/bin", **extra_env)
        self.process = self.sandbox.start(os.path.basename(DRIVER), env=env)
        out = os.path.join(self.sandbox.base, f"{os.path.basename(DRIVER)}.{len(self.sandbox.processes) - 1}.out")

        def port():
            with open(out) as f:
                for line in f:
                    if line.startswith("ui-driver port "):
                        return int(line.split()[-1])
            if self.process.poll() is not None:
                raise AssertionError("the program ended: " + self.sandbox.stderr_of(self.process)[-3000:])
            return None
        listening = wait_for(port, timeout)
        try:
            self.ui = Ui(listening)
        except ConnectionError as error:
            # Only a program that ended right after it listened refuses here.
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                pass
            raise AssertionError(f"the program refused the driver connection ({error}); "
                                 f"exit status {self.process.poll()}: "
                                 + self.sandbox.stderr_of(self.process)[-3000:]) from error
        self.addCleanup(self.ui.close)
        self.ui.wait_shown("modelSelection", timeout)
        time.sleep(0.3)
        return self.ui

    def publish_firmware(self):
        """The firmware the flashing runs download: the demo's (its archive,
        index and download rate) for pictures of the demo road, else a small
        archive. Gives the image's name and the version offered."""
        if DEMO_SETTINGS:
            rules = os.path.join(self.sandbox.base, "fileserver.json")
            subprocess.run([PYTHON, os.path.join(ROOT, "tools", "demo", "make_firmware.py"), self.server.root,
                            rules], check=True, timeout=60)
            with open(rules) as f:
                self.server.config(json.load(f))
            return "orvix-demo.img", "2.3.1"
        name = "orvix-2.0.zip"
        make_archive(os.path.join(self.server.images, name), "orvix-2.0.img", 1 << 20, seed=3)
        self.server.publish([("2.0", name)])
        return "orvix-2.0.img", "2.0"

    # ------------------------------------------------------------ helpers
    def assertInStep(self, name, top_margin=0):
        """The named item lies inside the visible area of its step and of the
        window, at least top_margin below the area's top."""
        found = self.ui.geometry(name)
        box, clip, window = found["rect"], found["clip"], found["window"]
        self.assertIsNotNone(clip, f"{name} is in no step")
        area = intersect(clip, window)
        self.assertInside(box, area, f"{name} {box} outside its step's visible area {area}")
        self.assertGreaterEqual(box[1] - area[1] + 0.5, top_margin, f"{name} {box} too close to the top of {area}")
        return found

    def assertLaidOut(self, name, top_margin=0):
        """assertInStep, and every shown text of the box lies inside it."""
        found = self.assertInStep(name, top_margin)
        box = found["rect"]
        self.assertTrue(found["texts"], f"{name} shows no text")
        for text in found["texts"]:
            self.assertInside(text["rect"], box, f"{text['name'] or text['text']!r} {text['rect']} outside {name} {box}")
        return found

    def assertInside(self, inner, outer, message):
        slack = 0.5
        self.assertTrue(inner[0] >= outer[0] - slack and inner[1] >= outer[1] - slack
                        and inner[0] + inner[2] <= outer[0] + outer[2] + slack
                        and inner[1] + inner[3] <= outer[1] + outer[3] + slack, message)

    def shot(self, label):
        os.makedirs(ARTIFACTS, exist_ok=True)
        os.chmod(ARTIFACTS, 0o777)
        time.sleep(0.4)  # the steps' height animation
        self.shot_index += 1
        name = f"{self.id().split('.')[-1]}-{self.shot_index:02d}-{label}.png"
        path = os.path.join(ARTIFACTS, name)
        self.assertTrue(self.ui.screenshot(path), f"screenshot {name}")
        return path

    def opened(self):
        with open(self.opened_log) as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def focused(self):
        """The objectName of the item with the keyboard focus."""
        return self.ui.eval("", "activeFocusItem ? activeFocusItem.objectName : ''")

    def tab_to(self, name, key=KEY_TAB, modifiers=0, limit=25):
        """Presses Tab (or what is given) until the named item has the focus."""
        for _ in range(limit):
            self.ui.press(key, modifiers)
            if self.focused() == name:
                return
        self.fail(f"{name} never got the focus (it is on {self.focused()!r})")

    def assertFocusShown(self, name):
        """The named item has the focus and shows it: its focus mark lies
        around it inside the visible area of its step, or, for a Material
        control, its own highlight is on."""
        self.assertEqual(self.focused(), name)
        time.sleep(0.3)  # a step's height animation
        if self.ui.eval(name, "this.visualFocus === undefined"):
            self.assertTrue(self.ui.shown("focusMark") and self.ui.eval("focusMark", "parent.activeFocus"),
                            f"{name} shows no focus mark")
            # Inside the visible area of its step (a step's title: of the window).
            mark = self.ui.geometry("focusMark")
            box = mark["rect"]
            area = intersect(mark["clip"], mark["window"]) if mark["clip"] else mark["window"]
            self.assertInside(box, area, f"{name}'s focus mark {box} outside the visible area {area}")
            # A left-aligned text as far as it reaches.
            control = self.ui.eval(name, """(function(c) {
                var p = c.mapToItem(null, 0, 0), w = c.width;
                if (c.contentWidth !== undefined && c.effectiveHorizontalAlignment === 1)
                    w = Math.min(w, c.contentWidth + c.leftPadding + c.rightPadding);
                return [p.x, p.y, w, c.height];
            })(this)""")
            # Hugging it on every side: around it, inside it, or at the edge
            # of the step where that cuts the outline.
            spread = abs(self.ui.eval("focusMark", "spread")) + 0.5
            edges = [box[0] - control[0], box[1] - control[1], box[0] + box[2] - control[0] - control[2],
                     box[1] + box[3] - control[1] - control[3]]
            self.assertTrue(all(abs(edge) <= spread for edge in edges),
                            f"{name}'s focus mark {box} does not outline it {control}")
        else:
            self.assertTrue(self.ui.eval(name, "visualFocus"), f"{name} shows no focus")

    def step_label(self, step):
        return self.ui.eval(step, "label")

    def current_step(self):
        return self.ui.eval("stepper", "currentIndex")

    def choose_model_and_connect(self, model_name, port="1-1.2", device_type="Tarn2_DravikZ5H3",
                                 plug_after_ms=None):
        """Step 0 with the given entry, then a device plugged and reported ready."""
        ui = self.ui
        index = ui.eval("orvixModelCombo", f"find({json.dumps(model_name)})")
        self.assertGreater(index, 0, model_name)
        ui.eval("orvixModelCombo", f"currentIndex = {index}")
        ui.eval("orvixModelCombo", "activated(currentIndex)")
        ui.click("nextButton")
        ui.wait_shown("orvixConnection")
        if device_type is not None:
            args = ["plug", port, "--type", device_type]
            if plug_after_ms is not None:
                args += ["--after-ms", str(plug_after_ms)]
            self.sim.ctl(*args)

    def wait_for_firmware_step(self, timeout=30):
        self.ui.wait_shown("firmwareSelection", timeout)
        return self.ui

    def to_firmware_step(self, model="Orvix Tarn2", device_type="Tarn2_DravikZ5H3"):
        self.start()
        self.choose_model_and_connect(model, device_type=device_type)
        return self.wait_for_firmware_step()

    def take_offered_image(self, image_name, timeout=30):
        """On the firmware step: the image as it is restored, or else the
        archive offered (downloaded before, or to download), until it is the
        selected image."""
        ui = self.ui
        choice = ui.wait(lambda: "restored" if ui.shown("selectedImageName")
                         and ui.text("selectedImageName") == image_name
                         else "useLatestVersion" if ui.shown("useLatestVersion")
                         else "downloadLink" if ui.shown("downloadLink") else None, timeout, "an image or an offer")
        if choice != "restored":
            ui.click(choice)
        ui.wait_text("selectedImageName", image_name, timeout)

    def click_step_title(self, step):
        # The title sits right of the step's number circle.
        return self.ui.click(step, x=80, y=10)

    def setting(self, expr):
        return self.ui.eval("", "Core.AppSettings." + expr)

    def controller_processes(self):
        """Simulator processes started from this sandbox's stage."""
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if exe.startswith(self.sandbox.stage + "/") and "controller-sim" in exe:
                found.append(int(pid))
        return found
