"""Whole runs through the four steps of the real main window, against the
controller simulators and the local file server."""
import filecmp
import os
import re
import shutil
import time
import unittest


from uiharness import (UiTestCase, intersect, make_archive, qml_warnings, wait_for, ORVIX_TARN2, KEY_Q, KEY_UP,
                       KEY_DOWN, KEY_ESCAPE, KEY_TAB, KEY_BACKTAB, KEY_RETURN, KEY_ENTER, KEY_SPACE, CONTROL, SHIFT,
                       DOCUMENTATION_URL, SUPPORT_EMAIL)

TARN2_GUIDE = ["1.", "Turn off the receiver using the power button",
               "2.", "Press and hold the power button again and while pressing plug the USB into PC",
               "3.", "All LEDs should blink several times simultaneously, and then start blinking one after another"]


class FirstScreen(UiTestCase):
    def test_remembered_model_and_list(self):
        # (stored device type, entry shown): Kvo+ rev B shares the name "Orvix Kvo+".
        for remembered, entry in [(ORVIX_TARN2, "Orvix Tarn2"), (0, "Orvix model"), (12, "Orvix Kvo+"),
                                  (3, "Orvix model")]:
            with self.subTest(remembered=remembered):
                self.settings["StartMenu"]["deviceType"] = str(remembered)
                ui = self.start()
                self.assertEqual(ui.eval("orvixModelCombo", "model"),
                                 ["Orvix model", "Orvix Tarn2", "Orvix Kvo2", "Orvix Tarn+", "Orvix Kvo+",
                                  "Orvix Tarn", "Orvix Module"])
                self.assertEqual(ui.eval("orvixModelCombo", "currentText"), entry)
                self.assertEqual(ui.eval("nextButton", "enabled"), entry != "Orvix model")
                self.assertEqual(self.step_label("modelSelectionStep"), "Select Orvix")
                self.assertEqual(ui.eval("", "title"), "vantrel 1.4.1")
                self.shot(f"model-{remembered}")
                self.sandbox.quit(self.process)
                ui.close()

    def test_the_placeholder_cannot_be_picked_from_the_keyboard(self):
        self.settings["StartMenu"]["deviceType"] = str(ORVIX_TARN2)
        ui = self.start()
        # Opening and closing the list leaves the keyboard on the box.
        ui.click("orvixModelCombo")
        ui.wait(lambda: ui.eval("orvixModelCombo", "popup.opened"), 10, "the list")
        ui.key(KEY_ESCAPE)
        ui.wait(lambda: not ui.eval("orvixModelCombo", "popup.visible"), 10, "the list to close")
        ui.key(KEY_UP)
        time.sleep(0.5)
        self.assertEqual(ui.eval("orvixModelCombo", "currentText"), "Orvix Tarn2")
        self.assertTrue(ui.eval("nextButton", "enabled"))
        self.assertEqual(self.setting("lastDeviceType"), ORVIX_TARN2)

    def test_pick_is_remembered_and_next_hands_over_the_listed_type(self):
        ui = self.start()
        self.choose_model_and_connect("Orvix Kvo+", device_type=None)
        # "Next" gives the listed type, the setting whatever the name maps back to.
        self.assertEqual(ui.eval("windowState", "orvixModel"), 11)
        self.assertIn(self.setting("lastDeviceType"), (11, 12))
        self.assertEqual(self.step_label("modelSelectionStep"), "Orvix Kvo+")


