#!/usr/bin/env python3
"""scripts/check-app-bundle refuses each fault a broken Info.plist or bundle
can have, starting from the Info.plist the build generated.

Environment: CHECK_APP_BUNDLE (the script), INFO_PLIST (the generated file),
DEPLOYMENT_TARGET.
"""

import os
import plistlib
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.environ["CHECK_APP_BUNDLE"]
TARGET = os.environ["DEPLOYMENT_TARGET"]
with open(os.environ["INFO_PLIST"], "rb") as file:
    GENERATED = plistlib.load(file)


def check(*arguments):
    result = subprocess.run([SCRIPT, "--deployment-target", TARGET, *arguments], capture_output=True, text=True)
    return result.returncode, result.stderr


def write_executable(path, text="#!/bin/sh\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, 0o755)


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def plist(self, info):
        path = os.path.join(self.dir, "Info.plist")
        with open(path, "wb") as file:
            plistlib.dump(info, file)
        return path

    def helper_with_bridge(self):
        helper = os.path.join(self.dir, "bin", "orvalise-menubar")
        write_executable(helper)
        write_executable(os.path.join(self.dir, "bin", "orvalise-mac"))
        return helper

    def bundle(self, info=GENERATED):
        app = os.path.join(self.dir, "Orvalise Helper.app")
        os.makedirs(os.path.join(app, "Contents", "MacOS"))
        with open(os.path.join(app, "Contents", "Info.plist"), "wb") as file:
            plistlib.dump(info, file)
        write_executable(os.path.join(app, "Contents", "MacOS", info["CFBundleExecutable"]))
        write_executable(os.path.join(app, "Contents", "MacOS", "orvalise-mac"), "bridge")
        return app


class InfoPlist(Fixture):
    def test_the_generated_file_passes(self):
        self.assertEqual(check("--info-plist", self.plist(GENERATED), "--executable", self.helper_with_bridge()),
                         (0, ""))

    def test_each_fault_is_refused_by_name(self):
        def without(key):
            return lambda info: info.pop(key)

        def setting(key, value):
            return lambda info: info.__setitem__(key, value)

        cases = [
            ("an older minimum system", setting("LSMinimumSystemVersion", "12.0"),
             f"LSMinimumSystemVersion must be the deployment target {TARGET}"),
            ("no minimum system", without("LSMinimumSystemVersion"), "LSMinimumSystemVersion must be"),
            ("no transport security exception", without("NSAppTransportSecurity"), "NSAppTransportSecurity must be"),
            ("local networking off", setting("NSAppTransportSecurity", {"NSAllowsLocalNetworking": False}),
             "NSAllowsLocalNetworking to true"),
            ("a Dock icon", without("LSUIElement"), "LSUIElement must be true"),
            ("LSUIElement as text", setting("LSUIElement", "YES"), "LSUIElement must be true"),
            ("no identifier", without("CFBundleIdentifier"), "CFBundleIdentifier must be"),
            ("no executable", without("CFBundleExecutable"), "CFBundleExecutable must be"),
            ("an executable path", setting("CFBundleExecutable", "MacOS/helper"), "CFBundleExecutable must be"),
            ("unfilled by CMake", setting("CFBundleName", "${MACOSX_BUNDLE_BUNDLE_NAME}"), "unfilled placeholder"),
            ("unfilled by configure_file", setting("CFBundleVersion", "@ORVALISE_APP_BUILD@"), "CFBundleVersion"),
            ("not an app", setting("CFBundlePackageType", "BNDL"), "CFBundlePackageType must be"),
        ]
        helper = self.helper_with_bridge()
        for name, change, message in cases:
            with self.subTest(name):
                info = dict(GENERATED)
                change(info)
                status, err = check("--info-plist", self.plist(info), "--executable", helper)
                self.assertEqual(status, 1)
                self.assertIn(message, err)

    def test_a_file_that_is_no_property_list_is_refused(self):
        path = os.path.join(self.dir, "Info.plist")
        with open(path, "w") as file:
            file.write("<plist><dict><key>broken")
        status, err = check("--info-plist", path, "--executable", self.helper_with_bridge())
        self.assertEqual(status, 1)
        self.assertIn("not a readable property list", err)

    def test_a_helper_without_its_bridge_is_refused(self):
        helper = os.path.join(self.dir, "orvalise-menubar")
        write_executable(helper)
        status, err = check("--info-plist", self.plist(GENERATED), "--executable", helper)
        self.assertEqual(status, 1)
        self.assertIn("orvalise-mac is missing", err)


class Bundle(Fixture):
    def test_a_complete_bundle_passes(self):
        self.assertEqual(check("--bundle", self.bundle()), (0, ""))

    def test_layout_faults_are_refused(self):
        cases = [
            ("no bridge", lambda app: os.remove(os.path.join(app, "Contents/MacOS/orvalise-mac")),
             "orvalise-mac is missing"),
            ("a bridge that cannot run", lambda app: os.chmod(os.path.join(app, "Contents/MacOS/orvalise-mac"), 0o644),
             "orvalise-mac is not executable"),
            ("no executable under its plist name",
             lambda app: os.remove(os.path.join(app, "Contents/MacOS", GENERATED["CFBundleExecutable"])),
             "the app's executable is missing"),
        ]
        for name, damage, message in cases:
            with self.subTest(name):
                app = self.bundle()
                damage(app)
                status, err = check("--bundle", app)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                shutil.rmtree(app)

    def test_a_bridge_older_than_the_build_is_refused(self):
        app = self.bundle()
        built = os.path.join(self.dir, "orvalise-mac")
        write_executable(built, "bridge, rebuilt")
        status, err = check("--bundle", app, "--bridge-source", built)
        self.assertEqual(status, 1)
        self.assertIn("is stale", err)
        write_executable(built, "bridge")
        self.assertEqual(check("--bundle", app, "--bridge-source", built), (0, ""))


if __name__ == "__main__":
    unittest.main()
