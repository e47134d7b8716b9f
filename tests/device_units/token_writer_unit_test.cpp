// The token writers called directly on a software token: the choice of a
// free data file number, what the destroy of each class row touches for each
// kind of deviceRef, the refusals that never reach the device, and every
// allocation of a writer failing in turn.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "base/memory.h"
#include "device/device_calls.h"
#include "device_units/loader_fixture.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "slots/token_access.h"
#include "softskf/api/softskf_control.h"
#include "storage/data_file_codec.h"
#include "storage/token_loader.h"
#include "storage/token_writer.h"

namespace loader_test {
namespace {

constexpr const char *kDevice = "writer-token";
// An entry made for a destroy that holds no certificate or key type.
constexpr CK_ATTRIBUTE_TYPE kNoTypeAttribute = CKA_VENDOR_DEFINED;

class TokenWriterUnitTest : public FreshStoreTest {
protected:
    // A token with the given files (and no containers), bound to slot 1.
    void MakeToken(const std::map<std::string, Bytes> &files) {
        store_.InitToken(kDevice);
        for (const auto &[name, contents] : files) store_.AddFile(kDevice, name, contents);
        Attach();
    }

    // The contents of one of the token's files; empty when it cannot be read.
    Bytes FileContents(const std::string &name) {
        Bytes contents;
        void *application = OpenTokenApplication(slot());
        if (application == nullptr) {
            ADD_FAILURE() << "the token's application cannot be opened";
            return contents;
        }
        FILEATTRIBUTE information = {};
        std::string fileName = name;
        if (device::SKF_GetFileInfo(application, fileName.data(), &information) == SAR_OK) {
            contents.resize(information.FileSize);
            ULONG length = information.FileSize;
            if (device::SKF_ReadFile(application, fileName.data(), 0, information.FileSize, contents.data(),
                                     &length) == SAR_OK)
                contents.resize(length);
        }
        device::SKF_CloseApplication(application);
        return contents;
    }

    // Device calls the writers make to reach or change the token.
    ULONG DeviceCalls() {
        return controls_.callCount("SKF_OpenApplication") + controls_.callCount("SKF_DeleteFile") +
               controls_.callCount("SKF_CreateFile");
    }
    // Application and container handles open right now.
    ULONG TokenHandles() {
        return controls_.openHandles(SOFTSKF_HANDLE_APPLICATION) +
               controls_.openHandles(SOFTSKF_HANDLE_CONTAINER);
    }

    const char *deviceName() { return slot()->deviceName; }

    // Gives an entry (or a copy) the digest of a file's bytes, as a load of
    // that file (or the write of it) does: the writers then find the file as
    // they last saw it.
    static void SeenAs(CK_BYTE digest[kDataFileDigestSize], const Bytes &file) {
        ASSERT_CKR(CKR_OK, DataFileDigest(file.data(), file.size(), digest));
    }

    // A data object's values: the label, and the value when one is given.
    static DATA_OBJECT_RECORD Values(const char *label, const char *value = nullptr) {
        DATA_OBJECT_RECORD record = {};
        record.label = {label, strlen(label)};
        if (value != nullptr) record.value = {value, strlen(value)};
        return record;
    }

    // A keep for StoreCertificate that copies the place into a
    // CERTIFICATE_PLACE.
    static CK_RV KeepPlace(void *object, const CERTIFICATE_PLACE *place) {
        *static_cast<CERTIFICATE_PLACE *>(object) = *place;
        return CKR_OK;
    }

    // The values and identity of a file as the codec reads it.
    struct DECODED {
        std::string label, value;
        bool hasIdentity = false;
        DATA_FILE_IDENTITY identity = {};
    };
    static DECODED Decoded(const Bytes &file) {
        DECODED decoded;
        DATA_OBJECT_DESC *description = nullptr;
        EXPECT_CKR(CKR_OK, DecodeDataFile(file.data(), file.size(), &description));
        if (description == nullptr) return decoded;
        decoded.label.assign(reinterpret_cast<char *>(description->label), description->labelLen);
        decoded.value.assign(reinterpret_cast<char *>(description->value), description->valueLen);
        decoded.hasIdentity = description->hasIdentity == CK_TRUE;
        decoded.identity = description->identity;
        FreeDataObjectDesc(description);
        return decoded;
    }