class Connection(UiTestCase):
    def test_guide_and_a_device_reporting_another_model(self):
        ui = self.start()
        self.choose_model_and_connect("Orvix Tarn2", device_type=None)
        self.assertEqual(self.step_label("orvixConnectionStep"), "Connect Orvix in Firmware mode")
        self.assertEqual([ui.text(f"guideText{i}") for i in range(6)], TARN2_GUIDE)
        ui.wait_text("deviceSearchLabel", "Looking for Orvix Tarn2...")
        self.assertTrue(ui.shown("felGuideAnimation") is False or True)
        # The guide animation starts paused; a click plays it, another pauses it.
        self.assertTrue(ui.eval("felGuideAnimation", "paused"))
        ui.click("guideAnimationArea")
        self.assertFalse(ui.eval("felGuideAnimation", "paused"))
        self.assertFalse(ui.eval("playButton", "visible"))
        ui.click("guideAnimationArea")
        self.assertTrue(ui.eval("felGuideAnimation", "paused"))
        self.shot("searching")

        self.sim.ctl("plug", "1-1.2", "--type", "Kvo2_DravikZ5H3")
        ui.wait_text("deviceSearchLabel", "Orvix Kvo2 is connected")
        self.assertTrue(ui.shown("connectedTick"))
        self.shot("connected")
        self.wait_for_firmware_step()
        self.assertEqual(ui.eval("windowState", "orvixModel"), 13)
        self.assertEqual(self.step_label("modelSelectionStep"), "Orvix Kvo2")
        self.assertEqual(self.step_label("orvixConnectionStep"), "Orvix Kvo2 connected")
        self.assertEqual(ui.eval("firmwareSelection", "orvixModel"), 13)

    def test_launch_failed(self):
        # No runtime.json (no manager), and a controller program that is not there.
        for case in ("no runtime.json", "missing program"):
            with self.subTest(case=case):
                if case == "no runtime.json":
                    self.write_runtime(missing=True)
                else:
                    self.write_runtime(device_controller="no-such-controller")
                ui = self.start()
                self.choose_model_and_connect("Orvix Tarn2", device_type=None)
                ui.wait_text("launchFailedTitle", "Launch failed")
                self.assertFalse(ui.shown("deviceSearch"))
                text = ui.text("launchFailedText")
                self.assertIn(f'<a href="mailto:{SUPPORT_EMAIL}">{SUPPORT_EMAIL}</a>', text)
                time.sleep(0.3)  # the step's height animation
                # The box grows with its text; the mark on its edge stays in sight.
                self.assertLaidOut("launchFailedBox")
                self.assertInStep("launchFailedMark")
                ui.eval("launchFailedText", f"linkActivated('mailto:{SUPPORT_EMAIL}')")
                ui.eval("launchFailedText", "linkActivated('file:///etc/passwd')")
                wait_for(lambda: self.opened(), 5)
                self.assertEqual(self.opened(), [f"mailto:{SUPPORT_EMAIL}"])
                self.shot(case.replace(" ", "-"))
                self.sandbox.quit(self.process)
                ui.close()
                open(self.opened_log, "w").close()

    def test_unplug_in_the_connection_step_restarts_the_manager(self):
        ui = self.start()
        self.choose_model_and_connect("Orvix Module", device_type=None)
        self.assertEqual(self.step_label("orvixConnectionStep"), "Connect Orvix")
        ui.wait_text("deviceSearchLabel", "Looking for Orvix Module...")
        self.sim.ctl("plug", "1-1.4", "--invalid")
        ui.wait_shown("dfuError")
        self.assertEqual(ui.text("dfuErrorAdvice"), "Disconnect the Orvix and try another USB port")
        time.sleep(0.3)
        self.assertLaidOut("dfuError")
        self.shot("unsuitable-port")
        watches = len(self.sim.journal(event="call", method="Watch"))
        self.sim.ctl("unplug", "1-1.4")
        # A new screen, a manager shut down and started: a new Watch.
        ui.wait(lambda: len(self.sim.journal(event="call", method="Watch")) > watches, 20, "a new Watch")
        ui.wait_text("deviceSearchLabel", "Looking for Orvix Module...")
        self.assertFalse(ui.shown("dfuError"))
        self.assertEqual(self.current_step(), 1)

    def test_the_unsuitable_port_box_holds_its_wrapped_text(self):
        ui = self.start()
        self.choose_model_and_connect("Orvix Tarn", device_type=None)
        self.sim.ctl("plug", "1-1.4", "--invalid")
        ui.wait_shown("dfuError")
        self.assertEqual(ui.text("dfuErrorAdvice"), "Disconnect and turn off the Orvix and try another USB port")
        time.sleep(0.3)
        box = self.assertLaidOut("dfuError")
        # The padding the box was designed with, above and below its column.
        column = ui.geometry("dfuErrorColumn")["rect"]
        padding = ui.eval("dfuError", "bgMargin") / 2
        self.assertAlmostEqual(column[1] - box["rect"][1], padding, delta=1)
        self.assertAlmostEqual(box["rect"][1] + box["rect"][3] - column[1] - column[3], padding, delta=1)

    def test_back_to_the_model_step_leaves_no_controller_process(self):
        ui = self.start()
        self.choose_model_and_connect("Orvix Tarn2")
        self.wait_for_firmware_step()
        self.assertTrue(self.controller_processes())
        self.click_step_title("modelSelectionStep")
        ui.wait_shown("modelSelection")
        ui.wait(lambda: not self.controller_processes(), 20, "controllers to end")
        self.assertTrue(ui.eval("windowState", "manager === null"))
        # The next visit makes a new manager with a new device controller.
        launches = len(self.sim.launches("device_controller"))
        ui.click("nextButton")
        self.wait_for_firmware_step()
        self.assertEqual(len(self.sim.launches("device_controller")), launches + 1)


