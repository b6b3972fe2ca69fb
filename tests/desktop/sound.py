"""Sound servers without a sound device (PulseAudio, PipeWire), and recordings
of what is played to them."""

import os
import struct
import subprocess

from processes import end_processes
from waits import wait_for


class SoundServer:
    """A PulseAudio server with one null sink, as a desktop session has one, and
    recordings of what is played to it. No sound device is needed.

    Programs reach it through `env`; a program started without it has no sound
    server (as root, PulseAudio's clients never start one of their own). `env`
    also points PipeWire's clients at a folder without a daemon, so that none
    the machine may run answers them.
    """

    RATE = 8000  # samples a second of a recording: mono, signed 16-bit

    def __init__(self, workdir):
        self.folder = os.path.join(workdir, "sound")
        os.makedirs(os.path.join(self.folder, "runtime"), exist_ok=True)
        socket_path = os.path.join(self.folder, "native")
        no_pipewire = os.path.join(self.folder, "no-pipewire")
        os.makedirs(no_pipewire, mode=0o700, exist_ok=True)
        self.env = {"PULSE_SERVER": "unix:" + socket_path, "PIPEWIRE_RUNTIME_DIR": no_pipewire}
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


class PipeWireServer:
    """PipeWire with its session manager and its PulseAudio service, headless:
    one null sink named as SoundServer's, so that Recording reads it the same
    way. `env` reaches both services; `native_env` PipeWire's alone."""

    RATE = SoundServer.RATE
    # Large periods: a loaded machine then leaves no gaps in a tone.
    SINK = """context.properties = { default.clock.quantum = 2048 default.clock.min-quantum = 2048 }
context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = speakers
               media.class = Audio/Sink audio.position = [ MONO ] } }
]
"""

    def __init__(self, workdir):
        self.folder = os.path.join(workdir, "pipewire")
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(config, "pipewire", "pipewire.conf.d"), exist_ok=True)
        with open(os.path.join(config, "pipewire", "pipewire.conf.d", "speakers.conf"), "w") as f:
            f.write(self.SINK)
        self.native_env = {"PIPEWIRE_RUNTIME_DIR": self.runtime}
        self.env = dict(self.native_env,
                        PULSE_SERVER="unix:" + os.path.join(self.runtime, "pulse", "native"))
        self.server_env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=config,
                               XDG_RUNTIME_DIR=self.runtime, **self.native_env)
        self.server_env.pop("DISPLAY", None)
        self.processes = []

    def start(self):
        for program in ("pipewire", "wireplumber", "pipewire-pulse"):
            self.processes.append(subprocess.Popen(
                [program], env=self.server_env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        # The sink exists and the session manager has made it the default.
        wait_for("PipeWire's sink", lambda: "Default Sink: speakers" in subprocess.run(
            ["pactl", "info"], env=dict(os.environ, **self.env), capture_output=True,
            text=True).stdout, 15)

    def stop(self):
        end_processes(self.processes, 10)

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
