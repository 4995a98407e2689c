// The host stand-in's Ruby side: the module "VemraHost" through which the stand-in's
// Ruby script opens models, reads and writes their attributes, and runs the host's
// main loop (the main queue and its timers).
#ifndef KI_HOST_RUBY_HPP
#define KI_HOST_RUBY_HPP

#include <memory>
#include <string>

#include "host_model.hpp"

namespace host {

// Defines "VemraHost" in the running interpreter.
void define_ruby_host();
// From here on SIGINT and SIGTERM are noted, not acted on (SIGINT, once the rendering
// system has started, by the system's own interrupt: its null driver's interrupt
// check): the main loop interrupts a running render through the render control, and
// the command line ends with the signal's status (VemraHost.signal_received); a second
// signal changes nothing. SIGXFSZ is ignored: a write past the file-size limit fails
// and is reported.
void catch_interrupts();
// The first signal noted, 0 before any.
int signal_received();
// The model registered under a document handle (null when unknown).
std::shared_ptr<Model> model_of(long handle);
// Under the leak checker, lets it see what the interpreter's live objects hold: its
// object pages are mapped outside the checked heap, so the blocks they point to would
// otherwise be reported as lost. Call it after the last Ruby call, before the check.
void show_ruby_heap_to_leak_check();

}  // namespace host

#endif /* KI_HOST_RUBY_HPP */
