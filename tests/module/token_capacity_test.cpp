// What fills the token up: every data file number taken, every row of the
// device's secret-key table taken, and 250 data objects that all come back.
#include <fstream>
#include <set>

#include "token_writer_fixture.h"

namespace {

class TokenCapacityTest : public TokenWriterTest {
protected:
    // Makes qz_data_1 to qz_data_255, as far as they do not exist, as empty
    // files.
    void TakeEveryDataFileNumber() {
        WithApplication([&](HAPPLICATION application) {
            std::vector<std::string> names = FileNames(application);
            std::set<std::string> existing(names.begin(), names.end());
            for (int n = 1; n <= 255; n++) {
                std::string name = "qz_data_" + std::to_string(n);
                if (existing.count(name) != 0) continue;
                ASSERT_EQ(
                    skf.createFile(application, name.data(), 0, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT),
                    SAR_OK);
            }
        });
    }

    // A session object of an SM1 key of the 16 bytes, which takes a row of
    // the device's secret-key table.
    CK_RV CreateSm1Key(CK_SESSION_HANDLE in, const CK_BYTE (&value)[16], CK_OBJECT_HANDLE *object) {
        CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
        CK_KEY_TYPE sm1 = CKK_SM1;
        CK_ATTRIBUTE key[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                              {CKA_KEY_TYPE, &sm1, sizeof sm1},
                              {CKA_VALUE, const_cast<CK_BYTE *>(value), sizeof value}};
        return p11->C_CreateObject(in, key, 3, object);
    }

    // SM1 keys of the value made one after the other until the device refuses
    // one (65 at the most): the keys made, and in *rv the refusal.
    std::vector<CK_OBJECT_HANDLE> Sm1KeysUntilRefused(CK_SESSION_HANDLE in, const CK_BYTE (&value)[16],
                                                      CK_RV *rv) {
        std::vector<CK_OBJECT_HANDLE> keys;
        *rv = CKR_OK;
        while (*rv == CKR_OK && keys.size() <= 64) {
            CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
            *rv = CreateSm1Key(in, value, &object);
            if (*rv == CKR_OK) keys.push_back(object);
        }
        return keys;
    }
};

TEST_F(TokenCapacityTest, EveryDataFileNumberTakenGivesDeviceMemory) {
    CK_OBJECT_HANDLE loaded = DataObject(session, "first label");  // loads the token first
    TakeEveryDataFileNumber();
    const FILES full = DataFiles();
    ASSERT_EQ(full.size(), 256u);  // qz_data_1 to qz_data_255 and qz_data_x
    const size_t objectsBefore = Find(session).size();

    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_DEVICE_MEMORY, CreateData(session, {{CKA_LABEL, "no room"}}, &object));
    EXPECT_EQ(object, CK_INVALID_HANDLE);
    // No room for the new contents either: the object and its file stay as they were.
    EXPECT_CKR(CKR_DEVICE_MEMORY, SetLabel(session, loaded, "no room"));
    EXPECT_EQ(Attribute(session, loaded, CKA_LABEL), "first label");
    EXPECT_EQ(Find(session).size(), objectsBefore);
    EXPECT_EQ(DataFiles(), full);
    EXPECT_EQ(OpenTokenHandles(), 0u);

    // A number freed can be taken again.
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, loaded));
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "room again"}}, &object));
    EXPECT_EQ(DataFiles()["qz_data_1"], DataFileHex({{3, "room again"}}));
}

TEST_F(TokenCapacityTest, DestroyingAnSm1KeyFreesItsRowForTheNextKey) {
    const CK_BYTE value[16] = {0x01, 0x23, 0x45, 0x67};
    CK_RV rv = CKR_OK;
    std::vector<CK_OBJECT_HANDLE> keys = Sm1KeysUntilRefused(session, value, &rv);
    EXPECT_CKR(CKR_DEVICE_MEMORY, rv);
    ASSERT_EQ(keys.size(), 32u);  // every row of the secret-key table taken
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, keys[5]));
    CK_OBJECT_HANDLE again = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_OK, CreateSm1Key(session, value, &again));
    EXPECT_CKR(CKR_DEVICE_MEMORY, CreateSm1Key(session, value, &again));
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
}

