// A cold load of a token: C_Initialize, the slot list, a session and the
// first search of all objects, timed as one operation (C_Finalize after it
// is not timed); and the preparation of such a token with N public data
// objects created through the module itself.
#include <stdio.h>

#include <vector>

#include "bench_suites.h"
#include "module_loader.h"

namespace {

// A successful C_Initialize is matched by C_Finalize on every path below, so each call starts from
// an uninitialized module. Time is added to timed only once the search has been run; a load that
// stops earlier adds nothing.
CK_RV LoadOnce(CK_FUNCTION_LIST_PTR p11, const OPTIONS &options, CK_ULONG *objects, const char **failedCall,
               double *timed) {
    BenchClock::time_point start = BenchClock::now();
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) return Check(rv, "C_Initialize", failedCall);
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rv = SelectSlot(p11, options, &slot);
    if (rv != CKR_OK) {
        *failedCall = "C_GetSlotList";
    } else if ((rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) {
        *failedCall = "C_OpenSession";
    } else {
        rv = FindAll(p11, session, nullptr, 0, objects, failedCall);
        *timed += SecondsSince(start);
        // The clock has been read by now, so closing the session stays out of the figure.
        p11->C_CloseSession(session);
    }
    // Runs after a failed slot choice, session or search too: a module left initialized would
    // answer the next C_Initialize with CKR_CRYPTOKI_ALREADY_INITIALIZED.
    CK_RV finalized = p11->C_Finalize(nullptr);
    // The first failure wins: an error here is reported only if the load itself went well.
    if (rv == CKR_OK && finalized != CKR_OK) rv = Check(finalized, "C_Finalize", failedCall);
    return rv;
}

}  // namespace

int RunColdLoad(const OPTIONS &options) {
    MODULE module = LoadModule(options.modulePath);
    TraceWatch trace(options.tracePath);
    // Emptied once for the whole run, so the trace figures are averages over all the loads.
    trace.Start();
    CK_ULONG objects = 0;
    MEASUREMENT measurement = MeasureTimedPart(options.limits, [&](const char **failedCall, double *timed) {
        return LoadOnce(module.p11, options, &objects, failedCall, timed);
    });
    ReportResult(options.name, measurement, 0,
                 " objects=" + std::to_string(objects) + trace.Fields(measurement.ops));
    return 0;
}

// The steps after each Fail use what the failed call would have set, so they rely on Fail not
// returning.
int RunCreateData(const OPTIONS &options) {
    MODULE module = LoadModule(options.modulePath);
    CK_FUNCTION_LIST_PTR p11 = module.p11;
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) Fail("C_Initialize", rv);
    CK_SLOT_ID slot = 0;
    if ((rv = SelectSlot(p11, options, &slot)) != CKR_OK) Fail("finding the token", rv);
    CK_SESSION_HANDLE session;
    if ((rv = OpenUserSession(p11, slot, ReadPin(options.pinFile), &session)) != CKR_OK)
        Fail("opening a logged-in session", rv);
    // Started after the login, so the printed seconds cover only the loop below.
    BenchClock::time_point start = BenchClock::now();
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    char application[] = "p11_bench";
    std::vector<CK_BYTE> value(32, 0x42);
    for (unsigned long i = 1; i <= options.dataCount; i++) {
        char label[32];
        int length = snprintf(label, sizeof label, "bench-data-%03lu", i);
        // CKA_TOKEN true makes the objects outlast this process, and CKA_PRIVATE false lets a
        // session without a login find them, as LoadOnce needs.
        CK_ATTRIBUTE object[] = {
            {CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &yes, sizeof yes},
            {CKA_LABEL, label, CK_ULONG(length)},      {CKA_APPLICATION, application, sizeof application - 1},
            {CKA_VALUE, value.data(), value.size()},   {CKA_PRIVATE, &no, sizeof no}};
        CK_OBJECT_HANDLE handle;
        // The 6 must match the number of attributes in object.
        rv = p11->C_CreateObject(session, object, 6, &handle);
        if (rv != CKR_OK) Fail("C_CreateObject", rv);
    }
    printf("info created=%lu seconds=%.3f\n", options.dataCount, SecondsSince(start));
    p11->C_Logout(session);
    p11->C_CloseSession(session);
    p11->C_Finalize(nullptr);
    return 0;
}
