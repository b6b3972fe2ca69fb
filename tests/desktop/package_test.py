#!/usr/bin/python3
"""The Debian package and the set-up of a user who is not root.

The package is built as `make deb` builds it (scripts/build-deb), pointed at
the stand-in service, checked by lintian and desktop-file-validate, installed
with apt, run from /usr/bin by a user made for the test under the test
desktop, and purged. Whatever the test installs it removes again, also when it
fails; a machine that already has the package is left alone.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import DesktopTestCase
from processes import start_bus
from users import ScratchUser, can_make_users
from waits import wait_for
from x_session import MAIN_TITLE

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_ID = "com.quillant.corvessa"
ENTRY = f"/usr/share/applications/{APP_ID}.desktop"
TRAY_NOTICE = "Running in the tray. A round countdown clock will guide your next blink."
TRAY_PICTURE_FOLDER = os.path.join("corvessa", "tray")
# What the package is built with: a key that a shell or make would split.
PACKAGE_KEY = "two words; here"
STRAY_PAGE = "untracked-probe.txt"


def text_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def package_status(name):
    """dpkg's status of a package, empty when dpkg has never heard of it."""
    return subprocess.run(["dpkg-query", "-W", "-f", "${Status}", name], capture_output=True,
                          text=True).stdout.strip()


def installed_packages():
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}:${Architecture} ${Status}\n"],
                         capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.endswith(" installed")}