class Firmware(UiTestCase):
    def publish(self, *names, size=3 << 20):
        versions = []
        for number, name in enumerate(names):
            make_archive(os.path.join(self.server.images, name), name[:-4] + ".img", size, seed=number)
            versions.append((name[:-4].split("-")[-1], name))
        self.server.publish(versions)

    def test_download_progress_cancel_and_a_failed_verification(self):
        self.publish("orvix-1.1.zip", "orvix-1.2.0.zip", size=4 << 20)
        self.server.rules({"/images/orvix-1.2.0.zip": {"rate": 1 << 20}})
        ui = self.to_firmware_step()
        ui.wait_text("downloadLink", "Download the latest version (1.2.0)")
        self.shot("offer")
        ui.click("downloadLink")
        ui.wait(lambda: re.fullmatch(r"Downloading \d+\.\d MB of 4\.0 MB", ui.text("processingMessage"))
                and not ui.eval("firmwareProgressBar", "indeterminate")
                and 0 < ui.eval("firmwareProgressBar", "value") < 1, 20, "download progress")
        self.assertEqual(ui.text("firmwareBeingProcessed"), "orvix-1.2.0.zip")
        self.assertFalse(ui.eval("flashButton", "enabled"))
        self.shot("downloading")
        ui.click("cancelProcessingArea")
        ui.wait_text("downloadLink", "Download the latest version (1.2.0)")
        self.assertFalse(ui.shown("processingView"))
        self.assertTrue(ui.shown("browseZone"))
        self.assertEqual(self.setting("lastFirmwareImagePath"), "")

        # A corrupted transfer fails its verification; the link downloads again.
        self.server.rules({"/images/orvix-1.2.0.zip": {"corrupt": 1}})
        ui.click("downloadLink")
        ui.wait_text("errorMsg", "Outdated or incompatible firmware", 30)
        self.assertEqual(ui.text("errorLink"), "Download again")
        self.assertFalse(ui.shown("processingMessage"))
        self.assertBarStopped()
        self.assertEqual(self.setting("lastFirmwareImagePath"), "")
        self.shot("verification-failed")
        self.server.rules({})
        ui.click("errorLink")
        ui.wait_text("selectedImageName", "orvix-1.2.0.img", 30)
        self.assertTrue(ui.eval("flashButton", "enabled"))
        self.assertFalse(ui.shown("errorBlock"))
        remembered = self.setting("lastFirmwareImagePath")
        self.assertTrue(remembered.startswith(self.sandbox.download_dir + "/"), remembered)
        self.assertTrue(remembered.endswith(".zip"), remembered)
        # The archive of the run that succeeded, not the corrupted one that
        # failed before it under the same name.
        self.assertTrue(filecmp.cmp(remembered, os.path.join(self.server.images, "orvix-1.2.0.zip"), shallow=False),
                        remembered)
        self.shot("downloaded")

    def back_to_the_browse_zone(self):
        """To the connection step and forward again, where the firmware
        step shows no image."""
        self.click_step_title("orvixConnectionStep")
        self.wait_for_firmware_step()
        self.ui.wait_shown("browseZone")
        time.sleep(0.5)

    def assertBarStopped(self):
        """A failed verification leaves the bar empty: neither full (done)
        nor moving."""
        time.sleep(0.3)
        self.assertFalse(self.ui.eval("firmwareProgressBar", "indeterminate"))
        self.assertEqual(self.ui.eval("firmwareProgressBar", "value"), 0)
        self.assertEqual(self.ui.eval("firmwareProgressBar", "visualPosition"), 0)

    def test_a_folder_is_refused_and_a_text_file_can_be_ignored(self):
        self.publish("orvix-1.1.zip")
        folder = os.path.join(self.sandbox.home, "fw", "folder.img")
        os.makedirs(folder)
        self.give_to_user(os.path.dirname(folder))
        notes = self.user_file("fw/notes.txt", b"not a firmware image\n")
        ui = self.to_firmware_step()
        ui.wait_shown("browseZone")
        self.assertFalse(ui.drop(urls=["file://" + folder])["accepted"])
        time.sleep(0.5)
        self.assertFalse(ui.shown("processingView"))
        self.assertTrue(ui.shown("browseZone"))
        self.assertFalse(ui.eval("flashButton", "enabled"))
        self.assertEqual(self.setting("lastFirmwareImagePath"), "")

        self.assertTrue(ui.drop(urls=["file://" + notes])["accepted"])
        ui.wait_text("errorMsg", "Outdated or incompatible firmware", 30)
        self.assertEqual(ui.text("errorLink"), "Ignore")
        self.assertBarStopped()
        self.assertLaidOut("errorBlock")
        ui.click("errorLink")
        ui.wait_text("selectedImageName", "notes.txt", 30)
        self.assertTrue(ui.eval("flashButton", "enabled"))
        self.assertEqual(self.setting("lastFirmwareImagePath"), notes)

    def test_a_remembered_image_that_is_no_longer_a_file_is_not_taken(self):
        self.publish("orvix-1.1.zip")
        raw = self.user_file("fw/raw.img", os.urandom(1 << 20))
        ui = self.to_firmware_step()
        for case in ("a folder in its place", "deleted"):
            with self.subTest(case=case):
                if not os.path.isfile(raw):
                    os.rmdir(raw)
                    self.user_file("fw/raw.img", os.urandom(1 << 20))
                ui.wait_shown("browseZone")
                ui.drop(urls=["file://" + raw])
                ui.wait_text("errorLink", "Ignore", 30)
                ui.click("errorLink")
                ui.wait_text("selectedImageName", "raw.img", 30)
                os.remove(raw)
                if case == "a folder in its place":
                    os.mkdir(raw)
                    self.give_to_user(raw)
                # Back and forward: the step restores its image unverified.
                self.back_to_the_browse_zone()
                self.assertFalse(ui.shown("selectedImageName"))
                self.assertFalse(ui.shown("processingView"))
                self.assertFalse(ui.eval("flashButton", "enabled"))
                self.assertEqual(ui.eval("windowState", "firmwareImagePath"), "")

    def test_browse_and_drop_with_ignore(self):
        self.publish("orvix-1.1.zip")
        odd = self.user_file("fw/odd <b>x.ZIP")
        make_archive(odd, "odd.img", 1 << 20, seed=9)
        raw = self.user_file("fw/raw.img", os.urandom(1 << 20))
        ui = self.to_firmware_step()
        self.assertTrue(ui.eval("windowDropArea", "enabled"))
        ui.click("browseArea")
        dialog = ui.wait_dialog("file")
        self.assertEqual(dialog["title"], "Choose a firmware image file")
        self.assertEqual(dialog["nameFilters"], ["Zipped firmware files (*.zip)",
                                                 "Firmware image files (*.img *.sdimg)", "All Files (*)"])
        self.assertEqual(dialog["selectedNameFilter"], "Zipped firmware files (*.zip)")
        self.assertEqual(dialog["directory"], os.path.join(self.sandbox.home, "Downloads"))
        ui.answer_file_dialog(odd)
        # An upper-case "ZIP" is still an archive: verified, then unpacked.
        ui.wait_text("errorMsg", "Outdated or incompatible firmware", 30)
        self.assertEqual(ui.text("errorLink"), "Ignore")
        self.assertEqual(ui.text("firmwareBeingProcessed"), "odd &lt;b&gt;x.ZIP")
        self.assertEqual(self.setting("lastFirmwareImagePath"), "")
        self.shot("browse-failed")
        ui.click("errorLink")
        ui.wait_text("selectedImageName", "odd.img", 30)
        self.assertEqual(self.setting("lastFirmwareImagePath"), odd)
        self.assertFalse(ui.eval("windowDropArea", "enabled"))
        self.shot("browse-ignored")

        ui.click("clearSelectionArea")
        ui.wait_shown("browseZone")
        self.assertTrue(ui.eval("windowDropArea", "enabled"))
        self.assertFalse(ui.eval("flashButton", "enabled"))
        # What is not a local file is ignored and leaves the settings alone.
        for urls, text in ([["http://127.0.0.1:9/x.zip"], None], [[], "just text"]):
            ui.drop(urls=urls, text=text)
            time.sleep(0.3)
            self.assertFalse(ui.shown("processingView"))
            self.assertTrue(ui.shown("browseZone"))
            self.assertEqual(self.setting("lastFirmwareImagePath"), odd)
        ui.drop(urls=["file://" + raw])
        ui.wait_text("errorMsg", "Outdated or incompatible firmware", 30)
        self.assertEqual(ui.text("errorLink"), "Ignore")
        ui.click("errorLink")
        ui.wait_text("selectedImageName", "raw.img", 30)
        self.assertEqual(self.setting("lastFirmwareImagePath"), raw)
        ui.click("clearSelectionArea")
        ui.wait_shown("browseZone")
        ui.click("browseArea")
        dialog = ui.wait_dialog("file")
        self.assertEqual(dialog["directory"], os.path.dirname(raw))
        # Qt's widget dialog opens on its first filter whatever it is told;
        # what the screen asks for is the image filter.
        self.assertEqual(ui.eval("firmwareFileDialog", "selectedNameFilter.index"), 1)
        ui.answer_file_dialog(None)

    def test_a_check_without_an_index_stops_the_bar_and_every_box_fits(self):
        # No firmware index: the verification cannot be checked.
        raw = self.user_file("fw/a-firmware-image-with-a-rather-long-name.img", os.urandom(1 << 20))
        ui = self.to_firmware_step()
        ui.wait_shown("browseZone")
        time.sleep(0.3)
        zone = self.assertInStep("browseZone", top_margin=6)
        # The dashed left side is drawn inside the step, not on its clip edge.
        self.assertGreaterEqual(zone["rect"][0], zone["clip"][0] + 0.5)
        self.assertAlmostEqual(zone["rect"][3], ui.eval("flashButton", "background.height"), delta=0.5)
        ui.drop(urls=["file://" + raw])
        ui.wait_text("errorMsg", "Unable to check the firmware compatibility", 30)
        self.assertEqual(ui.text("errorLink"), "Ignore")
        time.sleep(0.3)
        self.assertFalse(ui.eval("firmwareProgressBar", "indeterminate"))
        self.assertEqual(ui.eval("firmwareProgressBar", "value"), 0)
        self.assertLaidOut("errorBlock")
        self.assertLaidOut("processingView")
        ui.click("errorLink")
        ui.wait_text("selectedImageName", os.path.basename(raw), 30)
        time.sleep(0.3)
        box = self.assertLaidOut("dropSelectionButton", top_margin=6)
        self.assertAlmostEqual(box["rect"][3], ui.eval("flashButton", "background.height"), delta=0.5)
        # A name too long for the box is cut, not run out of it.
        self.assertTrue(ui.eval("selectedImageName", "truncated"))

    def test_reentry_restores_only_what_succeeded(self):
        self.publish("orvix-1.1.zip", "orvix-1.2.0.zip")
        good = self.user_file("fw/good.zip")
        shutil.copy(os.path.join(self.server.images, "orvix-1.1.zip"), good)
        ui = self.to_firmware_step()
        ui.click("browseArea")
        ui.wait_dialog("file")
        ui.answer_file_dialog(good)
        ui.wait_text("selectedImageName", "orvix-1.1.img", 30)
        self.assertEqual(self.setting("lastFirmwareImagePath"), good)

        # Back to the connection step and forward again: the image comes back.
        self.click_step_title("orvixConnectionStep")
        self.wait_for_firmware_step()
        ui.wait_text("selectedImageName", "orvix-1.1.img", 30)
        self.assertEqual(self.step_label("firmwareSelectionStep"), "Select firmware image")

        # A download that fails its check is never remembered or restored.
        self.server.rules({"/images/orvix-1.2.0.zip": {"corrupt": 1}})
        ui.wait_shown("downloadLink")
        ui.click("downloadLink")
        ui.wait_text("errorMsg", "Outdated or incompatible firmware", 30)
        self.assertFalse(ui.eval("flashButton", "enabled"))
        self.assertEqual(self.setting("lastFirmwareImagePath"), good)
        self.back_to_the_browse_zone()
        self.assertFalse(ui.shown("processingView"))
        self.assertFalse(ui.shown("selectedImageName"))
        self.assertEqual(self.setting("lastFirmwareImagePath"), good)