    // What the class table does to the device copy of a destroyed object of
    // slot 1: the row's destroy called on an entry of the class, holding the
    // type attribute given (none for kNoTypeAttribute), with that deviceRef.
    // CKR_OK when the row has no destroy.
    CK_RV DestroyCopy(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE typeAttribute, CK_ULONG type,
                      CK_ULONG deviceRef, const Bytes &file = {}) {
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                     {typeAttribute, &type, sizeof type}};
        OBJECT_ENTRY entry = {};
        entry.slotID = slot()->slotID;
        entry.objectClass = objectClass;
        entry.deviceRef = deviceRef;
        SeenAs(entry.copyDigest, file);
        entry.attributes = {attributes, typeAttribute != kNoTypeAttribute ? 2UL : 1UL};  // not owned
        const CLASS_ENTRY *row = FindClass(objectClass);
        if (row == nullptr) {
            ADD_FAILURE() << "no class row for " << objectClass;
            return CKR_GENERAL_ERROR;
        }
        return row->destroy != nullptr ? row->destroy(&entry) : CKR_OK;
    }
};

const Bytes kSomeFile = DataFileOf(1, {{CKA_LABEL, BytesOf("some")}});

TEST_F(TokenWriterUnitTest, TheFreeNumberIsTheLowestNotListedWhateverElseIsThere) {
    // Names that only look like data files of a number do not take it.
    MakeToken({{"qz_data_1", kSomeFile},
               {"qz_data_3", kSomeFile},
               {"qz_data_02", kSomeFile},
               {"QZ_DATA_2", kSomeFile},
               {"notes", kSomeFile}});
    void *application = OpenTokenApplication(slot());
    ASSERT_NE(application, nullptr);
    CK_ULONG n = 0;
    char name[DATA_FILE_NAME_SIZE];
    ASSERT_CKR(CKR_OK, FindFreeDataFileNumber(application, &n, name));
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(name, "qz_data_2");
    EXPECT_CKR(CKR_ARGUMENTS_BAD, FindFreeDataFileNumber(application, nullptr, name));
    // A list that cannot be read is a device error, never the device's code.
    controls_.failCall("SKF_EnumFiles", 1, SAR_FILEERR);
    EXPECT_CKR(CKR_DEVICE_ERROR, FindFreeDataFileNumber(application, &n, name));
    device::SKF_CloseApplication(application);
}

TEST_F(TokenWriterUnitTest, NoNumberAbove255IsEverHandedOut) {
    std::map<std::string, Bytes> files;
    for (int n = 1; n <= 255; n++) files["qz_data_" + std::to_string(n)] = {};
    store_.InitToken(kDevice);
    Attach();
    void *application = OpenTokenApplication(slot());
    ASSERT_NE(application, nullptr);
    for (auto &[name, contents] : files) {
        std::string fileName = name;
        ASSERT_EQ(device::SKF_CreateFile(application, fileName.data(), 0, SECURE_ANYONE_ACCOUNT,
                                         SECURE_ANYONE_ACCOUNT),
                  SAR_OK);
    }
    CK_ULONG n = 0;
    char name[DATA_FILE_NAME_SIZE] = "untouched";
    EXPECT_CKR(CKR_DEVICE_MEMORY, FindFreeDataFileNumber(application, &n, name));
    EXPECT_EQ(n, 0u);
    device::SKF_CloseApplication(application);

    const DATA_OBJECT_RECORD x = Values("x");
    DATA_FILE_WRITTEN written = {};
    EXPECT_CKR(CKR_DEVICE_MEMORY, CreateDataFile(deviceName(), &x, &written));
    EXPECT_EQ(written.copy.deviceRef, 0u);
    EXPECT_EQ(DeviceFileNames().size(), 255u);
    EXPECT_EQ(TokenHandles(), 0u);
}

TEST_F(TokenWriterUnitTest, RemoveDeviceCopyDeletesDataFilesOnly) {
    MakeToken({{"qz_data_5", kSomeFile}, {"qz_data_1", kSomeFile}});
    // None of these reaches the device: secret keys (whatever their key type
    // reads now) and objects without a copy go; a container's certificate or
    // public key cannot go without its private key, and is refused.
    const struct {
        CK_OBJECT_CLASS objectClass;
        CK_ATTRIBUTE_TYPE typeAttribute;
        CK_ULONG type;
        CK_ULONG deviceRef;
        CK_RV expected;
    } copies[] = {
        {CKO_DATA, kNoTypeAttribute, 0, 0x000, CKR_OK},
        {CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_WTLS, 0x000, CKR_OK},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_SM1, 0x1201, CKR_OK},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_SM1, 0x1220, CKR_OK},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_AES, 0x1202, CKR_OK},
        {CKO_SECRET_KEY, kNoTypeAttribute, 0, 0x1203, CKR_OK},
        {CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509, 0x401, CKR_ACTION_PROHIBITED},
        {CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509, 0x402, CKR_ACTION_PROHIBITED},
        {CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_RSA, 0x601, CKR_ACTION_PROHIBITED},
    };
    for (const auto &object : copies) {
        SCOPED_TRACE(object.deviceRef);
        ULONG calls = DeviceCalls();
        EXPECT_CKR(object.expected,
                   DestroyCopy(object.objectClass, object.typeAttribute, object.type, object.deviceRef));
        EXPECT_EQ(DeviceCalls(), calls);
    }
    // A data file reference without a number names no file: refused as a
    // copy the device cannot remove, so the object stays.
    ULONG calls = DeviceCalls();
    EXPECT_CKR(CKR_DEVICE_ERROR, DestroyCopy(CKO_DATA, kNoTypeAttribute, 0, 0x200));
    EXPECT_EQ(DeviceCalls(), calls);
    EXPECT_EQ(DeviceFileNames().size(), 2u);
    // A file that holds other bytes than the entry saw (another process
    // rewrote the object, or gave the number to another one) is not
    // deleted: the entry is stale.
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, DestroyCopy(CKO_DATA, kNoTypeAttribute, 0, 0x205,
                                                      DataFileOf(1, {{CKA_LABEL, BytesOf("other")}})));
    EXPECT_EQ(DeviceFileNames().size(), 2u);
    EXPECT_CKR(CKR_OK, DestroyCopy(CKO_DATA, kNoTypeAttribute, 0, 0x205, kSomeFile));
    EXPECT_EQ(DeviceFileNames(), std::vector<std::string>{"qz_data_1"});
    // A file that is not there any more (removed or moved by another
    // process): stale too, and the other file stays.
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, DestroyCopy(CKO_DATA, kNoTypeAttribute, 0, 0x205, kSomeFile));
    EXPECT_EQ(DeviceFileNames(), std::vector<std::string>{"qz_data_1"});
    EXPECT_EQ(TokenHandles(), 0u);
}

