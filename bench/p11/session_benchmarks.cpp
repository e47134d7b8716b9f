// Opening 100 sessions, C_Initialize+C_Finalize, and session objects made
// and read with 1,000, 10,000 and 100,000 (--objects) of them present.
#include <stdio.h>

#include <vector>

#include "bench_suites.h"

namespace {

constexpr size_t kSessionsOpened = 100;

// A session data object of 32 bytes; its label tells it from the others.
CK_RV CreateSessionData(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, unsigned long number,
                        CK_OBJECT_HANDLE *handle) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    char label[32];
    int length = snprintf(label, sizeof label, "session-data-%07lu", number);
    char application[] = "p11_bench";
    CK_BYTE value[32];
    for (CK_BYTE &byte : value) byte = 0x42;
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                             {CKA_TOKEN, &no, sizeof no},
                             {CKA_LABEL, label, CK_ULONG(length)},
                             {CKA_APPLICATION, application, sizeof application - 1},
                             {CKA_VALUE, value, sizeof value}};
    return p11->C_CreateObject(session, object, sizeof object / sizeof object[0], handle);
}

}  // namespace

void BenchOpeningSessions(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    std::vector<CK_SESSION_HANDLE> sessions;
    sessions.reserve(kSessionsOpened);
    context.trace->Start();
    // One operation opens the 100; closing them is not timed.
    MEASUREMENT measurement =
        MeasureTimedPart(context.options->limits, [&](const char **failedCall, double *timed) {
            BenchClock::time_point start = BenchClock::now();
            CK_RV rv = CKR_OK;
            while (rv == CKR_OK && sessions.size() < kSessionsOpened) {
                CK_SESSION_HANDLE session;
                rv = p11->C_OpenSession(context.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
                if (rv == CKR_OK) sessions.push_back(session);
            }
            *timed += SecondsSince(start);
            for (CK_SESSION_HANDLE session : sessions) p11->C_CloseSession(session);
            sessions.clear();
            return Check(rv, "C_OpenSession", failedCall);
        });
    ReportResult("open-100-sessions", measurement, 0, context.trace->Fields(measurement.ops));
}

void BenchInitializeFinalize(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    Run(context, "initialize-finalize", 0, "", [&](const char **failedCall) {
        CK_RV rv = p11->C_Initialize(nullptr);
        if (rv != CKR_OK) return Check(rv, "C_Initialize", failedCall);
        return Check(p11->C_Finalize(nullptr), "C_Finalize", failedCall);
    });
}

// The objects are made in a session of their own, closed at the end (which
// destroys them). Before each count is measured the session holds that many;
// the creation benchmark adds at most a tenth more at a time, so that the
// count stays about the one named.
void BenchSessionObjects(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    CK_SESSION_HANDLE session;
    CK_RV rv =
        p11->C_OpenSession(context.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        ReportFailure("objects", "C_OpenSession", rv);
        return;
    }
    std::vector<CK_OBJECT_HANDLE> handles;
    unsigned long made = 0;
    for (unsigned long count : context.options->objectCounts) {
        std::string prefix = "objects-" + std::to_string(count);
        while (rv == CKR_OK && handles.size() < count) {
            CK_OBJECT_HANDLE handle;
            rv = CreateSessionData(p11, session, ++made, &handle);
            if (rv == CKR_OK) handles.push_back(handle);
        }
        if (rv != CKR_OK) {
            ReportFailure(prefix + "-create", "C_CreateObject", rv);
            break;
        }
        // Each round makes a batch of a tenth of the count (timed), then
        // destroys it again (not timed): the rate is of objects made.
        size_t batch = count / 10 > 0 ? count / 10 : 1;
        std::string present = " present=" + std::to_string(count) + " batch=" + std::to_string(batch);
        std::vector<CK_OBJECT_HANDLE> added;
        added.reserve(batch);
        MEASUREMENT created = {0, 0.0, CKR_OK, "C_CreateObject"};
        BenchClock::time_point began = BenchClock::now();
        while (created.rv == CKR_OK && SecondsSince(began) < context.options->limits.seconds) {
            BenchClock::time_point batchStart = BenchClock::now();
            while (created.rv == CKR_OK && added.size() < batch) {
                CK_OBJECT_HANDLE handle;
                created.rv = CreateSessionData(p11, session, ++made, &handle);
                if (created.rv == CKR_OK) added.push_back(handle);
            }
            created.seconds += SecondsSince(batchStart);
            created.ops += added.size();
            for (CK_OBJECT_HANDLE handle : added) p11->C_DestroyObject(session, handle);
            added.clear();
        }
        ReportResult(prefix + "-create", created, 0, present);
        // Read in a scattered order, a different object each time.
        size_t next = 0;
        Run(context, prefix + "-get-attribute", 0, present, [&](const char **failedCall) {
            next = (next + 7919) % handles.size();
            CK_BYTE value[64];
            CK_ATTRIBUTE attribute = {CKA_VALUE, value, sizeof value};
            return Check(p11->C_GetAttributeValue(session, handles[next], &attribute, 1),
                         "C_GetAttributeValue", failedCall);
        });
    }
    p11->C_CloseSession(session);
}
