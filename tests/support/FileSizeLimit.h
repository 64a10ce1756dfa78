#pragma once
// While alive, no file this process writes may grow beyond `bytes` (this holds
// for every user, root included): the file system refuses the rest, and the
// signal that would end the process is ignored so the write just fails.
#include <sys/resource.h>

#include <csignal>

namespace tavok::test {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        m_active = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        if (!m_active) return;
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &small) == 0;
        if (!m_active) std::signal(SIGXFSZ, m_previous);
    }
    ~ScopedFileSizeLimit() { lift(); }
    // Restores the limit before the scope ends, to look at the results freely.
    void lift() {
        if (!m_active) return;
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previous);
        m_active = false;
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // False when the limit could not be set (or was lifted).
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_previous)(int) = SIG_DFL;
    bool m_active = false;
};

}  // namespace tavok::test
