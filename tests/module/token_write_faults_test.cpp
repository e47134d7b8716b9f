// What every failing device call along the way of a token write leaves
// behind: no file and no object half made, the old file and the object as
// they were, each object once at the next load, and no device handle open.
#include "token_writer_fixture.h"

namespace {

constexpr ULONG kInjectedFault = SAR_FAIL;

// One device call made to fail: the nth call of the function from now.
struct FAULT {
    const char *function;
    ULONG nth;
};

class TokenWriterFaultTest : public TokenWriterTest {
protected:
    // Makes the fault pending and runs the operation; checks that the fault
    // was reached (the function was called at least nth times) and that no
    // application, container or extra device handle was left open.
    template <typename OPERATION>
    CK_RV Fail(const FAULT &fault, OPERATION operation) {
        ULONG callsBefore = device.callCount(fault.function);
        device.failCall(fault.function, fault.nth, kInjectedFault);
        CK_RV rv = operation();
        device.failCall(fault.function, 0, 0);
        EXPECT_GE(device.callCount(fault.function) - callsBefore, fault.nth) << "the fault was never reached";
        EXPECT_EQ(OpenTokenHandles(), 0u);
        EXPECT_LE(device.openHandles(SOFTSKF_HANDLE_DEVICE), 1u);  // at most the slot's own connection
        return rv;
    }
};

// The calls through which the writers reach the token's application.
const FAULT kOpeningFaults[] = {
    {"SKF_EnumApplication", 1}, {"SKF_EnumApplication", 2}, {"SKF_OpenApplication", 1}};

TEST_F(TokenWriterFaultTest, FailedCreationLeavesNoFileAndNoObject) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    faults.insert(faults.end(), {{"SKF_EnumFiles", 1},
                                 {"SKF_EnumFiles", 2},
                                 {"SKF_CreateFile", 1},
                                 {"SKF_WriteFile", 1},    // everything behind the count
                                 {"SKF_WriteFile", 2}});  // the count
    const size_t objectsBefore = Find(session).size();
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(CKR_GENERAL_ERROR, Fail(fault, [&] {
                       return CreateData(session, {{CKA_LABEL, "never"}, {CKA_VALUE, "x"}}, &object);
                   }));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);  // a file created but not written went again
        EXPECT_EQ(Find(session).size(), objectsBefore);
    }
    // The token takes the next creation as if nothing had happened.
    CK_OBJECT_HANDLE object;
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "after"}}, &object));
    EXPECT_EQ(DataFiles()["qz_data_2"], DataFileHex({{3, "after"}}));
}

TEST_F(TokenWriterFaultTest, FailedChangeLeavesTheOldFileAndTheObjectAsTheyWere) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    faults.insert(faults.end(),
                  {{"SKF_EnumFiles", 1},
                   {"SKF_EnumFiles", 2},
                   {"SKF_GetFileInfo", 1},  // reading the old file: does it hold the object still?
                   {"SKF_ReadFile", 1},
                   {"SKF_CreateFile", 1},
                   {"SKF_WriteFile", 1},
                   {"SKF_WriteFile", 2},
                   {"SKF_DeleteFile", 1}});  // the old file's deletion: the new file goes again
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        EXPECT_CKR(CKR_GENERAL_ERROR, Fail(fault, [&] { return SetLabel(session, object, "changed"); }));
        EXPECT_EQ(Attribute(session, object, CKA_LABEL), "first label");
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    }
    // The object still names its file: the next change and the next load work.
    ASSERT_CKR(CKR_OK, SetLabel(session, object, "changed"));
    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.count("changed"), 1u);
    EXPECT_EQ(data.count("first label"), 0u);
}

// Two failures in a row: a creation whose clean-up deletion fails too, and a
// change whose deletion of the old file and whose taking back of the new
// one both fail. Each object is still there once at the next load, with its
// old or its new contents, and the next write removes what was left over.
TEST_F(TokenWriterFaultTest, DoubleFailuresStillLeaveEachObjectOnce) {
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "a new load after each failure" : "this process going on");
        session = Reload();
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        device.failCall("SKF_WriteFile", 1, kInjectedFault);
        device.failCall("SKF_DeleteFile", 1, kInjectedFault);
        EXPECT_CKR(CKR_GENERAL_ERROR, CreateData(session, {{CKA_LABEL, "never"}}, &object));
        device.failCall("SKF_WriteFile", 0, 0);
        device.failCall("SKF_DeleteFile", 0, 0);
        ASSERT_EQ(DataFiles().size(), kFilesOfTheFixture.size() + 1) << "the unfinished file";
        if (reload) session = Reload();
        EXPECT_EQ(DataByLabel(session).count("never"), 0u);

        // The change: the unfinished file goes first, then both deletions fail.
        CK_OBJECT_HANDLE first = DataObject(session, "first label");
        device.failCalls("SKF_DeleteFile", 2, 2, kInjectedFault);
        EXPECT_CKR(CKR_GENERAL_ERROR, SetLabel(session, first, "changed"));
        device.failCalls("SKF_DeleteFile", 0, 0, 0);
        EXPECT_EQ(OpenTokenHandles(), 0u);
        ASSERT_EQ(DataFiles().size(), kFilesOfTheFixture.size() + 1) << "the object's old and new copies";
        CK_OBJECT_HANDLE writer = first;
        if (reload) {
            // What any process's load shows: the changed object, once.
            session = Reload();
            auto data = DataByLabel(session);
            EXPECT_EQ(data.count("first label"), 0u);
            ASSERT_EQ(data.count("changed"), 1u);
            writer = data.find("changed")->second;
        } else {
            EXPECT_EQ(Attribute(session, first, CKA_LABEL), "first label");
        }
        // The next write takes the other copy away.
        ASSERT_CKR(CKR_OK, SetLabel(session, writer, "first label"));
        EXPECT_EQ(DataFiles().size(), kFilesOfTheFixture.size());
        session = Reload();
        auto data = DataByLabel(session);
        EXPECT_EQ(data.count("first label"), 1u);
        EXPECT_EQ(data.count("changed") + data.count("never"), 0u);
    }
}

