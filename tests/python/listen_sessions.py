"""kinetra play --listen against music played into it through JACK, in real time.

Runs only inside a private namespace (test_listen.py starts it) whose /dev/shm
is its own: a JACK server on the dummy backend (no sound hardware, real time)
under a name of its own, a player client of the test's that plays a drum loop
with known beats, and ``kinetra play --listen`` connected to the player's port,
sending its pips, beats and bars over OSC to the test.
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from drum_clips import beat_times, render
from private_network import PRIVATE_SHM, plain_env, skip_outside

skip_outside("test_listen.py")

jack = pytest.importorskip("jack", reason="python3-jack-client is missing")
np = pytest.importorskip("numpy")

RATE = 48000
BPM = 124.0
SERVER = f"kinetra-listen-{os.getpid()}"
NTP_EPOCH = 2_208_988_800


def wait_for(condition, what, timeout=20.0):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.05)


@pytest.fixture(scope="module")
def server():
    jackd = shutil.which("jackd")
    if jackd is None:
        pytest.skip("jackd (jackd2) is missing")
    if os.environ.get(PRIVATE_SHM) != "1":
        pytest.skip(f"no private /dev/shm for a JACK server: {os.environ.get(PRIVATE_SHM)}")
    os.environ["JACK_DEFAULT_SERVER"] = SERVER
    os.environ["JACK_NO_START_SERVER"] = "1"
    process = subprocess.Popen([jackd, "-n", SERVER, "-d", "dummy", "-r", str(RATE), "-p", "256"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=plain_env(JACK_NO_AUDIO_RESERVATION="1"))

    def up():
        if process.poll() is not None:
            pytest.fail(f"jackd exited:\n{process.stdout.read().decode(errors='replace')}")
        try:
            jack.Client("probe", no_start_server=True, servername=SERVER).close()
            return True
        except jack.JackError:
            return False

    try:
        wait_for(up, "the JACK server")
        yield SERVER
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()          # a server stuck on its way down is not what is tested
            process.wait()


class Player:
    """A JACK client named ``player`` that plays ``audio`` from its port ``out`` once,
    from ``offset`` samples on, then silence. It notes when each cycle's first
    sample played (on time.monotonic()): ``moments`` gives the moment of any
    sample played, so the truth does not depend on the server keeping time."""

    def __init__(self, audio, offset=0):
        self.audio = audio
        self.position = offset
        self.cycles = []  # (sample, moment) of each cycle's first sample
        self.client = jack.Client("player", use_exact_name=True, no_start_server=True, servername=SERVER)
        self.port = self.client.outports.register("out")
        self.client.set_process_callback(self._process)
        self.client.activate()

    def moments(self, seconds):
        """The moments at which the clip's ``seconds`` played."""
        samples, moments = np.asarray(self.cycles).T
        at = np.asarray(seconds) * RATE
        k = np.clip(np.searchsorted(samples, at, side="right") - 1, 0, len(samples) - 1)
        return moments[k] + (at - samples[k]) / RATE

    def _process(self, frames):
        cycle = time.monotonic() - self.client.frames_since_cycle_start / RATE
        self.cycles.append((self.position, cycle))
        out = self.port.get_array()
        chunk = self.audio[self.position:self.position + frames]
        out[:len(chunk)] = chunk
        out[len(chunk):] = 0.0
        self.position += frames

    def close(self):
        self.client.deactivate()
        self.client.close()


def parse_bundle(data):
    """(the moment the bundle applies, on time.monotonic(), {path: args}) of one OSC bundle."""
    seconds, fraction = struct.unpack(">II", data[8:16])
    messages, at = {}, 16
    while at < len(data):
        (size,) = struct.unpack(">i", data[at:at + 4])
        body = data[at + 4:at + 4 + size]
        end = body.index(b"\0")
        path = body[:end].decode()
        tags = (end + 4) & ~3
        types = body[tags + 1:body.index(b"\0", tags)].decode()
        args_at = (body.index(b"\0", tags) + 4) & ~3
        messages[path] = [struct.unpack(">" + t, body[args_at + 4 * i:args_at + 4 * i + 4])[0]
                          for i, t in enumerate(types)]
        at += 4 + size
    wall = seconds - NTP_EPOCH + fraction / 2**32
    return wall - (time.time() - time.monotonic()), messages


