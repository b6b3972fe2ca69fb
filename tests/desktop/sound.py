"""A sound server without a sound device, and recordings of what is played to it."""

import os
import struct
import subprocess

from waits import wait_for


class SoundServer:
    """A PulseAudio server with one null sink, as a desktop session has one, and
    recordings of what is played to it. No sound device is needed.

    Programs reach it through `env`; a program started without it has no sound
    server (as root, PulseAudio's clients never start one of their own).
    """

    RATE = 8000  # samples a second of a recording: mono, signed 16-bit

    def __init__(self, workdir):
        self.folder = os.path.join(workdir, "sound")
        os.makedirs(os.path.join(self.folder, "runtime"), exist_ok=True)
        socket_path = os.path.join(self.folder, "native")
        self.env = {"PULSE_SERVER": "unix:" + socket_path}
        self.process = None
        script = os.path.join(self.folder, "server.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket_path}\n"
                    "load-module module-null-sink sink_name=speakers\n"
                    "set-default-sink speakers\n")
        self.script = script

    def start(self):
        env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=self.folder,
                   PULSE_RUNTIME_PATH=os.path.join(self.folder, "runtime"), **self.env)
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-module-loading", "-n", "-F", self.script],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the sound server", lambda: subprocess.run(
            ["pactl", "info"], env=dict(os.environ, **self.env), capture_output=True).returncode == 0,
            15)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def record(self, name):
        return Recording(self, os.path.join(self.folder, name + ".raw"))


class Recording:
    """What the sink plays from now on, read from its monitor into a file."""

    def __init__(self, server, path):
        self.path = path
        self.file = open(path, "wb")
        # A short latency: the null sink wakes at the pace of its clients, so a
        # recorder with a long one would hold back the start of every stream.
        self.process = subprocess.Popen(
            ["parec", "--device=speakers.monitor", "--format=s16le", "--channels=1",
             f"--rate={server.RATE}", "--latency-msec=20"],
            env=dict(os.environ, **server.env), stdout=self.file, stderr=subprocess.DEVNULL)
        self.rate = server.RATE
        wait_for("the recording to start", lambda: self.seconds() > 0.2, 15, step=0.05)

    def seconds(self):
        """How far the recording has come: the moment of something done now."""
        return os.path.getsize(self.path) / 2 / self.rate

    def stop(self):
        """The recording's samples."""
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.file.close()
        with open(self.path, "rb") as f:
            data = f.read()
        return struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2])
