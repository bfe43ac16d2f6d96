"""kinetra_capture: JACK ports captured in JACK's own thread into a ring a Python thread reads.

What needs no JACK runs here: the arguments refused before JACK is asked,
and a libjack that cannot be loaded (in a child process that finds a stand-in
first). Everything that talks to libjack runs in capture_sessions.py, inside a
private namespace with a /dev/shm of its own, so that no JACK server of the
machine is ever met: asking a server that is not there (native, also on the
sanitizer build), then, in real time, JACK servers of the test's own.
"""

import os
import subprocess
import sys

import pytest

from private_network import run_inside

kinetra_capture = pytest.importorskip("kinetra_capture", reason="kinetra_capture is not built here")

pytestmark = pytest.mark.native

HERE = os.path.dirname(os.path.abspath(__file__))


def test_without_a_server_in_a_private_namespace(monkeypatch):
    monkeypatch.setenv("PYTEST_ADDOPTS", "-m 'not realtime'")  # for the run inside
    run_inside(os.path.join(HERE, "capture_sessions.py"))


@pytest.mark.realtime
def test_on_jack_servers_in_a_private_namespace(monkeypatch):
    monkeypatch.setenv("PYTEST_ADDOPTS", "-m realtime")
    run_inside(os.path.join(HERE, "capture_sessions.py"), timeout=400)


@pytest.mark.parametrize("arguments, message", [
    (("", ["a:out"]), "a JACK client needs a name"),
    (("kinetra", []), "nothing to capture: name at least one JACK port"),
    (("kinetra", ["a:out", ""]), "a source must name a JACK port"),
    (("kinetra", ["a:out"], 0.0), "capture seconds must be more than 0 and at most 3600: 0"),
    (("kinetra", ["a:out"], -1.0), "capture seconds must be more than 0 and at most 3600: -1"),
    (("kinetra", ["a:out"], 3600.5), "capture seconds must be more than 0 and at most 3600: 3600.5"),
    (("kinetra", ["a:out"], float("nan")), "capture seconds must be more than 0 and at most 3600: nan"),
    (("kinetra", ["a:out"], float("inf")), "capture seconds must be more than 0 and at most 3600: inf"),
])
def test_arguments_that_cannot_work_are_refused_before_jack_is_asked(arguments, message):
    with pytest.raises(ValueError) as error:
        kinetra_capture.JackCapture(*arguments)
    assert str(error.value) == message


def shared_library(name):
    """The file of a shared library this process has loaded, by the start of its name."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith(name):
                return path
    pytest.skip(f"{name} is not loaded here")


@pytest.mark.parametrize("stand_in, message", [
    (b"not a library", "cannot load JACK's library libjack.so.0: {dir}/libjack.so.0: file too short"),
    ("libm", "libjack has no jack_client_open (too old a JACK?): {library}: undefined symbol: jack_client_open"),
])
def test_a_libjack_that_cannot_be_loaded_is_one_line(tmp_path, stand_in, message):
    # The dynamic loader looks in LD_LIBRARY_PATH first, and finds the stand-in there.
    library = tmp_path / "libjack.so.0"
    if isinstance(stand_in, bytes):
        library.write_bytes(stand_in)
    else:
        library.write_bytes(open(shared_library(stand_in), "rb").read())
    code = ("import kinetra_capture\n"
            "try:\n"
            "    kinetra_capture.JackCapture('kinetra', ['a:out'])\n"
            "except RuntimeError as error:\n"
            "    print(error)\n")
    env = dict(os.environ, LD_LIBRARY_PATH=str(tmp_path))
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [message.format(dir=tmp_path, library=library)]