class Kinetra:
    """``kinetra play circle --listen player`` sending OSC (5 ms ahead, so every bundle
    says when it applies) to a socket of the test's, which collects (moment, messages)."""

    def __init__(self, seconds, *extra):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.sock.settimeout(0.5)
        self.frames = []
        self.process = subprocess.Popen(
            [sys.executable, "-m", "kinetra_tools", "play", "circle", "--listen", "player",
             "--osc", f"127.0.0.1:{self.sock.getsockname()[1]}", "--beats", "--latency", "5",
             "--fps", "60", "--seconds", str(seconds), *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                if self.process.poll() is not None:
                    return
                continue
            self.frames.append(parse_bundle(data))

    def finish(self, timeout):
        _, err = self.process.communicate(timeout=timeout)
        self._reader.join(5)
        self.sock.close()
        return self.process.returncode, err


def clip(seconds):
    beats = beat_times(BPM, seconds, start=0.5)
    return beats, render(beats, rate=RATE)


def beat_phase(at, truth):
    """The beat position (fractional, counted from 0 on the clip's first beat) of the
    moment ``at`` in the truth's beat times."""
    k = int(np.searchsorted(truth, at, side="right")) - 1
    k = min(max(k, 0), len(truth) - 2)
    return k + (at - truth[k]) / (truth[k + 1] - truth[k])


def phase_errors_ms(frames, truth, after):
    """Per frame from ``after``, how far its pip lies from the true beat, in ms, once
    the whole-beat offset between them is taken out (the most common one)."""
    period = 60.0 / BPM
    offsets = [m["/kinetra/circle"][0] / 64 - beat_phase(at, truth) for at, m in frames
               if truth[0] + after <= at <= truth[-1]]
    whole = np.round(offsets)
    errors = (np.asarray(offsets) - whole) * period * 1000
    return errors, whole


def marks(frames, path):
    return [(at, m[path][0]) for at, m in frames if path in m]


def test_it_follows_a_song_played_into_it(server):
    truth, audio = clip(32.0)
    player = Player(audio)
    try:
        kinetra = Kinetra(30)
        status, err = kinetra.finish(timeout=90)
    finally:
        player.close()
    assert status == 0, err
    assert "lost" not in err, err
    truth = player.moments(truth)
    # After lock: from 8 s into the music (lock is within a few bars), every
    # frame's pip in phase with the true beat, the same whole beat throughout.
    errors, whole = phase_errors_ms(kinetra.frames, truth, after=8.0)
    assert len(errors) > 60 * 15
    assert len(set(whole.tolist())) == 1, (set(whole.tolist()), err)
    assert np.percentile(np.abs(errors), 95) < 40, np.percentile(np.abs(errors), [50, 95])
    # Beats sent where they start: each /kinetra/beat within a frame or two of a true beat.
    period = 60.0 / BPM
    late = [(at, n) for at, n in marks(kinetra.frames, "/kinetra/beat") if at > truth[0] + 8.0]
    gaps = [abs(beat_phase(at, truth) - round(beat_phase(at, truth))) * period for at, _ in late]
    assert len(late) >= 40 and max(gaps) < 0.06, max(gaps)
    # (Where the bars fall is checked with a stand-in input in test_listen.py: in real
    # time, the follower's downbeat is not yet steady enough to check here.)


def test_a_port_that_vanishes_is_held_reported_once_and_taken_up_again(server):
    truth, audio = clip(40.0)
    player = Player(audio)
    kinetra = Kinetra(30)
    try:
        time.sleep(12.0)
        gone = len(kinetra.frames)
        position = player.position
        player.close()
        time.sleep(3.0)
        back = len(kinetra.frames)
        # The same port again, the song going on where it would have been by now.
        player = Player(audio, offset=position + int(3.0 * RATE))
    finally:
        status, err = kinetra.finish(timeout=90)
        player.close()
    assert status == 0, err
    assert err.count("lost") == 1 and err.count("is back") == 1, err
    frames = kinetra.frames
    # Held: the pips stand still from soon after the port went until it came back.
    held = [m["/kinetra/circle"][0] for _, m in frames[gone + 30:back]]
    assert len(held) > 100 and len(set(held)) == 1
    # In step again a few bars after it came back.
    truth = player.moments(truth)
    errors, whole = phase_errors_ms(frames[back:], truth, after=truth_offset(truth, frames[back][0]) + 6.0)
    assert len(errors) > 60 * 5
    assert np.percentile(np.abs(errors), 90) < 40, np.percentile(np.abs(errors), [50, 90])


def truth_offset(truth, at):
    """Seconds from the truth's first beat to ``at``."""
    return at - truth[0]


def test_the_capture_latency_of_a_sound_card_port_is_made_up_for(server):
    from kinetra_tools.live import listen

    source = listen.open_input("system:capture_1")
    try:
        blocks = []
        source.start(lambda at, samples: blocks.append((time.monotonic(), at)))
        wait_for(lambda: len(blocks) > 20, "audio from the server")
        assert source.alive()
        # The dummy card's capture ports report a period or more of latency: each block is
        # stamped that much before its cycle began, which was before the callback ran.
        assert source.latency >= 256 / RATE
        settled = blocks[10:]  # the latency is read once the ports are connected
        assert all(0 <= now - at - 256 / RATE < 0.5 for now, at in settled)
    finally:
        source.close()
