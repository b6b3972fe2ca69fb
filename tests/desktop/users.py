"""Users who are not root, made by a test and removed after it.

CI runs as root, and root passes every permission check: what depends on the
user (file modes, a compositor that refuses root, the installed package) is
tried as one of these.
"""

import itertools
import os
import pwd
import shutil
import subprocess
import tempfile


def can_make_users():
    """Why users cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "making a user needs root"
    for tool in ("useradd", "userdel", "setpriv"):
        if not shutil.which(tool):
            return f"{tool} is not installed"
    return None


class ScratchUser:
    """A new user with a home and a private runtime folder of its own.

    Used as a context manager: on leaving, every process of the user is
    killed and the user, home and runtime folder are removed, also when the
    test failed.
    """

    _made = itertools.count()

    def __init__(self, prefix="cvtest", home_in=None):
        """`home_in`: the folder to make the home in (it must let the user pass), else /home."""
        self.name = f"{prefix}{os.getpid()}x{next(ScratchUser._made)}"
        self.home_in = home_in
        self.made = False
        self.runtime = None

    def __enter__(self):
        home = ["--home-dir", os.path.join(self.home_in, self.name)] if self.home_in else []
        subprocess.run(["useradd", "--create-home", *home, "--user-group", "--shell", "/bin/sh",
                        self.name], check=True, capture_output=True)
        self.made = True
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid, self.home = entry.pw_uid, entry.pw_gid, entry.pw_dir
        self.runtime = tempfile.mkdtemp(prefix=f"{self.name}-runtime-")
        os.chown(self.runtime, self.uid, self.gid)
        os.chmod(self.runtime, 0o700)
        return self

    def __exit__(self, *exc):
        self.remove()
        return False

    def remove(self):
        if not self.made:
            return
        subprocess.run(["pkill", "-KILL", "-u", self.name], capture_output=True)
        subprocess.run(["userdel", "--remove", "--force", self.name], capture_output=True)
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
        self.made = False

    def environment(self, **extra):
        """A login-like environment of the user's own, nothing of the caller's."""
        env = {"HOME": self.home, "USER": self.name, "LOGNAME": self.name,
               "PATH": "/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR": self.runtime,
               "LANG": "C.UTF-8"}
        env.update(extra)
        return env

    def wrapper(self, **extra):
        """A command prefix that runs its argument as this user in `environment()`."""
        env = self.environment(**extra)
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups",
                "--reset-env", "env", "-i", *[f"{k}={v}" for k, v in env.items()]]

    def run(self, argv, **kwargs):
        """Runs a command as this user and waits for it."""
        return subprocess.run([*self.wrapper(), *argv], **kwargs)

    def popen(self, argv, extra_env=None, **kwargs):
        """Starts a command as this user, `extra_env` added to `environment()`;
        its output goes nowhere unless `kwargs` say otherwise."""
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        return subprocess.Popen([*self.wrapper(**(extra_env or {})), *argv], **kwargs)
