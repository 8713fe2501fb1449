#!/usr/bin/env python3
"""Writes the demo firmware archive into <root>/images and the file server's
rules file, so that tools/fileserver offers one version for every Orvix model.

    make_firmware.py ROOT RULES_FILE
"""
import json
import os
import random
import sys
import zipfile

ORVIX_MODELS = ["OrvixTarn2", "OrvixKvoplus", "OrvixKvoplusRevB", "OrvixKvo2", "OrvixTarnplus",
                "OrvixModule", "OrvixTarn"]
VERSION = "2.3"


def main():
    root, rules = sys.argv[1], sys.argv[2]
    images = os.path.join(root, "images")
    os.makedirs(images, exist_ok=True)
    archive = os.path.join(images, "orvix-demo.zip")
    if not os.path.exists(archive):
        # 6 MiB of fixed pseudo-random bytes: a download long enough to watch.
        data = random.Random(2024).randbytes(6 << 20)
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as out:
            out.writestr("orvix-demo.img", data)
    with open(rules, "w") as f:
        # The generated index, for every model; about three seconds to download.
        json.dump({"devices": ORVIX_MODELS, "version": VERSION,
                   "paths": {"/images/orvix-demo.zip": {"rate": 2 << 20}}}, f)


if __name__ == "__main__":
    main()
