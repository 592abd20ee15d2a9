#pragma once

// The test controls of the CAPI simulator library (libcrvp_capisim.so), which exports the same
// capi20_* functions as the driver library: a scripted queue of messages for the application and a
// record of every message put.
extern "C" {
void sim_reset();
void sim_set_installed(unsigned result);
void sim_set_register_result(unsigned result);
void sim_set_put_result(unsigned result);
void sim_set_version(unsigned capiMajor, unsigned capiMinor, unsigned manuMajor,
                     unsigned manuMinor);
// Queues one message for the application (copied).
void sim_queue(const unsigned char *message, unsigned length);
int sim_put_count();
// Copies put message i into out (at most max bytes); its length, or -1.
int sim_put_message(int i, unsigned char *out, int max);
int sim_registered();
}