TEST_F(TokenWriterUnitTest, RefusalsThatNeverReachTheDevice) {
    MakeToken({{"qz_data_1", kSomeFile}});
    ULONG calls = DeviceCalls();
    // Only a copy whose deviceRef names a data file can be deleted.
    for (CK_ULONG deviceRef : {0x000UL, 0x200UL, 0x401UL, 0x1201UL}) {
        const DATA_FILE_COPY seen = {deviceRef, {}};
        EXPECT_CKR(CKR_GENERAL_ERROR, DeleteDataFile(deviceName(), &seen));
    }
    EXPECT_CKR(CKR_GENERAL_ERROR, DeleteDataFile(deviceName(), nullptr));
    // Only a copy whose deviceRef names a data file can be rewritten.
    const DATA_OBJECT_RECORD x = Values("x");
    for (CK_ULONG deviceRef : {0x000UL, 0x200UL, 0x401UL, 0x1201UL}) {
        const DATA_FILE_COPY seen = {deviceRef, {}};
        DATA_FILE_WRITTEN written = {};
        EXPECT_CKR(CKR_GENERAL_ERROR, RewriteDataFile(deviceName(), &seen, &x, &written));
        EXPECT_EQ(written.copy.deviceRef, 0u);
    }
    // Records that are missing.
    const DATA_FILE_COPY seen = {0x201, {}};
    DATA_FILE_WRITTEN written = {};
    EXPECT_CKR(CKR_GENERAL_ERROR, CreateDataFile(deviceName(), nullptr, &written));
    EXPECT_CKR(CKR_GENERAL_ERROR, CreateDataFile(deviceName(), &x, nullptr));
    EXPECT_CKR(CKR_GENERAL_ERROR, RewriteDataFile(deviceName(), &seen, nullptr, &written));
    EXPECT_CKR(CKR_GENERAL_ERROR, RewriteDataFile(deviceName(), &seen, &x, nullptr));
    EXPECT_EQ(written.copy.deviceRef, 0u);
    EXPECT_EQ(DeviceCalls(), calls);
    // A device name no slot is bound to.
    EXPECT_CKR(CKR_GENERAL_ERROR, CreateDataFile("no-such-device", &x, &written));
    EXPECT_EQ(written.copy.deviceRef, 0u);
    // A certificate that could go to a container: only the device name fails,
    // before the place is handed out.
    Pkey key = GenerateRsaKey(1024);
    Bytes certificate = SelfSignedCertificate(key.get(), "no device");
    const CERTIFICATE_RECORD record = {.value = {certificate.data(), certificate.size()}};
    CERTIFICATE_PLACE kept = {};
    EXPECT_CKR(CKR_GENERAL_ERROR, StoreCertificate("no-such-device", &record, KeepPlace, &kept));
    EXPECT_EQ(kept.deviceRef, 0u);
    calls = DeviceCalls();
    EXPECT_CKR(CKR_GENERAL_ERROR, StoreCertificate(deviceName(), nullptr, KeepPlace, &kept));
    EXPECT_CKR(CKR_GENERAL_ERROR, StoreCertificate(deviceName(), &record, nullptr, &kept));
    EXPECT_EQ(DeviceCalls(), calls);
    EXPECT_EQ(DeviceFileNames(), std::vector<std::string>{"qz_data_1"});
}

