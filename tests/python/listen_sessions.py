"""kinetra play --listen against music played into it through JACK, in real time.

Runs only inside a private namespace (test_listen.py starts it) whose /dev/shm
is its own: a JACK server on the dummy backend (no sound hardware, real time)
under a name of its own, a player client of the test's that plays a drum loop
with known beats, and ``kinetra play --listen`` connected to the player's port,
sending its pips, beats and bars over OSC to the test. One test kills a server
of its own under a running ``kinetra play`` and starts another in its place.
"""

import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from drum_clips import beat_times, render
from private_network import skip_outside

skip_outside("test_listen.py")

from jack_servers import JackServer, wait_for  # noqa: E402

jack = pytest.importorskip("jack", reason="python3-jack-client is missing")
np = pytest.importorskip("numpy")

RATE = 48000
BPM = 124.0
SERVER = f"kinetra-listen-{os.getpid()}"
NTP_EPOCH = 2_208_988_800


@pytest.fixture(scope="module")
def server():
    os.environ["JACK_DEFAULT_SERVER"] = SERVER
    os.environ["JACK_NO_START_SERVER"] = "1"
    running = JackServer(SERVER, RATE, 256)
    try:
        yield SERVER
    finally:
        running.stop()


class Player:
    """A JACK client named ``player`` that plays ``audio`` from its port ``out`` once,
    from ``offset`` samples on, then silence. It notes when each cycle's first
    sample played (on time.monotonic()), as JACK estimates the cycle's start,
    which is what the capture stamps (under load the process thread wakes well
    after it): ``moments`` gives the moment of any sample played, so the truth
    does not depend on the server keeping time."""

    def __init__(self, audio, offset=0, server=SERVER):
        self.audio = audio
        self.position = offset
        self.cycles = []  # (sample, moment) of each cycle's first sample
        self.client = jack.Client("player", use_exact_name=True, no_start_server=True, servername=server)
        self.port = self.client.outports.register("out")
        self.down = threading.Event()
        self.client.set_shutdown_callback(lambda status, reason: self.down.set())
        self.client.set_process_callback(self._process)
        self.client.activate()

    def moments(self, seconds):
        """The moments at which the clip's ``seconds`` played."""
        samples, moments = np.asarray(self.cycles).T
        at = np.asarray(seconds) * RATE
        k = np.clip(np.searchsorted(samples, at, side="right") - 1, 0, len(samples) - 1)
        return moments[k] + (at - samples[k]) / RATE

    def _cycle_start(self):
        """The cycle's start as JACK estimates it, on time.monotonic(): JACK's estimate of
        the frame sounding now (frame_time, from the same filtered clock as the cycle
        times the capture stamps with) is read between two readings of the monotonic
        clock, and the frames since the cycle's first one (last_frame_time) are taken
        off. frame_time counts whole frames: half a frame is added back. (Both count
        frames modulo 2**32; the estimate may lie a little before the cycle's start.)"""
        client = self.client
        first = client.last_frame_time
        before = time.monotonic()
        now = client.frame_time
        after = time.monotonic()
        since = (now - first + 2**31) % 2**32 - 2**31
        return (before + after) / 2 - (since + 0.5) / RATE

    def _process(self, frames):
        self.cycles.append((self.position, self._cycle_start()))
        out = self.port.get_array()
        chunk = self.audio[self.position:self.position + frames]
        out[:len(chunk)] = chunk
        out[len(chunk):] = 0.0
        self.position += frames

    def close(self):
        if self.down.is_set():
            self.client.close()  # no server to deactivate it with
        else:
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

    def __init__(self, seconds, *extra, server=SERVER):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.sock.settimeout(0.5)
        self.frames = []
        self.lines = []  # its standard error, line by line as it comes
        self.process = subprocess.Popen(
            [sys.executable, "-m", "kinetra_tools", "play", "circle", "--listen", "player",
             "--osc", f"127.0.0.1:{self.sock.getsockname()[1]}", "--beats", "--latency", "5",
             "--fps", "60", "--seconds", str(seconds), *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env={**os.environ, "JACK_DEFAULT_SERVER": server})
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._err_reader = threading.Thread(target=lambda: self.lines.extend(self.process.stderr), daemon=True)
        self._err_reader.start()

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
        self.process.wait(timeout=timeout)
        self._err_reader.join(5)
        self._reader.join(5)
        self.sock.close()
        return self.process.returncode, "".join(self.lines)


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


def rising(frames, seconds=0.5):
    """Whether the pips of ``frames`` rise through every stretch of ``seconds``."""
    pips = [(at, m["/kinetra/circle"][0]) for at, m in frames]
    return all(later[1] > pip for (at, pip), later in zip(pips, pips[1:] + pips[-1:])
               for later in [next((p for p in pips if p[0] >= at + seconds), None)] if later)


def ran_on_then_followed(frames, gone, back, before, truth, err, *, away_frames, settle, followed_frames):
    """While the input was away (``frames[gone:back]``) the pips went on rising in step
    with the song as it would have gone on (``before``); from ``settle`` s after it came
    back they follow ``truth`` again."""
    away = frames[gone:back]
    assert len(away) > away_frames and rising(away), err
    errors, _ = phase_errors_ms(away, before, after=0.0)
    assert np.percentile(np.abs(errors), 90) < 40, np.percentile(np.abs(errors), [50, 90])
    errors, _ = phase_errors_ms(frames[back:], truth, after=truth_offset(truth, frames[back][0]) + settle)
    assert len(errors) > followed_frames
    assert np.percentile(np.abs(errors), 90) < 40, np.percentile(np.abs(errors), [50, 90])


def test_a_port_that_vanishes_runs_the_clock_on_is_reported_once_and_taken_up_again(server):
    truth, audio = clip(40.0)
    player = Player(audio)
    kinetra = Kinetra(30)
    try:
        time.sleep(12.0)
        position = player.position
        player.close()
        closed = time.monotonic()
        gone = len(kinetra.frames)
        time.sleep(3.0)
        back = len(kinetra.frames)
        before = player.moments(truth)  # the song as it would have gone on
        # The same port again, the song going on where it would have been by now.
        player = Player(audio, offset=position + int((time.monotonic() - closed) * RATE))
    finally:
        status, err = kinetra.finish(timeout=90)
        player.close()
    assert status == 0, err
    assert err.count("input player:out lost: disconnected; running on at ") == 1, err
    assert err.count("input player:out is back") == 1, err
    # Run on while the port is gone, in step again a few bars after it came back.
    ran_on_then_followed(kinetra.frames, gone, back, before, player.moments(truth), err,
                         away_frames=150, settle=6.0, followed_frames=60 * 5)


def test_a_jack_server_killed_under_it_runs_the_clock_on_and_one_started_again_is_taken_up(server):
    name = f"{SERVER}-killed"
    truth, audio = clip(50.0)
    jackd = JackServer(name, RATE, 256)
    player = Player(audio, server=name)
    kinetra = Kinetra(120, server=name)
    try:
        time.sleep(12.0)
        position = player.position
        jackd.stop(signal.SIGKILL)
        killed = time.monotonic()
        gone = len(kinetra.frames)
        # The player's client is closed before a client of the next server is opened.
        assert player.down.wait(5.0)
        player.close()
        time.sleep(4.0)
        back = len(kinetra.frames)
        before = player.moments(truth)  # the song as it would have gone on
        jackd = JackServer(name, RATE, 256)  # under the same name
        player = Player(audio, offset=position + int((time.monotonic() - killed) * RATE), server=name)
        wait_for(lambda: any("is back" in line for line in kinetra.lines), "the input taken up again")
        time.sleep(13.0)
        kinetra.process.send_signal(signal.SIGTERM)
        status, err = kinetra.finish(timeout=30)
    finally:
        if kinetra.process.poll() is None:
            kinetra.process.kill()
        player.close()
        jackd.stop()
    assert status != 128 + signal.SIGSEGV and status != -signal.SIGSEGV, err  # no crash on the way out
    assert status == 128 + signal.SIGTERM, err
    assert "\nplayed " in "\n" + err, err
    assert err.count("input player:out lost: JACK server stopped; running on at ") == 1, err
    assert err.count("input player:out is back") == 1, err
    # The server gone: run on; followed again on the new server.
    frames = kinetra.frames
    ran_on_then_followed(frames, gone, back, before, player.moments(truth), err,
                         away_frames=200, settle=8.0, followed_frames=60 * 3)
    # Never back, through the server's stop and start.
    pips = [m["/kinetra/circle"][0] for _, m in frames]
    assert pips == sorted(pips)


def truth_offset(truth, at):
    """Seconds from the truth's first beat to ``at``."""
    return at - truth[0]


def test_the_capture_latency_of_a_sound_card_port_is_made_up_for(server):
    from kinetra_tools.live import listen

    source = listen.open_input("system:capture_1")
    try:
        assert source.pulls
        source.start(None)
        blocks = []

        def deliver(at, samples):
            blocks.append((time.monotonic(), at, len(samples)))

        def pumped():
            source.pump(deliver)
            return len(blocks) > 20

        wait_for(pumped, "audio from the server")
        assert source.alive()
        # The dummy card's capture ports report a period or more of latency: each block is
        # stamped that much before its cycle began, which was before it was read.
        assert source.latency >= 256 / RATE
        assert all(0 <= now - at - 256 / RATE < 0.5 for now, at, _ in blocks)
    finally:
        source.close()
