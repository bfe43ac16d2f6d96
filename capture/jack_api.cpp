/*
 * Loads libjack.so.0 at run time with dlopen and fills an Api table of function pointers, looking
 * up each JACK function by name with dlsym. load() opens the library, then calls find() once per
 * table entry. find() throws a one-line runtime_error, built by last_error(), when a symbol is
 * missing. api() keeps the table in a function-local static, so loading is tried again on each
 * call until one call succeeds, and then never again.
 */
#include "capture/jack_api.hpp"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace kinetra_capture::jack {

namespace {

constexpr const char* LIBRARY = "libjack.so.0";

// dlerror()'s text on one line.
std::string last_error() {
    const char* text = dlerror();
    std::string line = text != nullptr ? text : "unknown error";
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

template <typename Function>
void find(void* library, const char* name, Function& function) {
    // Clears any pending error, so the text that last_error() reads after a failed dlsym belongs
    // to this lookup and not to an earlier call.
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("libjack has no ") + name + " (too old a JACK?): " + last_error());
    }
    // dlsym gives an object pointer. Its bits are copied into the function pointer, and this
    // assertion requires that the two pointers have the same size.
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(&function, &symbol, sizeof function);
}

Api load() {
    // Never closed: JACK's threads run its code for as long as any client lives.
    void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        throw std::runtime_error(std::string("cannot load JACK's library ") + LIBRARY + ": " + last_error());
    }
    // Value-initialising the table nulls every pointer. Each one is then assigned below, or load()
    // throws before returning.
    Api api{};
    find(library, "jack_client_open", api.client_open);
    find(library, "jack_client_close", api.client_close);
    find(library, "jack_activate", api.activate);
    find(library, "jack_deactivate", api.deactivate);
    find(library, "jack_get_sample_rate", api.get_sample_rate);
    find(library, "jack_set_process_callback", api.set_process_callback);
    find(library, "jack_set_xrun_callback", api.set_xrun_callback);
    find(library, "jack_set_latency_callback", api.set_latency_callback);
    find(library, "jack_on_info_shutdown", api.on_info_shutdown);
    find(library, "jack_port_register", api.port_register);
    find(library, "jack_port_get_buffer", api.port_get_buffer);
    find(library, "jack_port_name", api.port_name);
    find(library, "jack_port_type", api.port_type);
    find(library, "jack_port_flags", api.port_flags);
    find(library, "jack_port_by_name", api.port_by_name);
    find(library, "jack_port_connected", api.port_connected);
    find(library, "jack_connect", api.connect);
    find(library, "jack_port_get_latency_range", api.port_get_latency_range);
    find(library, "jack_get_cycle_times", api.get_cycle_times);
    find(library, "jack_frames_since_cycle_start", api.frames_since_cycle_start);
    find(library, "jack_last_frame_time", api.last_frame_time);
    find(library, "jack_get_time", api.get_time);
    return api;
}

}  // namespace

const Api& api() {
    // Initialised once, by the first call that succeeds; one that throws
    // leaves it for the next call to try again.
    static const Api loaded = load();
    return loaded;
}

}  // namespace kinetra_capture::jack