// An entry whose file is gone, or holds other bytes than the entry saw, is
// stale: another process rewrote the object elsewhere, removed it, or gave
// its number to another object. Nothing is written or deleted.
TEST_F(TokenWriterUnitTest, RewritingAFileSomeoneElseRemovedOrReusedIsRefusedAsStale) {
    MakeToken({{"qz_data_1", kSomeFile}});
    const struct {
        const char *what;
        CK_ULONG deviceRef;
        Bytes seen;
    } cases[] = {
        {"file gone", 0x207, kSomeFile},
        {"other bytes", 0x201, DataFileOf(1, {{CKA_LABEL, BytesOf("what it held before")}})},
    };
    const DATA_OBJECT_RECORD fresh = Values("new");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DATA_FILE_COPY seen = {c.deviceRef, {}};
        SeenAs(seen.digest, c.seen);
        DATA_FILE_WRITTEN written = {};
        ULONG creates = controls_.callCount("SKF_CreateFile"),
              deletes = controls_.callCount("SKF_DeleteFile");
        EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, RewriteDataFile(deviceName(), &seen, &fresh, &written));
        EXPECT_EQ(written.copy.deviceRef, 0u);
        EXPECT_EQ(controls_.callCount("SKF_CreateFile"), creates);
        EXPECT_EQ(controls_.callCount("SKF_DeleteFile"), deletes);
        EXPECT_EQ(DeviceFileNames(), std::vector<std::string>{"qz_data_1"});
        EXPECT_EQ(FileContents("qz_data_1"), kSomeFile);
        EXPECT_EQ(TokenHandles(), 0u);
    }
}

