"""JACK servers on the dummy backend (real time, no sound hardware) for the session tests.

Used only inside a private namespace whose /dev/shm is its own (see
private_network.py), so a server never meets the machine's own.
"""

import os
import shutil
import signal
import subprocess
import time

import pytest

from private_network import PRIVATE_SHM, plain_env

jack = pytest.importorskip("jack", reason="python3-jack-client is missing")


def wait_for(condition, what, timeout=20.0):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.05)


class JackServer:
    """jackd on the dummy backend under ``name`` at ``rate`` with ``period`` frames a
    cycle, up (taking clients) when made."""

    def __init__(self, name, rate, period):
        jackd = shutil.which("jackd")
        if jackd is None:
            pytest.skip("jackd (jackd2) is missing")
        if os.environ.get(PRIVATE_SHM) != "1":
            pytest.skip(f"no private /dev/shm for a JACK server: {os.environ.get(PRIVATE_SHM)}")
        self.name = name
        self.process = subprocess.Popen(
            [jackd, "-n", name, "-d", "dummy", "-r", str(rate), "-p", str(period)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=plain_env(JACK_NO_AUDIO_RESERVATION="1"))
        try:
            wait_for(self._up, "the JACK server")
        except BaseException:
            self.stop()
            raise

    def _up(self):
        if self.process.poll() is not None:
            pytest.fail(f"jackd exited:\n{self.process.stdout.read().decode(errors='replace')}")
        try:
            jack.Client("probe", no_start_server=True, servername=self.name).close()
            return True
        except jack.JackError:
            return False

    def stop(self, how=signal.SIGTERM):
        """Ends the server with ``how`` (SIGKILL: as if it crashed) and waits for it."""
        if self.process.poll() is None:
            self.process.send_signal(how)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()  # a server stuck on its way down is not what is tested
            self.process.wait()
