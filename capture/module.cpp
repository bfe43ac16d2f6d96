// kinetra_capture: audio captured from JACK ports in JACK's real-time thread,
// with no Python in it, for a Python thread to read (capture/jack_capture.hpp).
// A module of its own beside kinetra; libjack is loaded when a capture is made.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "capture/jack_capture.hpp"

namespace py = pybind11;
using kinetra_capture::JackCapture;

namespace {

// Checks that `out` fits the capture, then lets read() fill the array's own memory directly. The
// GIL is released during the copy, so other Python threads keep running while it waits on the
// capture's lock.
JackCapture::Run read_into(JackCapture& self, const py::array& out) {
    const std::size_t channels = self.channels();
    // The dtype must be exactly float32 (no conversion is made), and the array must be
    // two-dimensional with one column per channel. It must also be C-contiguous, so that row f
    // holds frame f's channels side by side as read() interleaves them, and it must be writable.
    // With two sources, a (512, 2) array passes, while a (512, 3) array or a Fortran-ordered one
    // is refused.
    if (!out.dtype().is(py::dtype::of<float>()) || out.ndim() != 2 ||
        static_cast<std::size_t>(out.shape(1)) != channels ||
        (out.flags() & py::array::c_style) == 0 || !out.writeable()) {
        // pybind11 turns std::invalid_argument into ValueError, which is what the read docstring
        // promises.
        throw std::invalid_argument("out must be a writable C-contiguous float32 array of shape (frames, " +
                                    std::to_string(channels) + ")");
    }
    // mutable_data() is non-const, hence the cast. Writability has already been checked above.
    auto* data = static_cast<float*>(const_cast<py::array&>(out).mutable_data());
    // Row count is the most frames read() may copy. With zero rows, read() copies nothing and
    // returns (0, next index, NaN).
    const auto frames = static_cast<std::size_t>(out.shape(0));
    // The array is held by the caller's reference for the call.
    const py::gil_scoped_release unlocked;
    // From here on, only the raw pointer and the C++ object are used; no Python object is touched
    // without the GIL.
    return self.read(data, frames);
}

}  // namespace

// The module declares that it does not support multiple interpreters, so pybind11 refuses to load
// it in a subinterpreter.
PYBIND11_MODULE(kinetra_capture, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Audio captured from JACK ports in JACK's real-time thread, read by a Python thread";
    using release = py::call_guard<py::gil_scoped_release>;
    // The constructor, connected, reconnect and close run under a call_guard that drops the GIL,
    // because they call into libjack or take the capture's lock. The properties keep the GIL,
    // since they only read atomics or fixed fields.
    py::class_<JackCapture>(m, "JackCapture",
                            "A JACK client of its own that captures output ports into a ring.\n\n"
                            "JACK's process thread copies each period of every port into a ring of\n"
                            "``seconds`` of audio allocated up front, with no lock, no allocation and no\n"
                            "Python; a full ring drops the period and counts an overflow. Frame indices\n"
                            "count the frames put into the ring, from 0. A moment is time.monotonic()\n"
                            "seconds at which a frame sounded at its source: the start of its JACK cycle\n"
                            "less the capture latency of the ports.")
        .def(py::init<const std::string&, const std::vector<std::string>&, double>(), py::arg("client_name"),
             py::arg("sources"), py::arg("seconds") = 4.0, release(),
             "Opens a client of the running server (never starts one), registers an input\n"
             "port per source (in_1, in_2, ...), activates it and connects each source to\n"
             "its port. ValueError for a bad argument or a source that is not an audio output\n"
             "port; RuntimeError when libjack cannot be loaded or no JACK server runs.")
        .def(
            "read",
            [](JackCapture& self, const py::array& out) {
                // Unpacks the Run into a plain tuple: (frames copied, index of the first, moment).
                const JackCapture::Run run = read_into(self, out);
                return py::make_tuple(run.frames, run.first, run.moment);
            },
            py::arg("out"),
            "Copies the frames ready, as many as fit, into ``out`` (float32, shape (frames,\n"
            "channels)) without the GIL; returns (frames copied, index of the first, the\n"
            "moment it sounded; NaN when none was). The frames of one read are continuous:\n"
            "frame k sounded at moment + k / rate; a read stops before audio that does not\n"
            "follow on (a period dropped or skipped). ValueError once closed.")
        .def_property_readonly("rate", &JackCapture::rate, "The server's sample rate.")
        .def_property_readonly("channels", &JackCapture::channels, "One per source.")
        .def_property_readonly("capacity", &JackCapture::capacity, "Frames the ring holds.")
        .def_property_readonly("sources", &JackCapture::sources)
        .def_property_readonly("overflows", &JackCapture::overflows,
                               "Periods dropped because the ring was full.")
        .def_property_readonly("xruns", &JackCapture::xruns, "Xruns the server has told of.")
        .def_property_readonly("server_down", &JackCapture::server_down,
                               "Whether the server has shut the client down (it will not come back).")
        .def_property_readonly("latency_frames", &JackCapture::latency_frames,
                               "The largest capture latency JACK reports for the ports, in frames.")
        .def("connected", &JackCapture::connected, release(),
             "Whether each port has a connection now (all False once the server is down).")
        .def("reconnect", &JackCapture::reconnect, release(),
             "Connects each port without a connection to its source, if it is there again;\n"
             "then connected().")
        .def("close", &JackCapture::close, release(),
             "Stops capturing and lets go of the client (only drops it if the server has\n"
             "gone). Idempotent.")
        .def_property_readonly("closed", &JackCapture::closed)
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](JackCapture& self, const py::args&) {
                // Drops the GIL around close(), as the close binding does, since close() may sleep
                // while callbacks finish. The lambda returns None, so an exception raised in the
                // with block is not suppressed.
                const py::gil_scoped_release unlocked;
                self.close();
            });
}
