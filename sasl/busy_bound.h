#ifndef HALVO_SASL_BUSY_BOUND_H
#define HALVO_SASL_BUSY_BOUND_H

// How long a password check of the SASL programs (halvo_saslauthd and the
// auxprop plug-in) waits for a busy passwd.db before it refuses: a client is
// waiting for the answer, and the daemon serves all its clients, its signals
// and its time-outs in one thread. Another process may hold the database
// locked for as long as it likes (an administrator's sqlite3 session, a
// writer stopped half-way); the check then answers "no" and logs why.
constexpr unsigned kPasswordCheckBusyMilliseconds = 1000;

#endif
