/*
 * Checks the wrappers against the pcregrep program, direct PCRE calls and fixed results, then runs
 * deep matches on stacks of different kinds and sizes. The depth tests share the pattern
 * "(a|b)*c": a long run of "a" with no "c" must end in PCRE_ERROR_RECURSIONLIMIT, while a short
 * subject ending in "c" must still match. Together they catch a limit that is too loose as well as
 * one that is too tight. The table test needs pcregrep on the PATH and a writable current
 * directory.
 */
#include "kpz_pcre.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Owns one compiled pattern for a scope. The error text and offset are dropped, so a refused
// pattern shows only as a NULL code, which the destructor may still hand to kpz_pcre_free.
struct Compiled {
    pcre *code = nullptr;
    explicit Compiled(const char *pattern, int options = 0)
    {
        const char *err = nullptr;
        int off = -1;
        code = kpz_pcre_compile(pattern, options, &err, &off, nullptr);
    }
    ~Compiled() { kpz_pcre_free(code); }
};

// Runs Debian's pcregrep -o over a one-line file: the first match, or
// nothing when pcregrep finds none (exit status 1).
bool PcregrepFirstMatch(const std::string &pattern, bool caseless, const std::string &subject, std::string &match)
{
    char path[] = "pcre_subject_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    // pcregrep works line by line, so a subject must not contain a newline itself.
    std::string line = subject + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    int out[2];
    if (!ok || pipe(out) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (caseless) {
            // The "--" ends the options, so a pattern that begins with a hyphen is still read as a
            // pattern.
            execlp("pcregrep", "pcregrep", "-o", "-i", "--", pattern.c_str(), path, (char *)nullptr);
        } else {
            execlp("pcregrep", "pcregrep", "-o", "--", pattern.c_str(), path, (char *)nullptr);
        }
        // Reached only if execlp fails. _exit keeps the child from running the test program's exit
        // handlers, and 127 fails the status check in the parent.
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // not finish.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(out[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    unlink(path);
    EXPECT_TRUE(WIFEXITED(status)) << pattern;
    int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 1) << "pcregrep failed for " << pattern;
    match.clear();
    if (code != 0) return false;
    // With -o each match gets its own line: "[^,]+" on "first,second" prints "first" and "second",
    // and the cut at the first newline keeps "first".
    match = text.substr(0, text.find('\n'));
    return true;
}

struct Case {
    const char *pattern;
    // Only PCRE_CASELESS is passed on to pcregrep, as -i; a row with another option would compare
    // two different searches.
    int options;
    const char *subject;
    const char *expected; // first match, or nullptr for none
};