// A change whose deletion of the old file and taking back of the new one
// both fail, then a destruction whose removal of that new copy is refused
// too: the object stays, since the copy left would be the object at the
// next load; once the device deletes again, the destruction removes both
// files and no load shows the object.
TEST_F(TokenWriterFaultTest, DestroyedObjectDoesNotComeBackFromTheCopyAChangeLeft) {
    session = Reload();
    CK_OBJECT_HANDLE first = DataObject(session, "first label");
    device.failCalls("SKF_DeleteFile", 1, 3, kInjectedFault);
    EXPECT_CKR(CKR_GENERAL_ERROR, SetLabel(session, first, "changed"));
    EXPECT_CKR(CKR_DEVICE_ERROR, p11->C_DestroyObject(session, first));
    device.failCalls("SKF_DeleteFile", 0, 0, 0);
    EXPECT_EQ(DataFiles().size(), kFilesOfTheFixture.size() + 1) << "the object's old and new copies";
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, first));
    EXPECT_EQ(DataFiles().size(), kFilesOfTheFixture.size() - 1);
    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.count("first label") + data.count("changed"), 0u);
}

TEST_F(TokenWriterFaultTest, FailedCertificateImportLeavesContainerOneAsItWas) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    // Reading the containers fails: none is taken for empty, none written.
    faults.insert(faults.end(), {{"SKF_EnumContainer", 1},
                                 {"SKF_EnumContainer", 2},
                                 {"SKF_OpenContainer", 1},
                                 {"SKF_ExportPublicKey", 1},
                                 {"SKF_ExportPublicKey", 2},
                                 {"SKF_ExportCertificate", 1},
                                 {"SKF_ExportCertificate", 2},
                                 {"SKF_OpenContainer", 2},
                                 {"SKF_ImportCertificate", 1}});
    const std::string certificate = ContainerOneCertificate();
    const size_t certificatesBefore = FindClass(session, CKO_CERTIFICATE).size();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_BBOOL onToken = CK_TRUE;
    std::string der = IssuedForContainer(session, 1, "Replacement");
    CK_ATTRIBUTE complete[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                               {CKA_TOKEN, &onToken, 1},
                               {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                               {CKA_VALUE, der.data(), der.size()}};
    LoginUser(session);
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(CKR_GENERAL_ERROR,
                   Fail(fault, [&] { return p11->C_CreateObject(session, complete, 4, &object); }));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(ContainerOneCertificate(), certificate);
        EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), certificatesBefore);
    }
    CK_OBJECT_HANDLE object;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, complete, 4, &object));
    EXPECT_EQ(ContainerOneCertificate(), der);
}

// A slot whose device connection is not open yet: the writer connects and
// authenticates first.
TEST_F(TokenWriterFaultTest, FailedConnectionOnAFreshSlotWritesNothing) {
    const FAULT faults[] = {{"SKF_ConnectDev", 1}, {"SKF_DevAuth", 1}};
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(fault.function);
        session = Reload();
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(CKR_GENERAL_ERROR, Fail(fault, [&] {
                       return CreateData(session, {{CKA_LABEL, "never"}}, &object);
                   }));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_DEVICE), 0u);  // a refused connection is not kept
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    }
}

// A file the device does not delete keeps its object, here and at the next
// load; the destruction is answered as a device error.
TEST_F(TokenWriterFaultTest, ARefusedDeletionKeepsTheObjectAndItsFile) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    faults.insert(faults.end(), {{"SKF_DeleteFile", 1}});
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        CK_OBJECT_HANDLE object = DataObject(session, "first label");
        EXPECT_CKR(CKR_DEVICE_ERROR, Fail(fault, [&] { return p11->C_DestroyObject(session, object); }));
        EXPECT_EQ(DataObject(session, "first label"), object);
        EXPECT_EQ(Attribute(session, object, CKA_VALUE), "hello");
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
        session = Reload();
        EXPECT_NE(DataObject(session, "first label"), CK_INVALID_HANDLE);
    }
    // Refused deletion and a failing file list both: still a refusal.
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    device.failCall("SKF_EnumFiles", 1, kInjectedFault);
    EXPECT_CKR(CKR_DEVICE_ERROR,
               Fail({"SKF_DeleteFile", 1}, [&] { return p11->C_DestroyObject(session, object); }));
    device.failCall("SKF_EnumFiles", 0, 0);
    EXPECT_EQ(DataObject(session, "first label"), object);
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    // Once the device deletes it, the object goes.
    EXPECT_CKR(CKR_OK, p11->C_DestroyObject(session, object));
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
    session = Reload();
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
}

}  // namespace