// A file of another program gets an identity at its first rewrite; each
// later rewrite keeps the identifier and counts the generation up, and what
// the writer hands back follows the file.
TEST_F(TokenWriterUnitTest, RewritesKeepTheIdentityAndCountGenerations) {
    MakeToken({{"qz_data_1", kSomeFile}});
    DATA_FILE_COPY seen = {0x201, {}};
    SeenAs(seen.digest, kSomeFile);
    DATA_FILE_WRITTEN written = {};
    const DATA_OBJECT_RECORD one = Values("one"), two = Values("two", "v");
    ASSERT_CKR(CKR_OK, RewriteDataFile(deviceName(), &seen, &one, &written));
    ASSERT_EQ(written.copy.deviceRef, 0x202u);
    DECODED first = Decoded(FileContents("qz_data_2"));
    EXPECT_TRUE(first.hasIdentity);
    EXPECT_EQ(first.identity.generation, 1u);
    EXPECT_EQ(first.label, "one");
    EXPECT_EQ(0, memcmp(written.identity, first.identity.id, sizeof first.identity.id));
    seen = written.copy;
    ASSERT_CKR(CKR_OK, RewriteDataFile(deviceName(), &seen, &two, &written));
    ASSERT_EQ(written.copy.deviceRef, 0x201u);
    DECODED second = Decoded(FileContents("qz_data_1"));
    EXPECT_EQ(second.identity.generation, 2u);
    EXPECT_EQ(0, memcmp(second.identity.id, first.identity.id, sizeof first.identity.id));
    EXPECT_EQ(second.label, "two");
    EXPECT_EQ(second.value, "v");
    EXPECT_EQ(DeviceFileNames(), std::vector<std::string>{"qz_data_1"});
    // Two objects made anew never share an identifier.
    const DATA_OBJECT_RECORD x = Values("x");
    DATA_FILE_WRITTEN other = {};
    ASSERT_CKR(CKR_OK, CreateDataFile(deviceName(), &x, &other));
    DECODED made = Decoded(FileContents("qz_data_2"));
    EXPECT_EQ(made.identity.generation, 1u);
    EXPECT_NE(0, memcmp(made.identity.id, first.identity.id, sizeof first.identity.id));
}

// Every allocation of a writer failing in turn: the writer fails, the token
// is as it was, and no handle stays open. Counting up stops at the first run
// that needs no more allocations than were allowed.
TEST_F(TokenWriterUnitTest, EveryAllocationOfCreateDataFileFailingInTurn) {
    MakeToken({{"qz_data_1", kSomeFile}});
    const std::vector<std::string> files = DeviceFileNames();
    const DATA_OBJECT_RECORD abc = Values("abc", "v");
    CK_RV rv = CKR_HOST_MEMORY;
    for (unsigned long nth = 1; nth < 64 && rv != CKR_OK; nth++) {
        SCOPED_TRACE(nth);
        DATA_FILE_WRITTEN created = {};
        FailAllocationAfter(nth);
        rv = CreateDataFile(deviceName(), &abc, &created);
        FailAllocationAfter(0);
        EXPECT_EQ(TokenHandles(), 0u);
        if (rv == CKR_OK) {
            EXPECT_EQ(created.copy.deviceRef, 0x202u);
            break;
        }
        EXPECT_CKR(CKR_GENERAL_ERROR, rv);
        EXPECT_EQ(created.copy.deviceRef, 0u);
        EXPECT_EQ(DeviceFileNames(), files);
    }
    EXPECT_CKR(CKR_OK, rv) << "CreateDataFile never succeeded";
    DECODED made = Decoded(FileContents("qz_data_2"));
    EXPECT_EQ(made.label, "abc");
    EXPECT_EQ(made.value, "v");
    EXPECT_TRUE(made.hasIdentity);
}

TEST_F(TokenWriterUnitTest, EveryAllocationOfRewriteDataFileFailingInTurn) {
    MakeToken({{"qz_data_1", kSomeFile}});
    const std::vector<std::string> files = DeviceFileNames();
    DATA_FILE_COPY loaded = {0x201, {}};
    SeenAs(loaded.digest, kSomeFile);
    const DATA_OBJECT_RECORD fresh = Values("new");
    CK_RV rv = CKR_HOST_MEMORY;
    for (unsigned long nth = 1; nth < 64 && rv != CKR_OK; nth++) {
        SCOPED_TRACE(nth);
        DATA_FILE_WRITTEN written = {};
        FailAllocationAfter(nth);
        rv = RewriteDataFile(deviceName(), &loaded, &fresh, &written);
        FailAllocationAfter(0);
        EXPECT_EQ(TokenHandles(), 0u);
        if (rv == CKR_OK) {
            EXPECT_EQ(written.copy.deviceRef, 0x202u);
            break;
        }
        EXPECT_CKR(CKR_GENERAL_ERROR, rv);
        EXPECT_EQ(written.copy.deviceRef, 0u);
        EXPECT_EQ(DeviceFileNames(), files);
        EXPECT_EQ(FileContents("qz_data_1"), kSomeFile);
    }
    EXPECT_CKR(CKR_OK, rv) << "RewriteDataFile never succeeded";
    EXPECT_EQ(DeviceFileNames(), std::vector<std::string>{"qz_data_2"});
}

}  // namespace
}  // namespace loader_test