def owners_of(path):
    """The packages that ship `path`, by dpkg's database."""
    result = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def checkout_files():
    """The checkout's own files as they stand, new ones included, without builds
    or ignored files."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    names = [name for name in listed.decode().split("\0") if name]
    return [name for name in names if os.path.lexists(os.path.join(ROOT, name))]


def copy_of_checkout(folder, uid=None, gid=None):
    """The checkout's files in `folder`, owned by uid:gid when given: a user the
    test makes may not be able to enter the checkout itself."""
    for name in checkout_files():
        target = os.path.join(folder, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), target, follow_symlinks=False)
    if uid is not None:
        for base, dirs, files in os.walk(folder):
            for name in [base, *(os.path.join(base, n) for n in dirs + files)]:
                os.lchown(name, uid, gid)
    return folder


def apt(*args):
    # Another apt run on the machine holds the lock for a while; wait for it.
    return subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=300", *args],
                          capture_output=True, text=True,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


class PackageTest(DesktopTestCase):
    workdir_prefix = "corvessa-package-"

    @classmethod
    def setUpClass(cls):
        why = can_make_users()
        if why:
            raise unittest.SkipTest(why)
        for tool in ("dpkg-buildpackage", "lintian", "desktop-file-validate", "apt-get", "xhost"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (scripts/install-deps test)")
        if package_status("corvessa") not in ("", "unknown ok not-installed"):
            raise unittest.SkipTest("the package is on this machine already: left alone")
        super().setUpClass()
        cls.package = cls.build_package()

    @classmethod
    def build_package(cls):
        """The package as `make deb` builds it, from a checkout whose working tree
        differs from its commit: a stray file in pages/ and a tracked file deleted."""
        checkout = os.path.join(cls.workdir, "checkout")
        copy_of_checkout(checkout)
        git = ["git", "-C", checkout, "-c", "user.name=t", "-c", "user.email=t@t.invalid"]
        for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "as checked out"]):
            subprocess.run([*git, *step], check=True, capture_output=True)
        with open(os.path.join(checkout, "pages", STRAY_PAGE), "w") as f:
            f.write("not committed")
        os.remove(os.path.join(checkout, "README.md"))
        dist = os.path.join(cls.workdir, "dist")
        cls.deb_work = os.path.join(cls.workdir, "build-deb")
        # Written as a user writes it on make's command line: the key's blanks
        # and ";" unquoted, and a development server that must not win.
        settings = (f"-DCORVESSA_SERVICE_BASE_URL=http://127.0.0.1:{harness.ARGS.port}/api "
                    f"-DCORVESSA_SERVICE_KEY={PACKAGE_KEY} "
                    f"-DCORVESSA_DEV_SERVER={harness.ARGS.dev_default}")
        build = subprocess.run(
            ["make", "-s", "-C", checkout, "-o", "test-deps", "deb", f"CMAKE_ARGS={settings}"],
            capture_output=True, text=True,
            env=dict(os.environ, DEB_WORK=cls.deb_work, DEB_DIST=dist))
        cls.build_output = build.stdout + build.stderr
        if build.returncode != 0:
            raise AssertionError("the package build failed:\n" + cls.build_output[-8000:])
        packages = [name for name in os.listdir(dist) if re.fullmatch(r"corvessa_.*\.deb", name)]
        if len(packages) != 1:
            raise AssertionError(f"not one package in {dist}: {packages}")
        return os.path.join(dist, packages[0])

    def test_the_package_holds_the_commit_and_the_settings_whole(self):
        said = [line for line in self.build_output.splitlines() if "differs from" in line]
        self.assertEqual(len(said), 1, self.build_output[-4000:])
        self.assertIn("the package is built from", said[0])
        unpacked = os.path.join(self.workdir, "unpacked-commit")
        subprocess.run(["dpkg-deb", "-x", self.package, unpacked], check=True)
        with open(os.path.join(unpacked, "usr", "bin", "corvessa"), "rb") as f:
            program = f.read()
        self.assertFalse(STRAY_PAGE.encode() in program, f"{STRAY_PAGE} is in the program")
        # The key reaches the program whole: the installed program's test sees
        # it in the service's requests.
        caches = [os.path.join(base, "CMakeCache.txt") for base, _, files in os.walk(self.deb_work)
                  if "CMakeCache.txt" in files]
        self.assertEqual(len(caches), 1, caches)
        cache = text_of(caches[0]).splitlines()
        self.assertIn(f"CORVESSA_SERVICE_KEY:STRING={PACKAGE_KEY}", cache)
        self.assertIn("CORVESSA_DEV_SERVER:STRING=", cache)
        self.assertNotIn("Ignoring extra path", self.build_output)

    def test_lintian_reports_no_error_and_the_entry_is_valid(self):
        lint = subprocess.run(["lintian", "--tag-display-limit", "0", self.package],
                              capture_output=True, text=True)
        errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], lint.stdout)

        unpacked = os.path.join(self.workdir, "unpacked")
        subprocess.run(["dpkg-deb", "-x", self.package, unpacked], check=True)
        entry = unpacked + ENTRY
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, ""))
        with open(entry, encoding="utf-8") as f:
            lines = set(f.read().splitlines())
        for line in ("Name=Corvessa",
                     "Comment=Corvessa Eye Wellness \u2014 blink reminders and eye care",
                     "Exec=corvessa", f"Icon={APP_ID}", "StartupWMClass=Corvessa"):
            self.assertIn(line, lines)
        for size in (16, 24, 32, 48, 64, 128, 256):
            icon = f"{unpacked}/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
            out = subprocess.run(["/usr/bin/identify", "-format", "%w %h", icon],
                                 capture_output=True, text=True)
            self.assertEqual(out.stdout, f"{size} {size}", icon)

    def test_installed_program_runs_for_a_user_and_purges_clean(self):
        before = installed_packages()
        self.addCleanup(self.remove_what_was_added, before)
        install = apt("install", "-y", self.package)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        files = subprocess.run(["dpkg", "-L", "corvessa"], capture_output=True, text=True,
                               check=True).stdout.splitlines()
        for path in ("/usr/bin/corvessa", ENTRY,
                     f"/usr/share/icons/hicolor/256x256/apps/{APP_ID}.png"):
            self.assertIn(path, files)

        with ScratchUser() as user:
            self.run_as(user)

        purge = apt("purge", "-y", "corvessa")
        self.assertEqual(purge.returncode, 0, purge.stdout + purge.stderr)
        self.assertIn(package_status("corvessa"), ("", "unknown ok not-installed"))
        # A folder stays when another package ships it or holds files of its own in it.
        left = [path for path in files if path != "/." and os.path.lexists(path) and
                not (os.path.isdir(path) and (owners_of(path) or os.listdir(path)))]
        self.assertEqual(left, [], "left after the purge")

    def run_as(self, user):
        """The installed program as `user`: its page, its tray icon from the theme,
        a notification with the icon and the desktop entry."""
        desktop = self.desktop
        self.addCleanup(desktop.admit(user))
        bus, notify_log = self.user_session(user)

        wait_for("an empty tray", lambda: not desktop.tray_icon_area(), 10)
        err_path = os.path.join(self.workdir, "installed.err")
        with open(err_path, "w+") as err:
            program = subprocess.Popen(
                [*user.wrapper(DISPLAY=desktop.env["DISPLAY"], DBUS_SESSION_BUS_ADDRESS=bus),
                 "/usr/bin/corvessa"], stdout=subprocess.DEVNULL, stderr=err, cwd=user.home)
            self.addCleanup(self.end, program)

            def up():
                self.assertIsNone(program.poll(), text_of(err_path))
                return [w for w, _ in desktop.sized_windows(MAIN_TITLE, 300)]
            main = wait_for("the main window", up, 60)[0]
            area = desktop.geometry(main)
            wait_for("the main page to render", lambda: desktop.colours_in(area) > 64, 30, step=0.5)
            self.assertEqual(self.service_key_seen(), PACKAGE_KEY)

            # The theme's icon: the picture's colours, and no picture of our own.
            icon = wait_for("the status icon", desktop.tray_icon_area, 15)
            wait_for("the tray icon's picture", lambda: desktop.colours_in(icon) > 64, 10, step=0.5)
            for base in (os.path.join(user.home, ".cache"), user.runtime):
                self.assertFalse(os.path.lexists(os.path.join(base, TRAY_PICTURE_FOLDER)), base)

            # Closing the main window hides it, and a notification says so.
            desktop.close_window(main)

            def notice():
                with open(notify_log, encoding="utf-8", errors="replace") as log:
                    return [line for line in log if TRAY_NOTICE in line]
            line = wait_for("the tray notification", notice, 15)[0]
            self.assertRegex(line, rf'Notify "Corvessa" \d+ "{re.escape(APP_ID)}" ')
            self.assertIn(f'"desktop-entry": "{APP_ID}"', line)
            self.assertNotIn("The tray icon has no picture", text_of(err_path))

    def service_key_seen(self):
        """The key of the launch heartbeat: the package carries the build's settings."""
        beats = wait_for("the launch heartbeat", lambda: self.service.heartbeats("launch"), 20)
        return beats[0]["key"]

    def user_session(self, user):
        """A session bus of the user's own with the stand-in notification server on
        it (the caller's bus takes no other user); its address and the server's log."""
        folder = tempfile.mkdtemp(prefix="session-", dir=self.workdir)
        os.chown(folder, user.uid, user.gid)
        os.chmod(os.path.dirname(folder), 0o711)
        bus = start_bus(
            lambda argv, pass_fds: self.addCleanup(self.end, user.popen(argv, pass_fds=pass_fds)))
        log = os.path.join(folder, "notifications.log")
        server = user.popen(["/usr/bin/python3", "-m", "dbusmock", "--template",
                             "notification_daemon", "-l", log],
                            extra_env={"DBUS_SESSION_BUS_ADDRESS": bus})
        self.addCleanup(self.end, server)

        def serving():
            result = user.run(
                ["env", f"DBUS_SESSION_BUS_ADDRESS={bus}", "dbus-send", "--session",
                 "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
                capture_output=True, text=True)
            return "boolean true" in result.stdout
        wait_for("the user's notification server", serving, 15)
        return bus, log

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
            process.wait()

    @staticmethod
    def remove_what_was_added(before):
        """Purges the package, whatever state a failure left it in, and whatever
        the install pulled in with it."""
        if package_status("corvessa") not in ("", "unknown ok not-installed"):
            subprocess.run(["dpkg", "--purge", "corvessa"], capture_output=True)
        added = sorted(installed_packages() - before)
        if added:
            apt("purge", "-y", *[name.split(":")[0] for name in added])


class SetUpTest(unittest.TestCase):
    """What `make run` asks of a user who is not root."""

    def setUp(self):
        why = can_make_users()
        if why:
            self.skipTest(why)
        self.user = ScratchUser()
        self.user.__enter__()
        self.addCleanup(self.user.remove)
        self.work = tempfile.mkdtemp(prefix="corvessa-setup-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        os.chown(self.work, self.user.uid, self.user.gid)
        self.checkout = copy_of_checkout(os.path.join(self.work, "checkout"), self.user.uid,
                                         self.user.gid)

    def shim(self, name, script):
        """A stand-in for a command, first on the user's PATH."""
        folder = os.path.join(self.work, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return folder

    def test_a_missing_test_package_stops_only_the_test_targets(self):
        # dpkg says the test tools' GoogleTest is missing and everything else is there.
        folder = self.shim("dpkg-query", 'case "$*" in *libgtest-dev*) exit 1;; esac\n'
                                         "printf 'install ok installed'\n")
        self.shim("apt-get", "echo apt-get was called >&2; exit 3\n")
        path = f"{folder}:/usr/bin:/bin"
        # The installing steps of `make run` and of the test targets. No sudo in
        # this PATH: the test group names the command to run as root, and make
        # stops (status 2).
        cases = [("deps", 0, ""),
                 ("test-deps", 2, "apt-get install -y --no-install-recommends libgtest-dev")]
        for target, status, said in cases:
            with self.subTest(target=target):
                result = self.user.run(["env", f"PATH={path}", "make", "-s", "-C", self.checkout, target],
                                       capture_output=True, text=True)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertNotIn("apt-get was called", result.stderr)
                if said:
                    named = [line for line in result.stderr.splitlines() if "apt-get" in line]
                    self.assertEqual(len(named), 1, result.stderr)

    def configure(self, tests):
        """A configure of the checkout as the user, where GoogleTest and cpp-httplib
        cannot be found."""
        pkg_config = self.shim("pkg-config", 'case "$*" in *cpp-httplib*) exit 1;; esac\n'
                                             'exec /usr/bin/pkg-config "$@"\n')
        build = os.path.join(self.work, f"build-{tests}")
        return self.user.run(
            ["env", f"PATH={pkg_config}:/usr/bin:/bin", "cmake", "-S", self.checkout, "-B", build,
             "-G", "Ninja", f"-DCORVESSA_BUILD_TESTS={tests}",
             "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
            capture_output=True, text=True), build

    def test_the_program_configures_without_the_test_packages(self):
        result, build = self.configure("OFF")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                                 capture_output=True, text=True, check=True).stdout
        self.assertIn("corvessa:", targets)
        self.assertNotIn("test_locale", targets)
        # The same configure with the tests fails, so the check above means something.
        result, _ = self.configure("ON")
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stdout + result.stderr, "GTest|cpp-httplib")


if __name__ == "__main__":
    harness.main()