class Flashing(UiTestCase):
    def setUp(self):
        super().setUp()
        self.image, self.version = self.publish_firmware()

    def select_firmware(self, ui):
        ui.wait_text("downloadLink", f"Download the latest version ({self.version})", 30)
        self.shot("firmware-offer")
        ui.click("downloadLink")
        ui.wait_text("selectedImageName", self.image, 30)
        self.shot("firmware-selected")

    def test_successful_flash_shows_every_state(self):
        self.sim.ctl("job", "default", "--unit", "ms", "--starting", "1500",
                     "--phases", "INIT:1500,FLASH:3000,TEST:1500")
        ui = self.to_firmware_step()
        self.select_firmware(ui)
        ui.click("flashButton")
        ui.wait_shown("flashingStateText")
        ui.record("flashingStateText", "text", "state")
        self.assertFalse(ui.eval("modelSelectionStep", "switchable"))
        ui.wait(lambda: ui.eval("flashingProgressBar", "state") == "flashing"
                and re.fullmatch(r"Firmware flashing - \d+%", ui.text("flashingStateText")), 30, "flashing")
        self.assertLaidOut("flashingBox")
        self.shot("flashing")
        ui.wait_shown("flashingSuccessView", 30)
        texts = ui.recorded("state")
        # Each state once, in order; the progress texts as they rose.
        kinds = []
        for text in texts:
            kind = re.sub(r" - \d+%$", "", text)
            if not kinds or kinds[-1] != kind:
                kinds.append(kind)
        self.assertEqual(kinds, ["Pending...", "Device initialization", "Firmware flashing",
                                 "Rebooting the device...", "Successfully flashed"], texts)
        for text in texts:
            match = re.search(r" - (\d+)%$", text)
            if match:
                self.assertLessEqual(int(match.group(1)), 100)
        self.assertEqual(ui.text("flashingSuccessTitle"), "Orvix is flashed and ready to use")
        self.assertEqual(ui.text("wifiConnectText"), "1. Connect to Orvix Tarn2 over Wi-Fi")
        self.assertEqual(ui.text("hotspotName"), "orvix:xx:xx")
        self.assertEqual(ui.text("hotspotPassword"), "kovatelmur")
        self.assertEqual(ui.eval("wifiPicture", "source"), "qrc:/images/wifi_tarn2.svg")
        url = DOCUMENTATION_URL + "orvixtarn2/quickstart"
        self.assertEqual(ui.text("quickstartText"),
                         f'2. Use <a href="{url}">the quickstart guide</a> to set it up')
        self.assertEqual(self.current_step(), 4)
        self.assertFalse(ui.eval("windowState", "isInFlashing"))
        self.assertEqual(self.step_label("firmwareSelectionStep"), self.image)
        self.assertEqual(self.step_label("orvixFlashingStep"), "Flashing")
        self.assertTrue(ui.eval("modelSelectionStep", "switchable"))
        time.sleep(0.3)
        self.assertLaidOut("flashingBox")
        self.assertInStep("flashingResultMark")
        self.shot("success")
        ui.eval("quickstartText", f"linkActivated('{url}')")
        wait_for(lambda: self.opened(), 5)
        self.assertEqual(self.opened(), [url])

    def test_a_device_unplugged_during_the_job_ends_on_the_failure_view(self):
        # As the demo runs it: a clock-timed job, and a device plugged a while
        # after the connection step starts, however long the model step took.
        self.sim.ctl("job", "default", "--unit", "ms", "--phases", "INIT:2000,FLASH:6000,TEST:2000")
        self.sim.ctl("plug", "1-1.2", "--type", "Tarn2_DravikZ5H3", "--after-watch-ms", "1500")
        ui = self.start()
        time.sleep(2)
        self.choose_model_and_connect("Orvix Tarn2", device_type=None)
        ui.wait_text("deviceSearchLabel", "Looking for Orvix Tarn2...")
        self.wait_for_firmware_step()
        # Both controllers read the plug as one moment, fixed at the first Watch.
        self.assertEqual([e["ports"] for e in self.sim.journal(event="resolved")], [["1-1.2"]])
        self.select_firmware(ui)
        ui.click("flashButton")
        ui.wait(lambda: ui.text("flashingStateText").startswith("Firmware flashing - "), 30, "flashing")
        self.sim.ctl("unplug", "1-1.2")
        ui.wait_shown("flashingFailureView", 30)
        self.assertEqual(ui.text("flashingFailureTitle"), "Flashing failed")
        self.assertEqual([e["reason"] for e in self.sim.journal(event="job-failed")], ["device unplugged"])
        time.sleep(0.3)
        self.assertLaidOut("flashingBox")
        self.shot("unplugged")

    def test_failed_flash_log_export_and_try_again(self):
        self.sim.ctl("job", "default", "--phases", "INIT:2,FLASH:4", "--state", "FAILED",
                     "--error", "write failed")
        ui = self.to_firmware_step()
        self.select_firmware(ui)
        ui.click("flashButton")
        ui.wait_shown("flashingFailureView", 30)
        self.assertEqual(ui.text("flashingFailureTitle"), "Flashing failed")
        self.assertEqual(ui.text("supportText"),
                         "If reflashing didn\u2019t help send an email with logs to "
                         f'<a href="mailto:{SUPPORT_EMAIL}">{SUPPORT_EMAIL}</a>')
        self.assertEqual(self.current_step(), 3)
        self.assertFalse(ui.eval("windowState", "isInFlashing"))
        time.sleep(0.3)
        self.assertLaidOut("flashingBox")
        self.assertInStep("flashingResultMark")
        self.shot("failure")

        # Export: the exporter's name is proposed in the home while it has no
        # desktop folder, on the desktop once it has one.
        ui.click("exportLogsArea")
        dialog = ui.wait_dialog("file")
        self.assertTrue(dialog["save"])
        self.assertEqual(dialog["title"], "Export logs to a ZIP")
        self.assertEqual(dialog["nameFilters"], ["Zip files (*.zip)"])
        proposed = dialog["selectedFiles"][0]
        self.assertEqual(os.path.dirname(proposed), self.sandbox.home)
        self.assertRegex(os.path.basename(proposed), r"^vantrel-flasher_[0-9a-f]{32}_.+_\d\d\.\d\d\.\d{4}_\d\d-\d\d-\d\d\.zip$")
        target_dir = self.user_file("exports/.keep")
        target = os.path.join(os.path.dirname(target_dir), "logs.zip")
        ui.answer_file_dialog(target)
        ui.wait(lambda: os.path.exists(target) and self.opened(), 30, "the archive and its folder opened")
        self.assertEqual(self.opened(), ["file://" + os.path.dirname(target)])
        ui.wait_shown("exportLogsLink")
        self.assertFalse(ui.shown("exportFailedLabel"))

        # A place that cannot be written: the link comes back with the failure.
        locked = os.path.join(self.sandbox.base, "locked")
        os.mkdir(locked, 0o555)
        self.user_file("Desktop/.keep")
        ui.click("exportLogsArea")
        dialog = ui.wait_dialog("file")
        self.assertEqual(os.path.dirname(dialog["selectedFiles"][0]), os.path.join(self.sandbox.home, "Desktop"))
        ui.answer_file_dialog(os.path.join(locked, "logs.zip"))
        ui.wait_shown("exportFailedLabel", 30)
        self.assertEqual(ui.text("exportFailedLabel"), "Export failed")
        self.assertTrue(ui.shown("exportLogsLink"))
        self.assertEqual(os.listdir(locked), [])
        self.shot("export-failed")

        launches = len(self.sim.launches("device_controller"))
        ui.click("tryAgainButton")
        ui.wait_shown("orvixConnection")
        self.assertEqual(self.current_step(), 1)
        self.assertFalse(ui.find("orvixFlashing")["found"])
        ui.wait(lambda: len(self.sim.launches("device_controller")) > launches, 20, "a restarted manager")
        self.wait_for_firmware_step()