TEST(KpzPcre, CaseTableAgreesWithPcregrep)
{
    const Case cases[] = {
        {"abc", 0, "xxabcxx", "abc"},
        {"a+b", 0, "caaab", "aaab"},
        {"^\\d{3}-\\d{4}$", 0, "555-1234", "555-1234"},
        {"^\\d{3}-\\d{4}$", 0, "555-12345", nullptr},
        {"colou?r", 0, "the color red", "color"},
        {"HELLO", PCRE_CASELESS, "say hello", "hello"},
        {"HELLO", 0, "say hello", nullptr},
        {"(\\w+)@(\\w+)\\.com", 0, "mail bob@example.com now", "bob@example.com"},
        {"[^,]+", 0, "first,second", "first"},
        {"(?<=\\$)\\d+", 0, "cost $42", "42"},
        {"\\bcat\\b", 0, "concatenate cat", "cat"},
        {"x{2,3}", 0, "xxxxx", "xxx"},
        {"a.*?b", 0, "aXbYb", "aXb"},
        {"(foo|bar)baz", 0, "barbaz", "barbaz"},
        {"z", 0, "abc", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Compiled re(c.pattern, c.options);
        ASSERT_NE(re.code, nullptr);
        int ov[30];
        int rc = kpz_pcre_exec(re.code, nullptr, c.subject, static_cast<int>(strlen(c.subject)), 0, 0, ov, 30);
        std::string ours;
        // ov[0] and ov[1] delimit the whole match: "a+b" in "caaab" gives 1 and 5, hence "aaab".
        if (rc > 0) ours.assign(c.subject + ov[0], ov[1] - ov[0]);
        std::string theirs;
        bool grepMatched = PcregrepFirstMatch(c.pattern, (c.options & PCRE_CASELESS) != 0, c.subject, theirs);
        EXPECT_EQ(rc > 0, grepMatched);
        EXPECT_EQ(ours, theirs);
        if (c.expected) {
            EXPECT_GT(rc, 0);
            EXPECT_EQ(ours, c.expected);
        } else {
            EXPECT_EQ(rc, PCRE_ERROR_NOMATCH);
        }
    }
}

TEST(KpzPcre, CapturesAndStartOffset)
{
    Compiled re("(\\w+)=(\\d+)");
    ASSERT_NE(re.code, nullptr);
    const char *s = "a=1 bb=22";
    // Nine ints are the least that hold everything here: three pairs (whole match and two groups)
    // take six, and PCRE uses the last third as workspace.
    int ov[9];
    ASSERT_EQ(kpz_pcre_exec(re.code, nullptr, s, 9, 0, 0, ov, 9), 3);
    EXPECT_EQ(std::string(s + ov[2], ov[3] - ov[2]), "a");
    EXPECT_EQ(std::string(s + ov[4], ov[5] - ov[4]), "1");
    // Offsets count from the start of the subject, not from startOffset: the search from 3 puts
    // group 1 at 4 to 6, so s + ov[2] is still right.
    ASSERT_EQ(kpz_pcre_exec(re.code, nullptr, s, 9, 3, 0, ov, 9), 3);
    EXPECT_EQ(std::string(s + ov[2], ov[3] - ov[2]), "bb");
}

TEST(KpzPcre, ArgumentChecks)
{
    // Marker values: they survive only if the NULL check returns before anything writes to the
    // outputs.
    const char *err = "untouched";
    int off = 77;
    EXPECT_EQ(kpz_pcre_compile(nullptr, 0, &err, &off, nullptr), nullptr);
    EXPECT_STREQ(err, "untouched");
    EXPECT_EQ(off, 77);

    Compiled empty("^$");
    Compiled any("a");
    ASSERT_NE(empty.code, nullptr);
    int ov[3];
    // An empty subject is refused even though "^$" matches the empty text.
    EXPECT_EQ(kpz_pcre_exec(empty.code, nullptr, "", 0, 0, 0, ov, 3), -1);
    EXPECT_EQ(pcre_exec(empty.code, nullptr, "", 0, 0, 0, ov, 3), 1);
    EXPECT_EQ(kpz_pcre_exec(nullptr, nullptr, "a", 1, 0, 0, ov, 3), -1);
    EXPECT_EQ(kpz_pcre_exec(any.code, nullptr, nullptr, 1, 0, 0, ov, 3), -1);
    EXPECT_EQ(kpz_pcre_exec(any.code, nullptr, "a", 1, 0, 0, nullptr, 3), -1);
    EXPECT_EQ(kpz_pcre_exec(any.code, nullptr, "a", -1, 0, 0, ov, 3), -1);
    EXPECT_EQ(kpz_pcre_exec(any.code, nullptr, "a", 1, 0, 0, ov, 0), -1);
    // The control case: -1 also means "no match", so this shows that the same pattern and subject
    // do match once every argument is valid.
    EXPECT_EQ(kpz_pcre_exec(any.code, nullptr, "a", 1, 0, 0, ov, 3), 1);
    kpz_pcre_free(nullptr);
}

TEST(KpzPcre, InvalidPatternReportsPcreError)
{
    const char *err = nullptr;
    int off = -1;
    pcre *re = kpz_pcre_compile("ab(c", 0, &err, &off, nullptr);
    EXPECT_EQ(re, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(err).find("missing )"), std::string::npos) << err;
    // The missing parenthesis is noticed at the end of the four-character pattern.
    EXPECT_EQ(off, 4);
}

TEST(KpzPcre, CallerExtraFieldsAreKept)
{
    Compiled re("(a|b)*c");
    ASSERT_NE(re.code, nullptr);
    std::string subject(200, 'a');
    subject += 'c';
    int ov[30];
    // Study data and a caller's match limit survive the copy that adds the
    // recursion limit.
    const char *err = nullptr;
    pcre_extra *study = pcre_study(re.code, 0, &err);
    int rc = kpz_pcre_exec(re.code, study, subject.data(), (int)subject.size(), 0, 0, ov, 30);
    // The result is the highest group set plus one: group 1 took part, so 2.
    EXPECT_EQ(rc, 2);
    pcre_extra limited{};
    limited.flags = PCRE_EXTRA_MATCH_LIMIT;
    // Far too few for 201 characters, so the error appears only if both the flag and the value
    // reach PCRE.
    limited.match_limit = 10;
    EXPECT_EQ(kpz_pcre_exec(re.code, &limited, subject.data(), (int)subject.size(), 0, 0, ov, 30),
              PCRE_ERROR_MATCHLIMIT);
    // A caller's own recursion limit is used as given.
    pcre_extra own{};
    own.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    // The stack-derived limit would let these 200 levels through, so the error proves that 5 was
    // not replaced.
    own.match_limit_recursion = 5;
    EXPECT_EQ(kpz_pcre_exec(re.code, &own, subject.data(), (int)subject.size(), 0, 0, ov, 30),
              PCRE_ERROR_RECURSIONLIMIT);
    pcre_free_study(study);
}

// Matches n times "a" with no "c", so the loop goes as deep as it can before it could fail. If
// that depth fitted, the result would be PCRE_ERROR_NOMATCH, which keeps the two outcomes apart.
int DeepMatch(size_t n)
{
    Compiled re("(a|b)*c");
    std::string subject(n, 'a');
    int ov[30];
    return kpz_pcre_exec(re.code, nullptr, subject.data(), (int)subject.size(), 0, 0, ov, 30);
}

TEST(KpzPcre, DeepMatchReturnsRecursionLimitInsteadOfCrashing)
{
    // Unbounded, PCRE's recursion over 2 MB overflows an 8 MiB stack.
    EXPECT_EQ(DeepMatch(2 * 1024 * 1024), PCRE_ERROR_RECURSIONLIMIT);
    // A moderate depth still matches on the main thread's stack.
    Compiled re("(a|b)*c");
    std::string subject(1500, 'a');
    subject += 'c';
    int ov[30];
    EXPECT_EQ(kpz_pcre_exec(re.code, nullptr, subject.data(), (int)subject.size(), 0, 0, ov, 30), 2);
}

TEST(KpzPcre, DeepMatchOnSmallThreadStack)
{
    // Carries the results out of the thread, whose function returns a pointer and so cannot use
    // the ASSERT macros. The initial 0 equals neither expected value.
    struct Result {
        int deep = 0;
        int shallow = 0;
    } result;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // After the 32 KiB reserve at most 224 KiB remain; at 1 KiB or more per level that is at most
    // 224 levels, far below 2000.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void *p) -> void * {
                      auto *r = static_cast<Result *>(p);
                      // 2000 levels need about 1 MB of stack: more than the thread has.
                      r->deep = DeepMatch(2000);
                      Compiled re("(a|b)*c");
                      std::string subject(20, 'b');
                      subject += 'c';
                      int ov[30];
                      r->shallow = kpz_pcre_exec(re.code, nullptr, subject.data(), (int)subject.size(), 0, 0, ov, 30);
                      return nullptr;
                  },
                  &result),
              0);
    // The thread writes into this function's local result, so it must have ended before the values
    // are read.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result.deep, PCRE_ERROR_RECURSIONLIMIT);
    EXPECT_EQ(result.shallow, 2);
}

