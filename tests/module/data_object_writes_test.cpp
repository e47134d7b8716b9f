// Data objects on the token as data files: each object's template written
// as the file's elements, the file numbers it takes, a change written whole
// to a new file, a destruction deleting the file, and what the next load
// reads back of them.
#include "token_writer_fixture.h"

namespace {

class DataObjectWriteTest : public TokenWriterTest {};

TEST_F(DataObjectWriteTest, TheFixtureTokenIsReadAsWritten) {
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
}

struct DATA_FILE_CASE {
    const char *what;
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> values;
    std::string fileHex;
};

TEST_F(DataObjectWriteTest, CreatedDataObjectsFileHoldsExactlyTheTlvOfItsTemplate) {
    // The expected bytes as hex words: count, then tag, length, value per element.
    const DATA_FILE_CASE cases[] = {
        {"value only", {{CKA_VALUE, "12345"}}, "00000001 00000011 00000005 3132333435"},
        {"label, empty application",
         {{CKA_LABEL, "abc"}, {CKA_APPLICATION, ""}},
         "00000001 00000003 00000003 616263"},
        {"nothing", {}, "00000000"},
        {"all four, written in fixed order",
         {{CKA_VALUE, "v"},
          {CKA_OBJECT_ID, std::string("\x06\x01\x2a", 3)},
          {CKA_APPLICATION, "ap"},
          {CKA_LABEL, "lb"}},
         "00000004 00000003 00000002 6c62 00000010 00000002 6170 00000012 00000003 06012a 00000011 00000001 "
         "76"},
        {"other attributes are not written",
         {{CKA_LABEL, "x"},
          {CKA_PRIVATE, std::string(1, CK_FALSE)},
          {CKA_MODIFIABLE, std::string(1, CK_TRUE)}},
         "00000001 00000003 00000001 78"},
    };
    for (const DATA_FILE_CASE &test : cases) {
        SCOPED_TRACE(test.what);
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, CreateData(session, test.values, &object));
        FILES expected = kFilesOfTheFixture;
        std::string fileHex = test.fileHex;
        std::erase(fileHex, ' ');
        expected["qz_data_2"] = fileHex;  // 1 and 3 are taken
        EXPECT_EQ(DataFiles(), expected);
        // The object holds its template, nothing more.
        EXPECT_EQ(Attribute(session, object, CKA_CLASS).size(), sizeof(CK_OBJECT_CLASS));
        for (const auto &[type, value] : test.values) EXPECT_EQ(Attribute(session, object, type), value);
        ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, object));
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    }
}

TEST_F(DataObjectWriteTest, NewDataFilesTakeTheLowestFreeNumbersAndAreNotLoadedTwice) {
    CK_OBJECT_HANDLE first, second;
    // Made before the token's first load: the load must not add their files
    // a second time.
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "made first"}}, &first));
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "made second"}}, &second));
    FILES files = DataFiles();
    EXPECT_EQ(files["qz_data_2"], DataFileHex({{3, "made first"}}));
    EXPECT_EQ(files["qz_data_4"], DataFileHex({{3, "made second"}}));
    EXPECT_EQ(files.size(), kFilesOfTheFixture.size() + 2);

    auto data = DataByLabel(session);
    EXPECT_EQ(data.size(), 4u);  // qz_data_1, qz_data_12 and the two made
    EXPECT_EQ(data.count("made first"), 1u);
    EXPECT_EQ(data.count("made second"), 1u);

    // A number freed is taken again.
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, first));
    CK_OBJECT_HANDLE third;
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "made third"}}, &third));
    EXPECT_EQ(DataFiles()["qz_data_2"], DataFileHex({{3, "made third"}}));
}

TEST_F(DataObjectWriteTest, CreatedDataObjectComesBackAtTheNextLoad) {
    CK_OBJECT_HANDLE object;
    const std::string objectId("\x06\x03\x2a\x03\x04", 5);
    ASSERT_CKR(CKR_OK, CreateData(session,
                                  {{CKA_LABEL, "kept"},
                                   {CKA_APPLICATION, "writer test"},
                                   {CKA_OBJECT_ID, objectId},
                                   {CKA_VALUE, std::string("v\0lue", 5)}},
                                  &object));
    session = Reload();
    CK_OBJECT_HANDLE loaded = DataObject(session, "kept");
    ASSERT_NE(loaded, CK_INVALID_HANDLE);
    EXPECT_EQ(Attribute(session, loaded, CKA_APPLICATION), "writer test");
    EXPECT_EQ(Attribute(session, loaded, CKA_OBJECT_ID), objectId);
    EXPECT_EQ(Attribute(session, loaded, CKA_VALUE), std::string("v\0lue", 5));
    EXPECT_EQ(Attribute(session, loaded, CKA_PRIVATE), std::string(1, CK_FALSE));
    EXPECT_EQ(Attribute(session, loaded, CKA_MODIFIABLE), std::string(1, CK_TRUE));
}