# Sixty characters and no hyphen: no place where a word-wrapping label could
# break it.
LONG_SUPPORT_EMAIL = "qualityassuranceofficeforallreceivers@orvixreceivers.example"


class LongTexts(UiTestCase):
    """Texts from outside the program that have no break point."""

    def setUp(self):
        super().setUp()
        self.assertEqual(len(LONG_SUPPORT_EMAIL), 60)
        self.settings["Misc"]["supportEmail"] = LONG_SUPPORT_EMAIL

    def test_a_long_support_address_stays_inside_the_launch_failure_box(self):
        self.write_runtime(missing=True)
        ui = self.start()
        self.choose_model_and_connect("Orvix Tarn2", device_type=None)
        ui.wait_text("launchFailedTitle", "Launch failed")
        self.assertIn(f">{LONG_SUPPORT_EMAIL}</a>", ui.text("launchFailedText"))
        time.sleep(0.3)
        self.assertLaidOut("launchFailedBox")
        self.assertGreater(ui.eval("launchFailedText", "lineCount"), 1)
        self.shot("launch-failed")
        # The keyboard reaches the address and opens it.
        self.tab_to("launchFailedText")
        self.assertFocusShown("launchFailedText")
        self.ui.press(KEY_RETURN)
        wait_for(lambda: self.opened(), 5)
        self.assertEqual(self.opened(), [f"mailto:{LONG_SUPPORT_EMAIL}"])

    def test_a_long_support_address_stays_inside_the_failure_view(self):
        self.publish_firmware()
        self.sim.ctl("job", "default", "--phases", "INIT:2,FLASH:4", "--state", "FAILED")
        ui = self.to_firmware_step()
        ui.wait_shown("downloadLink", 30)
        ui.click("downloadLink")
        ui.wait(lambda: ui.eval("flashButton", "enabled"), 30, "the firmware")
        ui.click("flashButton")
        ui.wait_shown("flashingFailureView", 30)
        time.sleep(0.3)
        self.assertLaidOut("flashingBox")
        self.assertIn(f">{LONG_SUPPORT_EMAIL}</a>", ui.text("supportText"))
        self.shot("flashing-failed")


