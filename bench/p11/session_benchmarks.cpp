// N sessions open at once: the time to open them all, the cost of
// C_GetSessionInfo and of C_FindObjectsInit+C_FindObjectsFinal on them
// while they are all open, and the time to close them. Opening stops after
// --session-open-seconds; the lines say how many were opened.
#include <stdio.h>

#include <vector>

#include "bench_suites.h"

// Opens up to count sessions, runs two benchmarks over them while they stay open, then closes
// them. Stopping early is not a failure: the later steps work with however many were opened. If
// the time runs out after 250 of 1000, the line says requested=1000 opened=250 capped=1
// stopped_rv=0x0.
void BenchManySessions(BENCH_CONTEXT &context, unsigned long count) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    std::string prefix = "sessions-" + std::to_string(count);
    std::vector<CK_SESSION_HANDLE> sessions;
    // Reserved before the clock starts, so that growing the vector does not count as time spent
    // opening sessions.
    sessions.reserve(count);
    context.trace->Start();
    BenchClock::time_point start = BenchClock::now();
    CK_RV rv = CKR_OK;
    bool capped = false;
    while (sessions.size() < count) {
        // Checked only between calls, so one slow C_OpenSession can run past the limit.
        if (SecondsSince(start) > context.options->sessionOpenSeconds) {
            capped = true;
            break;
        }
        CK_SESSION_HANDLE session;
        rv = p11->C_OpenSession(context.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) break;
        sessions.push_back(session);
    }
    MEASUREMENT opened = {sessions.size(), SecondsSince(start), CKR_OK, nullptr};
    char extra[160];
    snprintf(extra, sizeof extra, " requested=%lu opened=%zu capped=%d stopped_rv=0x%lx", count,
             sessions.size(), capped ? 1 : 0, static_cast<unsigned long>(rv));
    ReportResult(prefix + "-open", opened, 0, extra + context.trace->Fields(opened.ops));
    // With no session open there is nothing to measure, and the modulo by sessions.size() below
    // would divide by zero.
    if (sessions.empty()) return;

    std::string open = " open=" + std::to_string(sessions.size());
    size_t next = 0;
    Run(context, prefix + "-session-info", 0, open, [&](const char **failedCall) {
        CK_SESSION_INFO info;
        CK_RV infoRv = p11->C_GetSessionInfo(sessions[next], &info);
        // Steps through the sessions in turn and wraps at the end, so the calls are spread over
        // all of them and do not keep hitting one.
        next = (next + 1) % sessions.size();
        if (infoRv != CKR_OK) *failedCall = "C_GetSessionInfo";
        return infoRv;
    });
    next = 0;
    Run(context, prefix + "-find-init-final", 0, open, [&](const char **failedCall) {
        CK_SESSION_HANDLE session = sessions[next];
        next = (next + 1) % sessions.size();
        // The empty template matches any object, and no C_FindObjects follows, so the figure
        // covers just starting and ending a search.
        CK_RV findRv = p11->C_FindObjectsInit(session, nullptr, 0);
        if (findRv != CKR_OK) {
            *failedCall = "C_FindObjectsInit";
            return findRv;
        }
        findRv = p11->C_FindObjectsFinal(session);
        if (findRv != CKR_OK) *failedCall = "C_FindObjectsFinal";
        return findRv;
    });

    // Closed in the order they were opened.
    context.trace->Start();
    start = BenchClock::now();
    CK_RV closeRv = CKR_OK;
    for (CK_SESSION_HANDLE session : sessions) {
        CK_RV one = p11->C_CloseSession(session);
        // A failed close does not stop the loop; the remaining sessions are still closed, and the
        // last error is the one reported.
        if (one != CKR_OK) closeRv = one;
    }
    MEASUREMENT closed = {sessions.size(), SecondsSince(start), closeRv, "C_CloseSession"};
    ReportResult(prefix + "-close", closed, 0, open + context.trace->Fields(closed.ops));
}
