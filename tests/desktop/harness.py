"""The base of the desktop tests of the real program: one X session and one
stand-in service for the tests of a class, a home folder per test, and the
command line that tests/desktop/run gives each file.
"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

from service import StandInService
from x_session import Desktop

ARGS = None


def remove_workdir(path):
    """Removes a test's files unless CORVESSA_KEEP_DESKTOP_FILES asks to keep them."""
    if os.environ.get("CORVESSA_KEEP_DESKTOP_FILES"):
        print(f"files kept in {path}", file=sys.stderr)
    else:
        shutil.rmtree(path, ignore_errors=True)


class DesktopTestCase(unittest.TestCase):
    """One X session and one stand-in service for the tests of a class, a home folder per test."""

    workdir_prefix = "corvessa-desktop-"

    @classmethod
    def make_desktop(cls):
        """The class's X session, not started yet; a suite under another window
        manager makes its own."""
        return Desktop(cls.workdir)

    @classmethod
    def setUpClass(cls):
        # Class cleanups also run when a later step of the set-up fails.
        cls.workdir = tempfile.mkdtemp(prefix=cls.workdir_prefix)
        cls.addClassCleanup(remove_workdir, cls.workdir)
        cls.service = StandInService(ARGS.port)
        cls.addClassCleanup(cls.service.stop)
        cls.desktop = cls.make_desktop()
        cls.addClassCleanup(cls.desktop.stop)
        cls.desktop.start()

    def new_home(self, name):
        home = os.path.join(self.workdir, name)
        os.makedirs(home)
        return home


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--key", default="corvessa-desk-client-token")
    # A development build beside the finished one, its page server's port, and
    # the address `make dev` serves on, which no finished build may contact.
    parser.add_argument("--dev-binary")
    parser.add_argument("--dev-port", type=int)
    parser.add_argument("--dev-default")
    ARGS, rest = parser.parse_known_args()
    unittest.main(module="__main__", argv=[sys.argv[0], "-v", *rest])