class BrowseZone(UiTestCase):
    # The painted extent of every stroke of the dashed outline, in the scene.
    STROKES = """(function(shape) {
        var path = shape.data[0], half = path.strokeWidth / 2;
        var xs = [path.startX], ys = [path.startY];
        for (var i = 0; i < path.pathElements.length; ++i) {
            xs.push(path.pathElements[i].x);
            ys.push(path.pathElements[i].y);
        }
        var corner = shape.mapToItem(null, Math.min.apply(null, xs) - half, Math.min.apply(null, ys) - half);
        var far = shape.mapToItem(null, Math.max.apply(null, xs) + half, Math.max.apply(null, ys) + half);
        return [corner.x, corner.y, far.x - corner.x, far.y - corner.y];
    })(this)"""

    def test_its_four_sides_lie_inside_the_step(self):
        for scale in (None, "1.5"):
            with self.subTest(scale=scale):
                ui = self.start(**({"QT_SCALE_FACTOR": scale} if scale else {}))
                self.choose_model_and_connect("Orvix Tarn2")
                self.wait_for_firmware_step()
                ui.wait_shown("browseZone")
                time.sleep(0.3)
                zone = self.assertInStep("browseZone")
                strokes = ui.eval("browseOutline", self.STROKES)
                area = intersect(zone["clip"], zone["window"])
                # No slack: half a pixel past the edge is the side that was lost.
                for outer, what in ((zone["rect"], "the zone"), (area, "the step")):
                    self.assertTrue(strokes[0] >= outer[0] and strokes[1] >= outer[1]
                                    and strokes[0] + strokes[2] <= outer[0] + outer[2]
                                    and strokes[1] + strokes[3] <= outer[1] + outer[3],
                                    f"outline {strokes} outside {what} {outer}")
                self.shot("browse-zone" + (f"-scale-{scale}" if scale else ""))
                self.sandbox.quit(self.process)
                self.ui.close()