TEST_F(DataObjectWriteTest, ChangedDataObjectIsWrittenWholeAndSurvivesTheNextLoad) {
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    ASSERT_CKR(CKR_OK, SetLabel(session, object, "renamed"));
    // The new contents went to a file of their own (the lowest free number),
    // the old file is gone; the label changed, the rest was kept.
    FILES expected = kFilesOfTheFixture;
    expected.erase("qz_data_1");
    expected["qz_data_2"] = DataFileHex({{3, "renamed"}, {16, "app"}, {17, "hello"}});
    EXPECT_EQ(DataFiles(), expected);
    EXPECT_EQ(Attribute(session, object, CKA_LABEL), "renamed");

    // A second change follows the object to its new file.
    std::string value = "new value";
    CK_ATTRIBUTE change[] = {{CKA_VALUE, value.data(), value.size()}, {CKA_APPLICATION, nullptr, 0}};
    change[1].pValue = value.data();  // non-null, empty: the application is left out
    ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(session, object, change, 2));
    expected.erase("qz_data_2");
    expected["qz_data_1"] = DataFileHex({{3, "renamed"}, {17, "new value"}});
    EXPECT_EQ(DataFiles(), expected);

    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.count("first label"), 0u);
    ASSERT_EQ(data.count("renamed"), 1u);
    EXPECT_EQ(Attribute(session, data.find("renamed")->second, CKA_VALUE), "new value");
    // And the object read back can be changed and destroyed in turn.
    object = data.find("renamed")->second;
    ASSERT_CKR(CKR_OK, SetLabel(session, object, "again"));
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, object));
    expected.erase("qz_data_1");
    EXPECT_EQ(DataFiles(), expected);
}

TEST_F(DataObjectWriteTest, ARefusedChangeTouchesNeitherTheTokenNorTheObject) {
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    ULONG creates = device.callCount("SKF_CreateFile"), deletes = device.callCount("SKF_DeleteFile");
    CK_ATTRIBUTE nullValue = {CKA_VALUE, nullptr, 3};
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_SetAttributeValue(session, object, &nullValue, 1));
    EXPECT_EQ(device.callCount("SKF_CreateFile"), creates);
    EXPECT_EQ(device.callCount("SKF_DeleteFile"), deletes);
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    EXPECT_EQ(Attribute(session, object, CKA_VALUE), "hello");
}

TEST_F(DataObjectWriteTest, DestroyingADataObjectDeletesItsFileOnly) {
    std::string certificate = ContainerOneCertificate();
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, DataObject(session, "first label")));
    FILES expected = kFilesOfTheFixture;
    expected.erase("qz_data_1");
    EXPECT_EQ(DataFiles(), expected);
    // Certificates stay in their containers: destroying one alone is refused.
    for (CK_OBJECT_HANDLE object : FindClass(session, CKO_CERTIFICATE))
        ASSERT_CKR(CKR_ACTION_PROHIBITED, p11->C_DestroyObject(session, object));
    EXPECT_EQ(ContainerOneCertificate(), certificate);

    session = Reload();
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
    EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);
}

// Data files are readable by anyone and load as public objects: a private
// data object is refused, at creation and as a change, and nothing is written.
TEST_F(DataObjectWriteTest, PrivateDataObjectsAreRefused) {
    LoginUser(session);
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    std::string value = "secret note";
    CK_ATTRIBUTE privateData[] = {{CKA_CLASS, &data, sizeof data},
                                  {CKA_TOKEN, &yes, 1},
                                  {CKA_PRIVATE, &yes, 1},
                                  {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ULONG creates = device.callCount("SKF_CreateFile");
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_CreateObject(session, privateData, 4, &object));
    EXPECT_EQ(object, CK_INVALID_HANDLE);
    CK_ATTRIBUTE publicData[] = {
        {CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_VALUE, value.data(), value.size()}};
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, publicData, 3, &object));
    CK_ATTRIBUTE makePrivate = {CKA_PRIVATE, &yes, 1};
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_SetAttributeValue(session, object, &makePrivate, 1));
    EXPECT_EQ(Attribute(session, object, CKA_PRIVATE, nullptr), "");
    EXPECT_EQ(device.callCount("SKF_CreateFile"), creates + 1);
}

// A file another program removed: the object this process knows is stale.
// The destruction deletes nothing and says so; the handle is gone, and the
// next search shows the token as it is.
TEST_F(DataObjectWriteTest, DestroyingADataObjectWhoseFileIsGoneRemovesTheObject) {
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    ASSERT_EQ(Softskf({"rm-file", "DEV1", "qz_data_1"}).status, 0);
    FILES expected = kFilesOfTheFixture;
    expected.erase("qz_data_1");
    ASSERT_EQ(DataFiles(), expected);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(session, object));
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(session, object));
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
    EXPECT_EQ(DataFiles(), expected);
    EXPECT_EQ(OpenTokenHandles(), 0u);
}

}  // namespace