// Everything the handler needs is made before the signal: it only matches.
struct AltStackMatch {
    const pcre *code = nullptr;
    std::string deepSubject, shallowSubject;
    int deep = 0;
    int shallow = 0;
};
// Global because a signal handler receives just the signal number.
AltStackMatch g_altStack;

void MatchInHandler(int)
{
    AltStackMatch &m = g_altStack;
    int ov[30];
    m.deep = kpz_pcre_exec(m.code, nullptr, m.deepSubject.data(), (int)m.deepSubject.size(), 0, 0, ov, 30);
    m.shallow = kpz_pcre_exec(m.code, nullptr, m.shallowSubject.data(), (int)m.shallowSubject.size(), 0, 0, ov, 30);
}

TEST(KpzPcre, DeepMatchInSignalHandlerOnAlternateStack)
{
    // The handler runs off the thread's own stack: the limit must come from
    // the alternate stack's bounds, not from a guess that overflows it.
    Compiled re("(a|b)*c");
    // Borrowed: re stays alive until the test ends, after the last raise.
    g_altStack.code = re.code;
    g_altStack.deepSubject.assign(100000, 'a');
    g_altStack.shallowSubject = std::string(10, 'b') + "c";
    // At 64 KiB less than 32 KiB is left after the reserve, under 32 levels, yet enough for the
    // 11-character subject. At 16 KiB the reserve exceeds the whole stack and the limit falls to
    // 1.
    for (size_t kib : {256, 128, 64, 16}) {
        SCOPED_TRACE(kib);
        // Cleared so that results from the previous size cannot pass for this one.
        g_altStack.deep = g_altStack.shallow = 0;
        std::vector<char> stack(kib * 1024);
        stack_t ss = {}, old = {};
        ss.ss_sp = stack.data();
        ss.ss_size = stack.size();
        ASSERT_EQ(sigaltstack(&ss, &old), 0);
        struct sigaction sa = {}, oldSa = {};
        sa.sa_handler = MatchInHandler;
        // Without this flag the handler would run on the thread's own stack and the alternate
        // bounds would go untested.
        sa.sa_flags = SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &sa, &oldSa), 0);
        // raise returns after the handler has run in this thread, so both results are ready below.
        raise(SIGUSR1);
        sigaction(SIGUSR1, &oldSa, nullptr);
        // Must happen before the vector is freed at the end of the iteration, or the kernel would
        // keep pointing at released memory.
        sigaltstack(&old, nullptr);
        EXPECT_EQ(g_altStack.deep, PCRE_ERROR_RECURSIONLIMIT);
        if (kib > 16) { // 16 KiB leaves room for a single level only
            EXPECT_EQ(g_altStack.shallow, 2);
        }
    }
}

} // namespace