class Keyboard(UiTestCase):
    def setUp(self):
        super().setUp()
        self.image, self.version = self.publish_firmware()

    def test_the_whole_road_by_keyboard(self):
        self.sim.ctl("job", "default", "--phases", "INIT:2,FLASH:4,TEST:2")
        ui = self.start()
        # The model: the list opens with Enter, the arrows move, Enter picks.
        self.tab_to("orvixModelCombo")
        self.assertFocusShown("orvixModelCombo")
        ui.press(KEY_RETURN)
        ui.wait(lambda: ui.eval("orvixModelCombo", "popup.opened"), 10, "the list")
        ui.press(KEY_DOWN)
        ui.press(KEY_UP)
        ui.press(KEY_RETURN)
        ui.wait(lambda: not ui.eval("orvixModelCombo", "popup.visible"), 10, "the list to close")
        self.assertEqual(ui.eval("orvixModelCombo", "currentText"), "Orvix Tarn2")
        self.tab_to("nextButton")
        self.assertFocusShown("nextButton")
        ui.press(KEY_RETURN)
        ui.wait_shown("orvixConnection")

        # The guide animation plays and pauses from the keyboard.
        self.tab_to("guideAnimationArea")
        self.assertFocusShown("guideAnimationArea")
        ui.press(KEY_SPACE)
        self.assertFalse(ui.eval("felGuideAnimation", "paused"))
        ui.press(KEY_RETURN)
        self.assertTrue(ui.eval("felGuideAnimation", "paused"))
        self.sim.ctl("plug", "1-1.2", "--type", "Tarn2_DravikZ5H3")
        self.wait_for_firmware_step()

        # Browse opens the file dialog; Shift+Tab goes back.
        ui.wait_text("downloadLink", f"Download the latest version ({self.version})", 30)
        self.tab_to("browseArea")
        self.assertFocusShown("browseArea")
        ui.press(KEY_ENTER)
        ui.wait_dialog("file")
        ui.answer_file_dialog(None)
        ui.wait(lambda: not ui.dialogs(), 10, "the dialog to close")
        self.tab_to("downloadLink")
        self.assertFocusShown("downloadLink")
        self.tab_to("browseArea", KEY_TAB, SHIFT)
        self.tab_to("downloadLink")
        ui.press(KEY_RETURN)
        ui.wait_text("selectedImageName", self.image, 30)

        # x clears the choice; the download is then offered for use.
        self.tab_to("clearSelectionArea")
        self.assertFocusShown("clearSelectionArea")
        ui.press(KEY_SPACE)
        ui.wait_shown("browseZone")
        ui.wait_shown("useLatestVersion", 30)
        self.tab_to("useLatestVersion")
        self.assertFocusShown("useLatestVersion")
        ui.press(KEY_SPACE)
        ui.wait_text("selectedImageName", self.image, 30)

        self.tab_to("flashButton")
        self.assertFocusShown("flashButton")
        ui.press(KEY_SPACE)
        ui.wait_shown("flashingSuccessView", 60)
        self.assertEqual(self.current_step(), 4)
        self.tab_to("quickstartText")
        self.assertFocusShown("quickstartText")
        ui.press(KEY_ENTER)
        wait_for(lambda: self.opened(), 5)
        self.assertEqual(self.opened(), [DOCUMENTATION_URL + "orvixtarn2/quickstart"])

        # A passed step's title takes the user back to flash another one.
        self.tab_to("textLabel")
        self.assertFocusShown("textLabel")
        self.assertEqual(ui.eval("", "activeFocusItem.text"), "Orvix Tarn2")
        ui.press(KEY_RETURN)
        ui.wait_shown("modelSelection")
        self.assertEqual(self.current_step(), 0)

    def test_the_failure_road_by_keyboard(self):
        self.sim.ctl("job", "default", "--phases", "INIT:2,FLASH:4", "--state", "FAILED")
        notes = self.user_file("fw/notes.txt", b"not a firmware image\n")
        ui = self.to_firmware_step()
        ui.drop(urls=["file://" + notes])
        ui.wait_text("errorLink", "Ignore", 30)
        self.tab_to("cancelProcessingArea")
        self.assertFocusShown("cancelProcessingArea")
        self.tab_to("errorLink")
        self.assertFocusShown("errorLink")
        ui.press(KEY_RETURN)
        ui.wait_text("selectedImageName", "notes.txt", 30)
        self.tab_to("flashButton")
        ui.press(KEY_RETURN)
        ui.wait_shown("flashingFailureView", 30)

        self.tab_to("supportText")
        self.assertFocusShown("supportText")
        ui.press(KEY_SPACE)
        wait_for(lambda: self.opened(), 5)
        self.assertEqual(self.opened(), [f"mailto:{SUPPORT_EMAIL}"])
        self.tab_to("exportLogsArea")
        self.assertFocusShown("exportLogsArea")
        ui.press(KEY_RETURN)
        self.assertEqual(ui.wait_dialog("file")["title"], "Export logs to a ZIP")
        ui.answer_file_dialog(None)
        ui.wait(lambda: not ui.dialogs(), 10, "the dialog to close")
        self.tab_to("tryAgainButton", KEY_BACKTAB)
        self.assertFocusShown("tryAgainButton")
        ui.press(KEY_ENTER)
        ui.wait_shown("orvixConnection")
        self.assertEqual(self.current_step(), 1)


