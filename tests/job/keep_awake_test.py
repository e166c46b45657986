#!/usr/bin/python3
"""The computer is kept awake while a disc is written or erased: vemor-cli takes systemd-logind's
inhibitor lock at the start and gives it back at the end, whether the burn succeeded, failed or was
stopped. Run against a stand-in logind (python3-dbusmock) on a private system bus; without logind
the burn goes on and says, once, that the computer may sleep."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

import dbus
import dbusmock

BIN = os.environ.get("VEMOR_BIN_DIR", "")
LOCK = ("sleep:idle", "Vemor", "Writing a disc", "block")


def wait_for(predicate, seconds=15.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class KeepAwake(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.dbus_con = cls.get_dbus(system_bus=True)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run"), ("VEMOR_VDRIVE_DIR", "vd")):
            os.makedirs(os.path.join(d, sub), mode=0o700)
            self.env[name] = os.path.join(d, sub)
        self.source = os.path.join(d, "backup.bin")
        with open(self.source, "wb") as f:
            f.write(os.urandom(400 * 1024))
        self.logind, obj = self.spawn_server_template("logind", {}, stdout=subprocess.DEVNULL)
        self.manager = dbus.Interface(obj, "org.freedesktop.login1.Manager")
        self.mock = dbus.Interface(obj, dbusmock.MOCK_IFACE)

    def tearDown(self):
        if self.logind.poll() is None:
            self.logind.terminate()
            self.logind.wait()
        self.tmp.cleanup()

    def run_vemor(self, program, *args):
        return subprocess.run([os.path.join(BIN, program), *args], env=self.env, capture_output=True, text=True,
                              timeout=180)

    def insert(self, kind, faults=None):
        self.assertEqual(self.run_vemor("vemor-vdisc", "eject", "vdrive0").returncode, 0)
        if faults is not None:
            with open(os.path.join(self.env["VEMOR_VDRIVE_DIR"], "drives.json"), "w") as f:
                json.dump({"drives": [{"name": "vdrive0", "faults": faults}]}, f)
        if kind:
            r = self.run_vemor("vemor-vdisc", "insert", "vdrive0", kind)
            self.assertEqual(r.returncode, 0, r.stderr)

    def inhibitors(self):
        return [tuple(str(x) for x in i[:4]) for i in self.manager.ListInhibitors()]

    def inhibit_calls(self):
        return [tuple(str(a) for a in call[2]) for call in self.mock.GetCalls() if str(call[1]) == "Inhibit"]

    def held_burn(self):
        """A burn that waits at a block of its write until the test lets it go on."""
        release = os.path.join(self.tmp.name, "release")
        self.insert("cd-r", {"hold_write": {"lba": 40, "release": release}})
        burn = subprocess.Popen([os.path.join(BIN, "vemor-cli"), "burn", self.source], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(wait_for(lambda: os.path.exists(release + ".held") or burn.poll() is not None, 60),
                        "the write never reached the held block")
        self.assertIsNone(burn.poll(), burn.stderr.read() if burn.poll() is not None else "")
        return burn, release

    def test_the_lock_is_held_while_writing_and_given_back_at_the_end(self):
        burn, release = self.held_burn()
        self.assertEqual(self.inhibitors(), [LOCK])
        open(release, "w").close()
        out, err = burn.communicate(timeout=120)
        self.assertEqual(burn.returncode, 0, err)
        self.assertNotIn("may go to sleep", err)
        self.assertTrue(wait_for(lambda: self.inhibitors() == []), self.inhibitors())
        self.assertEqual(self.inhibit_calls(), [LOCK])

    def test_the_lock_is_given_back_when_the_burn_is_stopped(self):
        burn, release = self.held_burn()
        self.assertEqual(self.inhibitors(), [LOCK])
        burn.send_signal(signal.SIGTERM)  # a script without a terminal: the write is aborted
        time.sleep(1.0)  # the program looks at its signals a few times a second
        open(release, "w").close()
        out, err = burn.communicate(timeout=120)
        self.assertNotEqual(burn.returncode, 0, out)
        self.assertTrue(wait_for(lambda: self.inhibitors() == []), self.inhibitors())

    def test_the_lock_is_given_back_when_the_burn_fails(self):
        self.insert("")  # an empty tray: the disc check fails before anything is written
        r = self.run_vemor("vemor-cli", "burn", self.source)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(self.inhibit_calls(), [LOCK])
        self.assertTrue(wait_for(lambda: self.inhibitors() == []), self.inhibitors())

    def test_an_erase_holds_the_lock_with_its_own_reason(self):
        self.insert("cd-rw")
        self.assertEqual(self.run_vemor("vemor-cli", "burn", self.source).returncode, 0)
        r = self.run_vemor("vemor-cli", "erase")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(("sleep:idle", "Vemor", "Erasing a disc", "block"), self.inhibit_calls())
        self.assertTrue(wait_for(lambda: self.inhibitors() == []), self.inhibitors())

    def test_without_logind_the_burn_goes_on_and_says_so_once(self):
        self.logind.terminate()
        self.logind.wait()
        self.insert("cd-r")
        r = self.run_vemor("vemor-cli", "burn", self.source)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("the computer may go to sleep"), 1, r.stderr)


if __name__ == "__main__":
    if not BIN:
        raise SystemExit("VEMOR_BIN_DIR names the folder of vemor-cli and vemor-vdisc")
    unittest.main(verbosity=2)
