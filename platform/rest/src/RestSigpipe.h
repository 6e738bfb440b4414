// Keeps SIGPIPE from reaching the process while a thread talks to peers
// that may close early: a write then fails with EPIPE instead.
#ifndef REST_SIGPIPE_H
#define REST_SIGPIPE_H

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace rest {

class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_ok = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~SigpipeBlock()
    {
        if (!m_ok) {
            return;
        }
        if (sigismember(&m_old, SIGPIPE) != 1 && !m_wasPending) {
            // Swallow a SIGPIPE raised while blocked, so that unblocking does
            // not deliver it.
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                struct timespec zero = {0, 0};
                sigtimedwait(&m_pipe, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_ok = false;
};

} // namespace rest

#endif // REST_SIGPIPE_H