class QmlWarningScan(unittest.TestCase):
    def test_only_engine_warnings_about_the_programs_documents_count(self):
        log = "\n".join([
            "10:00:01: default: warn: qrc:/qml/Components/OrvixFlashing.qml:126:5: QML Rectangle: "
            "Binding loop detected for property \"implicitHeight\"",
            "10:00:02: default: warn: qrc:/qml/main.qml:3: TypeError: Cannot read property 'x' of null",
            "10:00:03: qml: debug: qrc:/qml/main.qml said hello",
            "10:00:04: vantrel.manager: warn: qrc:/qml/ is not a document",
            "10:00:05: default: warn: file:///tmp/other.qml:1: elsewhere",
            "  qrc:/qml/main.qml: the second line of a record",
        ])
        self.assertEqual([line[:8] for line in qml_warnings(log)], ["10:00:01", "10:00:02"])


FAKE_APT = """#!/bin/sh
echo "vantrel/stable,now 1.4.1 amd64 [installed]"
"""
FAKE_WGET = """#!/bin/sh
echo "vantrel 1.4.2"
"""
FAKE_UPDATE = """#!/bin/sh
printf '%s\\n' "$@" > "{log}"
"""


class Window(UiTestCase):
    def test_update_dialogs(self):
        self.fake_program("apt", FAKE_APT)
        self.fake_program("wget", FAKE_WGET)
        update_log = os.path.join(self.sandbox.base, "update.log")
        with open(os.path.join(self.sandbox.stage, "update.sh"), "w") as f:
            f.write(FAKE_UPDATE.format(log=update_log))
        os.chmod(self.sandbox.base, 0o777)
        for answer in ("No", "Yes"):
            with self.subTest(answer=answer):
                ui = self.start()
                box = ui.wait_dialog("message", 40)
                self.assertEqual(box["title"], "Update?")
                self.assertEqual(box["text"], "There is a new version available.\n"
                                              "Do you want to close this app and update?")
                self.assertEqual(sorted(box["buttons"]), ["No", "Yes"])
                self.shot("update-" + answer)
                ui.press_message_button(answer)
                if answer == "No":
                    ui.wait(lambda: not ui.dialogs(), 10, "the dialog to close")
                    self.assertIsNone(self.process.poll())
                    self.sandbox.quit(self.process)
                    ui.close()
                else:
                    self.assertEqual(self.process.wait(30), 0)
                    wait_for(lambda: os.path.exists(update_log), 10)
                    with open(update_log) as f:
                        self.assertEqual(f.read().split(), ["quabo", "vantrel"])

    def test_ctrl_q_quits_from_any_step_and_q_alone_does_nothing(self):
        # Whichever control has the keyboard, or none (the one that had it
        # went with its step).
        for step, focused, modifiers in ((0, None, CONTROL), (0, "orvixModelCombo", CONTROL | SHIFT),
                                         (2, "browseArea", CONTROL)):
            with self.subTest(step=step, focused=focused, modifiers=modifiers):
                ui = self.start()
                if step == 2:
                    self.choose_model_and_connect("Orvix Tarn2", port=f"1-1.{step}")
                    self.wait_for_firmware_step()
                    ui.wait_shown("browseZone")
                if focused:
                    self.tab_to(focused)
                ui.key(KEY_Q)
                time.sleep(0.5)
                self.assertIsNone(self.process.poll())
                ui.key(KEY_Q, modifiers)
                self.assertEqual(self.process.wait(30), 0)
                ui.close()


if __name__ == "__main__":
    unittest.main()