// A secret key's attributes change in memory only, CKA_KEY_TYPE too: the row
// the key took is still freed when it is destroyed.
TEST_F(TokenCapacityTest, AnSm1KeyWhoseKeyTypeChangedStillFreesItsRow) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    CK_KEY_TYPE aes = CKK_AES;
    const CK_BYTE value[16] = {0x89, 0xAB, 0xCD, 0xEF};
    CK_RV rv = CKR_OK;
    std::vector<CK_OBJECT_HANDLE> keys = Sm1KeysUntilRefused(session, value, &rv);
    EXPECT_CKR(CKR_DEVICE_MEMORY, rv);
    ASSERT_EQ(keys.size(), 32u);
    CK_ATTRIBUTE otherType = {CKA_KEY_TYPE, &aes, sizeof aes};
    ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(session, keys[7], &otherType, 1));
    ASSERT_EQ(UlongAttribute(session, keys[7], CKA_KEY_TYPE), CKK_AES);
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, keys[7]));
    CK_OBJECT_HANDLE again = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_OK, CreateSm1Key(session, value, &again));
    EXPECT_CKR(CKR_DEVICE_MEMORY, CreateSm1Key(session, value, &again));
}

// 250 data objects made one after the other are all on the token, and every
// later load (the same process after C_Finalize, and a new process) shows
// each of them with its value.
TEST_F(TokenCapacityTest, TwoHundredFiftyDataObjectsAllComeBack) {
    constexpr int kObjects = 250;
    auto labelOf = [](int i) { return "object " + std::to_string(i); };
    auto valueOf = [](int i) { return "value of " + std::to_string(i); };
    for (int i = 0; i < kObjects; i++) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, labelOf(i)}, {CKA_VALUE, valueOf(i)}}, &object))
            << i;
    }
    FILES files = DataFiles();
    EXPECT_EQ(files.size(), kFilesOfTheFixture.size() + kObjects);
    COMMAND_RESULT listed = Softskf({"list", "DEV1"});
    ASSERT_EQ(listed.status, 0);
    for (const auto &[name, contents] : files) EXPECT_NE(listed.out.find(name), std::string::npos) << name;

    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.size(), size_t(kObjects) + 2);  // with qz_data_1 and qz_data_12 of the fixture
    for (int i = 0; i < kObjects; i++) {
        ASSERT_EQ(data.count(labelOf(i)), 1u) << i;
        EXPECT_EQ(Attribute(session, data.find(labelOf(i))->second, CKA_VALUE), valueOf(i));
    }

#if !defined(_WIN32)  // the client is Python's PyKCS11 of the build machine
    // A new process: every data object as label and value, one a line.
    EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    std::string script = directory + "/data.py";
    std::ofstream(script) << "import sys, PyKCS11\n"
                             "lib = PyKCS11.PyKCS11Lib()\n"
                             "lib.load(sys.argv[1])\n"
                             "slot = lib.getSlotList(tokenPresent=True)[0]\n"
                             "session = lib.openSession(slot)\n"
                             "for o in session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_DATA)]):\n"
                             "    label, value = session.getAttributeValue(o, [PyKCS11.CKA_LABEL, "
                             "PyKCS11.CKA_VALUE])\n"
                             "    text = label if isinstance(label, str) else bytes(label or []).decode()\n"
                             "    print('%s=%s' % (text, bytes(value or []).decode()))\n";
    int status = -1;
    std::string out =
        RunClient(std::string("/usr/bin/python3 '") + script + "' '" + QZ_MODULE_PATH + "'", &status);
    ASSERT_EQ(status, 0) << out;
    out = "\n" + out;
    for (int i = 0; i < kObjects; i++) {
        std::string line = "\n";
        line += labelOf(i);
        line += "=";
        line += valueOf(i);
        line += "\n";
        EXPECT_NE(out.find(line), std::string::npos) << i;
    }
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
#endif
}

}  // namespace
